/*
 * Runs the close handshake over the table of open windows and works out the page base addresses
 * from the settings. ExitRequest keeps the close action and ConfirmClose asks the pages; the last
 * answer leads on to NotifyClose, or to FinishClose(false) if a page refused, and the last exit
 * answer leads to FinishClose(true). Answers and tables change under lock_, while pages, the close
 * action and onHandshakeEnd are called with it released, because they can call back into the
 * manager. round_ marks one handshake and phase_ one question in it, so late answers and old
 * timers can be told apart.
 */
#include "app/BrowserManager.h"

#include "app/AppConstants.h"
#include "app/UiThread.h"

#include <glib.h>

#include <cstdio>

namespace mirel::cef {

CefManager* CurrentManager = nullptr;

Manager::Manager() = default;
Manager::~Manager() = default;

void Manager::AddWindow(uint64_t id, BrowserTarget* window) {
  std::lock_guard<std::mutex> lock(lock_);
  windows_[id] = window;
}

void Manager::RemoveWindow(uint64_t id) {
  // Found under the lock but acted on after it, because the two callbacks lock the same
  // non-recursive mutex.
  bool confirmWaiting = false, exitWaiting = false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    windows_.erase(id);
    if (closing_) {
      auto c = confirmAnswers_.find(id);
      confirmWaiting = c != confirmAnswers_.end() && !c->second;
      auto e = exitAnswers_.find(id);
      exitWaiting = e != exitAnswers_.end() && !e->second;
    }
  }
  // A page that goes away no longer holds up a running handshake.
  if (confirmWaiting) ConfirmCloseCallback(id, true);
  if (exitWaiting) NotifyCloseCallback(id, true);
}

// Returns a copy, so callers can loop without the lock while windows come and go. The pointers are
// not owned and hold only as long as their windows stay open.
std::vector<BrowserTarget*> Manager::GetBrowsers() const {
  std::lock_guard<std::mutex> lock(lock_);
  std::vector<BrowserTarget*> out;
  for (auto& [id, w] : windows_) out.push_back(w);
  return out;
}

void Manager::BroadcastScript(const std::string& script) {
  for (auto* w : GetBrowsers()) w->EvalScript(script);
}

// The step is passed to PostToUiThread without std::move, so it is still whole when that returns
// false and it has to run here at once.
void Manager::Post(std::function<void()> step) {
  if (poster_)
    poster_(std::move(step));
  else if (!PostToUiThread(step))
    step();
}

void Manager::AskAll(bool exit, const std::vector<std::pair<uint64_t, BrowserTarget*>>& targets,
                     uint64_t round) {
  uint64_t phase;
  {
    std::lock_guard<std::mutex> lock(lock_);
    // A new number voids the timer of the question before: if the confirm question was phase 1 and
    // the exit question is phase 2, the first timer finds 1 != 2 and does nothing.
    phase = ++phase_;
    exitPhase_ = exit;
    received_.clear();
  }
  std::function<void(std::chrono::milliseconds, std::function<void()>)> later = timer_;
  if (!later)
    later = [](std::chrono::milliseconds ms, std::function<void()> step) {
      // The step lives on the heap as the timer's data; G_SOURCE_REMOVE makes it fire once, and
      // the destroy function then deletes it.
      g_timeout_add_full(
          G_PRIORITY_DEFAULT, guint(ms.count()),
          [](gpointer p) -> gboolean {
            (*static_cast<std::function<void()>*>(p))();
            return G_SOURCE_REMOVE;
          },
          new std::function<void()>(std::move(step)),
          [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
    };
  std::weak_ptr<int> life = life_;
  later(answerDeadline_, [this, life, phase] {
    if (life.lock()) DeadlinePassed(phase);
  });
  for (auto& [id, w] : targets) {
    w->AskPage(
        exit, [this, id, phase] { PageReceived(id, phase); },
        [this, id, round, exit](bool answer) {
          // Both questions of a handshake carry the same round, and FinishClose raises it, so an
          // answer that arrives after the end cannot count in the next handshake.
          if (round != round_) return;
          if (exit)
            NotifyCloseCallback(id, answer);
          else
            ConfirmCloseCallback(id, answer);
        });
  }
}

void Manager::PageReceived(uint64_t id, uint64_t phase) {
  std::lock_guard<std::mutex> lock(lock_);
  // A late receipt for the confirm question must not make a page look alive for the exit question.
  if (phase == phase_) received_.insert(id);
}

void Manager::DeadlinePassed(uint64_t phase) {
  std::vector<uint64_t> dead;
  bool exit;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (!closing_ || phase != phase_) return;
    exit = exitPhase_;
    // Dead means neither answered nor received. If page 1 has answered, page 2 has only received
    // the question and page 3 has done neither, only page 3 is listed.
    for (auto& [id, a] : exit ? exitAnswers_ : confirmAnswers_)
      if (!a && !received_.count(id)) dead.push_back(id);
    // Stored before the callbacks below, since the last of them can start NotifyClose, which reads
    // dead_.
    dead_.insert(dead.begin(), dead.end());
  }
  if (dead.empty()) return;
  std::fprintf(stderr,
               "close handshake: %zu page(s) did not receive the question in time; closing without them\n",
               dead.size());
  for (auto id : dead) {
    if (exit)
      NotifyCloseCallback(id, true);
    else
      ConfirmCloseCallback(id, true);
  }
}

void Manager::ExitRequest(std::function<void()> closeAction) {
  bool any;
  std::vector<uint64_t> silentConfirm, silentExit;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (closing_) {
      // With the default of 10 seconds, a second request after 4 seconds is dropped; one after 12
      // seconds settles the silent pages, and the handshake goes on with the first request's close
      // action.
      if (std::chrono::steady_clock::now() - started_ < staleAfter_) return;
      for (auto& [id, a] : confirmAnswers_)
        if (!a) silentConfirm.push_back(id);
      for (auto& [id, a] : exitAnswers_)
        if (!a) silentExit.push_back(id);
    }
  }
  if (!silentConfirm.empty() || !silentExit.empty()) {
    std::fprintf(stderr, "close handshake: %zu page(s) did not answer; closing without them\n",
                 silentConfirm.size() + silentExit.size());
    for (auto id : silentConfirm) ConfirmCloseCallback(id, true);
    for (auto id : silentExit) NotifyCloseCallback(id, true);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (closing_) return;
    closeAction_ = std::move(closeAction);
    any = !windows_.empty();
  }
  if (any)
    ConfirmClose();
  else
    FinishClose(true);
}

