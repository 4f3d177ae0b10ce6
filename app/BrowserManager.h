#pragma once

#include "app/AppSettings.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace mirel::cef {

class JsManager;

// What the manager needs of one open browser window (its main page).
class BrowserTarget {
 public:
  virtual ~BrowserTarget() = default;
  // Asks the page's app.onConfirmExit (exit = false) or app.onExit
  // (exit = true); `received` runs on the main thread when the page got the
  // question (its bridge is alive and runs the hook), `answer` runs once on
  // the main thread with the page's answer.
  virtual void AskPage(bool exit, std::function<void()> received, std::function<void(bool)> answer) = 0;
  // Runs script in the page's main frame.
  virtual void EvalScript(const std::string& script) = 0;
};

// Keeps the table of open browser windows and runs the close handshake: every
// page is asked through app.onConfirmExit; when all agree every page is told
// through app.onExit; then the close action runs.
class Manager {
 public:
  Manager();
  virtual ~Manager();

  // Window table; entered and left by the browser windows.
  void AddWindow(uint64_t id, BrowserTarget* window);
  void RemoveWindow(uint64_t id);
  std::vector<BrowserTarget*> GetBrowsers() const;

  // Runs the script in every open page, in id order.
  void BroadcastScript(const std::string& script);

  // Starts the handshake; `closeAction` runs when every page agreed and was
  // told. Dropped while a handshake runs, unless the handshake has waited
  // longer than the stale time: then the pages that never answered count
  // as agreeing, so no page can keep the window open for ever.
  //
  // The handshake also has a deadline of its own: a page that has not even
  // received a question by the answer deadline (its page is dead: hung,
  // crashed, or without a working bridge) counts as agreeing, so one close
  // request ends a window whose page no longer answers. A page that got the
  // question may take its time (its user may be deciding).
  void ExitRequest(std::function<void()> closeAction);
  void SetStaleAfter(std::chrono::milliseconds ms) { staleAfter_ = ms; }
  // How a step is run later (a main-loop timer by default).
  void SetTimer(std::function<void(std::chrono::milliseconds, std::function<void()>)> timer) {
    timer_ = std::move(timer);
  }
  bool IsClosing() const { return closing_; }

  // Handshake steps (public for tests).
  void ConfirmClose();
  void ConfirmCloseCallback(uint64_t id, bool answer);
  void NotifyClose();
  void NotifyCloseCallback(uint64_t id, bool answer);
  void FinishClose(bool run);
  void PageReceived(uint64_t id, uint64_t phase);
  // The answer deadline of one question round (`phase`) has passed.
  void DeadlinePassed(uint64_t phase);

  // How a step is handed to the main thread (PostToUiThread by default).
  void SetPoster(std::function<void(std::function<void()>)> poster) { poster_ = std::move(poster); }

  // Told when a handshake ends: true when the close action ran.
  std::function<void(bool closed)> onHandshakeEnd;

  // The bridge's script manager (null until the bridge gives one).
  std::shared_ptr<JsManager> scriptManager;

 private:
  void Post(std::function<void()> step);
  // Asks the pages of one phase, with the answer deadline armed.
  void AskAll(bool exit, const std::vector<std::pair<uint64_t, BrowserTarget*>>& targets, uint64_t round);

  mutable std::mutex lock_;
  std::map<uint64_t, BrowserTarget*> windows_;
  bool closing_ = false;
  bool confirmDecided_ = false;  // every page answered app.onConfirmExit
  // Each handshake has a number, so answers of an abandoned one are ignored.
  std::atomic<uint64_t> round_{0};
  std::map<uint64_t, std::optional<bool>> confirmAnswers_;
  std::map<uint64_t, std::optional<bool>> exitAnswers_;
  std::function<void()> closeAction_;
  std::function<void(std::function<void()>)> poster_;
  std::function<void(std::chrono::milliseconds, std::function<void()>)> timer_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::milliseconds staleAfter_{10000};
  std::chrono::milliseconds answerDeadline_{5000};
  // Each question round (confirm or exit) has a number; the pages of the
  // current one that have received their question.
  uint64_t phase_ = 0;
  bool exitPhase_ = false;
  std::set<uint64_t> received_;
  // Pages of this handshake found dead at a deadline.
  std::set<uint64_t> dead_;
  // Gone with the manager: a timer that fires later does nothing.
  std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The program's manager: adds the application settings.
class CefManager : public Manager {
 public:
  AppSettings settings;

  // The start URL up to and including its last "/"; empty without one.
  std::string GetResourceBaseUrl() const;
  // Applies DEBUG_START_URL when the developer-tools marker is present.
  void SetupSettings();
  // The address whose host and first path segment the page scheme serves
  // from: the start URL's base when the start URL is on the page scheme
  // (a developer start address there too), else the archive start URL,
  // since addresses of other schemes go to their own servers.
  std::string ResourceBaseUrl() const;
};

// The one manager of the program; null until the start sets it.
extern CefManager* CurrentManager;

}  // namespace mirel::cef
