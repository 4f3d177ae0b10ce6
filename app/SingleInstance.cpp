/*
 * Lets a later start hand over to the instance already running, through a lock and a socket that
 * both depend on the window title. Check has to run first, since Listen serves only when Check
 * obtained the lock. A start that does not get the lock sends a short request over the socket, and
 * the reply decides between handing over and continuing.
 */
#include "app/SingleInstance.h"

#include <glib.h>

#include <chrono>

#include "platform/Folders.h"
#include "platform/NamedLock.h"
#include "platform/UserSocket.h"

namespace quorvel::shell {

namespace {
constexpr char kRequest[] = "present\n";
constexpr char kReply[] = "ok\n";

// Sends the request and waits for the answer; true when the first instance answered.
bool AskFirstInstance(const std::string& path, int timeoutMs) {
  auto connection = quorvel::platform::ConnectUserSocket(path, std::chrono::milliseconds(timeoutMs));
  std::string answer;
  return connection.SendAll(kRequest) && connection.ReadSome(answer, 7) && answer.size() >= 2 &&
         answer.compare(0, 2, "ok") == 0;
}
}  // namespace

SingleInstance::SingleInstance(std::string title, std::string runtimeFolder)
    : title_(std::move(title)), folder_(std::move(runtimeFolder)) {
  if (folder_.empty()) folder_ = quorvel::platform::RuntimeFolder();
  gchar* hash = g_compute_checksum_for_string(G_CHECKSUM_SHA256, title_.c_str(), -1);
  // The hash gives any title, even one with slashes, a file name of fixed length: 10 + 32 + 5 = 47
  // characters after the folder, which helps with the short limit on socket paths.
  socketPath_ = folder_ + "/instance-" + std::string(hash).substr(0, 32) + ".sock";
  g_free(hash);
}

SingleInstance::~SingleInstance() = default;

SingleInstance::Result SingleInstance::Check() {
  if (folder_.empty()) return Result::Continue;  // no private folder: cannot check
  lock_ = quorvel::platform::AcquireSingleInstance(title_, folder_);
  if (lock_) return Result::First;
  return AskFirstInstance(socketPath_, answerTimeoutMs_) ? Result::HandedOver : Result::Continue;
}

void SingleInstance::Listen(std::function<void()> present) {
  if (!lock_) return;  // only the lock holder answers
  server_ = std::make_unique<quorvel::platform::UserSocketServer>();
  std::string error;
  const bool listening = server_->Listen(
      socketPath_, std::chrono::seconds(1),
      [present = std::move(present)](quorvel::platform::UserConnection& connection) {
        std::string request;
        // sizeof counts the terminating zero, so 8 characters are compared. The reply follows
        // present, so the asker's timeout also covers the time present takes.
        if (connection.ReadSome(request, 15) && request.compare(0, sizeof kRequest - 1, kRequest) == 0) {
          if (present) present();
          connection.SendAll(kReply);
        }
      },
      &error);
  if (!listening) g_printerr("single instance: %s\n", error.c_str());
}

}  // namespace quorvel::shell
