// Fuzz target: what the graph launcher reads from outside. The first byte
// chooses the reader:
//   0  one command-line text, parsed into options;
//   1  the program's arguments (the input split at NUL bytes);
//   2  a viewer window's replies: a socket in the viewer folder answers every
//      request (title, hand-over, present) with the input, and the launcher
//      reads the replies as it does with a real viewer.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "launcher/Options.h"
#include "launcher/ViewerChannel.h"
#include "tests/support/ProcessTempFolder.h"

namespace {

using namespace quorvel::launcher;

void CheckOptions(const OptionMap& options) {
  for (const auto& [key, value] : options)
    if (key != AsciiLower(key)) std::abort();  // keys are lower-cased
  const LauncherOptions read = ReadOptions(options);
  auto arg = options.find("arg");
  if (read.path != (arg == options.end() ? std::string() : arg->second)) std::abort();
}

// A stand-in viewer: one socket, every connection answered with `reply`.
class ReplyingViewer {
 public:
  ReplyingViewer() {
    folder_ = qvtest::ProcessTempFolder("launcher-fuzz");
    const std::string path = folder_ + "/fuzz.sock";
    sockaddr_un addr{};
    if (folder_.empty() || path.size() >= sizeof addr.sun_path) std::abort();
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    addr.sun_family = AF_UNIX;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 8) != 0)
      std::abort();
    std::thread([this] { Serve(); }).detach();
  }
  const std::string& Folder() const { return folder_; }
  void SetReply(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    reply_ = std::move(reply);
  }

 private:
  void Serve() {
    for (;;) {
      const int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) continue;
      char request[4096];
      (void)!::recv(c, request, sizeof request, 0);  // the request, as it arrives
      std::string reply;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        reply = reply_;
      }
      (void)!::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::string folder_;
  int fd_ = -1;
  std::mutex mutex_;
  std::string reply_;
};

void ReadReplies(const std::string& reply) {
  static ReplyingViewer* viewer = new ReplyingViewer();  // lives as long as the process
  viewer->SetReply(reply);
  const size_t end = reply.find('\n');
  const std::string line = end == std::string::npos ? std::string() : reply.substr(0, end);
  const bool answered = end != std::string::npos && end < 4096;
  const std::vector<ViewerWindow> windows = CollectViewerWindows(viewer->Folder());
  if (windows.size() != (answered && ViewerTitleMatches(line) ? 1u : 0u)) std::abort();
  ViewerWindow window;
  window.socketPath = viewer->Folder() + "/fuzz.sock";
  std::string error;
  if (SendPathToViewer(window, "/tmp/records/a b.klz", error) != (answered && line == "OK")) std::abort();
  if (PresentViewer(window, error) != (answered && line == "OK")) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      CheckOptions(ParseCommandLine(input));
      break;
    case 1: {
      std::vector<std::string> args;
      size_t start = 0;
      for (size_t nul; (nul = input.find('\0', start)) != std::string::npos; start = nul + 1)
        args.push_back(input.substr(start, nul - start));
      args.push_back(input.substr(start));
      CheckOptions(ParseArguments(args));
      break;
    }
    default:
      ReadReplies(input);
  }
  return 0;
}
