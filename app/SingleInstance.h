#pragma once

#include <functional>
#include <memory>
#include <string>

namespace quorvel::platform {
class NamedLock;
class UserSocketServer;
}  // namespace quorvel::platform

namespace quorvel::shell {

// Keeps the program to one running instance per user and window title. The
// first instance holds a lock named after the title and listens on a per-user
// socket in the runtime folder; a later start asks it to present its window.
class SingleInstance {
 public:
  enum class Result { First, HandedOver, Continue };

  explicit SingleInstance(std::string title, std::string runtimeFolder = {});
  ~SingleInstance();

  // First: this is the first instance (now listening once Listen is called).
  // HandedOver: the running instance answered and presents its window.
  // Continue: another holds the lock but did not answer; start anyway.
  Result Check();
  // Starts answering "present" requests; `present` runs on the main loop.
  void Listen(std::function<void()> present);

  // How long a later start waits for the first instance's answer.
  void SetAnswerTimeoutMs(int ms) { answerTimeoutMs_ = ms; }

 private:
  std::string title_;
  std::string folder_;
  std::string socketPath_;
  std::unique_ptr<quorvel::platform::NamedLock> lock_;
  std::unique_ptr<quorvel::platform::UserSocketServer> server_;
  int answerTimeoutMs_ = 2000;
};

}  // namespace quorvel::shell
