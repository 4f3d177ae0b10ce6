// A stand-in for the graph viewer: one "window" that listens on its socket in
// the viewer folder, answers its title and records every request in a log.
// Options: --title T, --log FILE, --name SOCKETNAME (default viewer-<pid>),
// --delay-ms N (before the window appears), --refuse (answer OPEN with an
// error), --no-window (never listen), --lifetime-ms N (default 20000).
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "launcher/ViewerChannel.h"

namespace {

// Reads byte by byte so as to take nothing beyond the line break: the path bytes of an OPEN
// request follow it and are read separately in main. A peer that closes early ends the line with
// what has come so far.
std::string ReadLine(int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line += c;
  return line;
}

}  // namespace

int main(int argc, char** argv) {
  std::string title = "Quorvel Plotter", logPath, name = "viewer-" + std::to_string(::getpid());
  int delayMs = 0, lifetimeMs = 20000;
  bool refuse = false, noWindow = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Steps i onto the value, so the value is not read as an option itself; an option at the very
    // end gets an empty string.
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--title")
      title = next();
    else if (a == "--log")
      logPath = next();
    else if (a == "--name")
      name = next();
    else if (a == "--delay-ms")
      delayMs = std::stoi(next());
    else if (a == "--lifetime-ms")
      lifetimeMs = std::stoi(next());
    else if (a == "--refuse")
      refuse = true;
    else if (a == "--no-window")
      noWindow = true;
  }
  // In append mode every write goes to the current end of the file, so a test may empty the log
  // while the window runs and the next line lands at its start.
  std::ofstream log(logPath, std::ios::app);
  log << "started " << ::getpid();
  // One pair of brackets per argument shows how the command line was split: a title with a blank
  // appears as [Quorvel Plotter].
  for (int i = 1; i < argc; ++i) log << " [" << argv[i] << "]";
  log << std::endl;

  // Fixed before the delay, so --delay-ms uses up part of the lifetime.
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(lifetimeMs);
  // The process lives on without a socket, as a viewer whose window never appears.
  if (noWindow) {
    std::this_thread::sleep_until(end);
    return 0;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));

  const std::string path = quorvel::launcher::ViewerSocketFolder() + "/" + name + ".sock";
  const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
  ::unlink(path.c_str());
  if (::bind(server, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(server, 8) != 0) {
    log << "cannot listen on " << path << std::endl;
    return 1;
  }
  log << "listening " << path << std::endl;

  bool quit = false;
  while (!quit && std::chrono::steady_clock::now() < end) {
    pollfd p{server, POLLIN, 0};
    // Wakes every 100 ms even without a client, so that the end of the lifetime is noticed.
    if (::poll(&p, 1, 100) <= 0) continue;
    const int client = ::accept4(server, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    const std::string request = ReadLine(client);
    std::string reply = "OK";
    if (request == "TITLE") {
      reply = title;
    } else if (request.rfind("OPEN ", 0) == 0) {
      unsigned id = 0;
      size_t length = 0;
      // The second number counts the path bytes after the line break: "OPEN 32868 6" is followed
      // by the six bytes of "/r.klz".
      std::sscanf(request.c_str(), "OPEN %u %zu", &id, &length);
      std::string file(length, '\0');
      size_t got = 0;
      // A stream may hand the path over in parts, so the loop reads on until all of it is there or
      // the peer closes.
      while (got < length) {
        const ssize_t n = ::recv(client, file.data() + got, length - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      // Logged and flushed before the reply goes out, and also when the request is about to be
      // refused; a client that has its answer can read the line at once.
      log << "open id=" << id << " path=" << file << std::endl;
      if (refuse) reply = "ERR cannot read the file";
    } else if (request == "PRESENT") {
      log << "present" << std::endl;
    } else if (request == "QUIT") {
      // The reply is still sent; the loop ends afterwards and the socket file is removed.
      quit = true;
    } else {
      reply = "ERR unknown request";
    }
    reply += "\n";
    [[maybe_unused]] ssize_t n = ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(client);
  }
  ::close(server);
  ::unlink(path.c_str());
  log << "ended" << std::endl;
  return 0;
}