void Manager::ConfirmClose() {
  std::vector<std::pair<uint64_t, BrowserTarget*>> targets;
  uint64_t round;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (closing_) return;
    closing_ = true;
    confirmDecided_ = false;
    started_ = std::chrono::steady_clock::now();
    round = ++round_;
    confirmAnswers_.clear();
    exitAnswers_.clear();
    dead_.clear();
    for (auto& [id, w] : windows_) {
      // Creates an entry without a value, meaning asked but not answered. A window opened later
      // has no entry, so nobody waits for it.
      confirmAnswers_[id];
      targets.emplace_back(id, w);
    }
  }
  AskAll(false, targets, round);
}

void Manager::ConfirmCloseCallback(uint64_t id, bool answer) {
  bool consent = true;
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = confirmAnswers_.find(id);
    // Once every page has answered the question is settled: a late answer
    // (from a page that was counted as agreeing when it stayed silent, or
    // that went away) cannot reopen it while the pages are being told.
    if (!closing_ || confirmDecided_ || it == confirmAnswers_.end()) {
      std::fprintf(stderr, "close handshake: ignored an answer from page %llu\n",
                   static_cast<unsigned long long>(id));
      return;
    }
    it->second = answer;
    for (auto& [key, a] : confirmAnswers_) {
      // A refusal does not end the question early: with answers false and none, this still waits
      // for the second page.
      if (!a) return;
      consent = consent && *a;
    }
    confirmDecided_ = true;
  }
  uint64_t round = round_;
  Post([this, consent, round] {
    if (round != round_) return;
    if (consent)
      NotifyClose();
    else
      FinishClose(false);
  });
}

void Manager::NotifyClose() {
  std::vector<std::pair<uint64_t, BrowserTarget*>> targets;
  uint64_t round;
  {
    std::lock_guard<std::mutex> lock(lock_);
    round = round_;
    exitAnswers_.clear();
    // Uses the table as it is now, so a window opened since the confirm question is told too and a
    // closed one is left out.
    for (auto& [id, w] : windows_) {
      // A page found dead when it was asked is not told: it could not hear.
      if (dead_.count(id)) {
        exitAnswers_[id] = true;
        continue;
      }
      exitAnswers_[id];
      targets.emplace_back(id, w);
    }
  }
  // With nobody left to ask, no callback would ever come to finish the handshake.
  if (targets.empty()) {
    FinishClose(true);
    return;
  }
  AskAll(true, targets, round);
}

void Manager::NotifyCloseCallback(uint64_t id, bool answer) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = exitAnswers_.find(id);
    if (!closing_ || it == exitAnswers_.end()) return;
    it->second = answer;  // told only: the value does not stop the exit
    for (auto& [key, a] : exitAnswers_)
      if (!a) return;
  }
  uint64_t round = round_;
  Post([this, round] {
    // An answer repeated after the last one can post this twice; the first FinishClose raises
    // round_, so the second does nothing.
    if (round == round_) FinishClose(true);
  });
}

void Manager::FinishClose(bool run) {
  std::function<void()> action;
  {
    // The state is reset before the action runs, so windows the action closes find no handshake
    // running, and a new request can start from onHandshakeEnd.
    std::lock_guard<std::mutex> lock(lock_);
    action = std::move(closeAction_);
    closeAction_ = nullptr;
    confirmAnswers_.clear();
    exitAnswers_.clear();
    dead_.clear();
    closing_ = false;
    confirmDecided_ = false;
    ++round_;
  }
  if (run && action) action();
  if (onHandshakeEnd) onHandshakeEnd(run);
}

std::string CefManager::GetResourceBaseUrl() const {
  std::string url = WideToUtf8(settings.startUrl);
  auto slash = url.rfind('/');
  return slash == std::string::npos ? std::string() : url.substr(0, slash + 1);
}

std::string CefManager::ResourceBaseUrl() const {
  const std::string prefix = std::string(quorvel::app::kScheme) + "://";
  const std::string start = WideToUtf8(settings.startUrl);
  // The scheme is compared without regard to case, and the prefix alone, with nothing after it,
  // does not count.
  if (start.size() > prefix.size() && g_ascii_strncasecmp(start.c_str(), prefix.c_str(), prefix.size()) == 0)
    return GetResourceBaseUrl();
  return WideToUtf8(settings.MakeStartUrl());
}

void CefManager::SetupSettings() {
  // Overwrites startUrl itself, so both base address methods follow the developer address; call it
  // before they are used.
  if (settings.devToolsPresent && !settings.debugStartUrl.empty()) settings.startUrl = settings.debugStartUrl;
}

}  // namespace mirel::cef
