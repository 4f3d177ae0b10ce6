// A job test's stand-ins for the bridge: the page's browser (progress and
// evaluated scripts), the answer sink, one query run as the router runs it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bridge/JsFunction.h"
#include "bridge/ListValue.h"

namespace mirel::com::testing {

inline picojson::value Json(const std::string& text) {
  picojson::value v;
  const std::string err = picojson::parse(v, text);
  EXPECT_TRUE(err.empty()) << err << " in " << text;
  return v;
}

// GLib sets up its variant-type table lazily: a test program does it once,
// before the pollers post from several threads, and keeps the list type
// alive. (The tests' main function already gives the program a private
// runtime folder.)
class GlibTypes : public ::testing::Environment {
 public:
  void SetUp() override {
    GVariant* items[2] = {g_variant_new_variant(g_variant_new_string("")),
                          g_variant_new_variant(g_variant_new_double(0))};
    m_keep = g_variant_ref_sink(g_variant_new_array(G_VARIANT_TYPE_VARIANT, items, 2));
  }

 private:
  GVariant* m_keep = nullptr;
};

// The page as the jobs see it: progress events and evaluated scripts.
class FakeBrowser : public cef::Browser {
 public:
  int64_t GetIdentifier() const override { return 1; }
  void SendProcessMessage(const std::string& name, GVariant* args) override {
    g_variant_ref_sink(args);
    std::lock_guard lock(mutex);
    messages.emplace_back(name, cef::EntryToJson(args));
    g_variant_unref(args);
  }
  size_t RunningQueryCount() const override { return 0; }
  std::vector<double> Progress() {
    std::lock_guard lock(mutex);
    std::vector<double> values;
    for (const auto& [name, v] : messages) {
      if (name != cef::kMsgEventB2R || !v.is<picojson::array>()) continue;
      const auto& a = v.get<picojson::array>();
      if (a.size() == 2 && a[1].is<double>()) values.push_back(a[1].get<double>());
    }
    return values;
  }
  // The evaluated scripts, once one holds `part` (the cancel notice
  // follows the end of the call).
  std::string EvalsWith(const std::string& part) {
    for (int i = 0; i < 6000; ++i) {
      const std::string all = Evals();
      if (all.find(part) != std::string::npos) return all;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return Evals();
  }
  // Waits until the poller has posted a value from the middle of a transfer
  // (between 0 and 100), however busy the machine is; false after 10 s.
  bool WaitForMidwayProgress() {
    for (int wait = 0; wait < 1000; ++wait) {
      const std::vector<double> posted = Progress();
      if (std::any_of(posted.begin(), posted.end(), [](double p) { return p > 0 && p < 100; })) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  std::string Evals() {
    std::lock_guard lock(mutex);
    std::string all;
    for (const auto& [name, v] : messages) {
      if (name == cef::kMsgEval) all += v.serialize();
    }
    return all;
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, picojson::value>> messages;
};

class Answer : public cef::AnswerSink {
 public:
  void Deliver(bool ok, int32_t c, const std::string& t) override {
    std::lock_guard lock(mutex);
    done = true;
    success = ok;
    code = c;
    text = t;
    cv.notify_all();
  }
  void EndWithoutAnswer() override {
    std::lock_guard lock(mutex);
    done = true;
    ended = true;
    cv.notify_all();
  }
  bool Wait() {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(20), [this] { return done; });
  }
  picojson::object Object() { return Json(text).get<picojson::object>(); }

  std::mutex mutex;
  std::condition_variable cv;
  bool done = false, success = false, ended = false;
  int32_t code = 0;
  std::string text;
};

// One query as the bridge runs it.
struct Query {
  std::shared_ptr<FakeBrowser> browser = std::make_shared<FakeBrowser>();
  std::shared_ptr<Answer> answer = std::make_shared<Answer>();
  std::shared_ptr<cef::JsQueryCallback> callback = std::make_shared<cef::JsQueryCallback>(answer, 5);
  std::shared_ptr<cef::JsQueryFunction> job;

  Query(cef::JsQueryFunction* prototype, const std::string& request) : job(prototype->Clone()) {
    job->Query(browser, Json(request), callback);
  }
  // What the router does when the page cancels.
  void CancelByPage() {
    callback->MarkCancelRequested();
    job->SetRunState(cef::JsQueryFunction::kCancelled);
    job->Cancel(true);
  }
};

}  // namespace mirel::com::testing
