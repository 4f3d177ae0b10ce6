// The answer of one query as a benchmark waits for it, and one query run
// as the bridge runs it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/JsFunction.h"

namespace qvbench {

class AnswerWaiter : public mirel::cef::AnswerSink {
 public:
  // Wakes the waiting thread after the lock is given up, so that it does not
  // wake only to wait for the lock (the answer's hand-off is one switch).
  void Deliver(bool ok, int32_t, const std::string& text) override {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
      m_ok = ok;
      m_text = text;
    }
    m_cv.notify_all();
  }
  void EndWithoutAnswer() override { Deliver(false, 0, "ended"); }
  bool Wait(std::string& text) {
    std::unique_lock lock(m_mutex);
    m_cv.wait(lock, [this] { return m_done; });
    text = m_text;
    return m_ok;
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_done = false, m_ok = false;
  std::string m_text;
};

// One query of `job` as the bridge runs it: a fresh clone started with the
// request's JSON text as a task of the scheduler, its answer awaited here.
// The answer's text goes to `answer`; false when it is a failure.
inline bool RunQuery(mirel::cef::JsQueryFunction& job, const std::string& request, std::string& answer,
                     const mirel::cef::BrowserRef& page = nullptr) {
  picojson::value value;
  picojson::parse(value, request);
  std::shared_ptr<mirel::cef::JsQueryFunction> clone(job.Clone());
  if (!clone) {
    answer = "the job does not clone";
    return false;
  }
  auto waiter = std::make_shared<AnswerWaiter>();
  clone->Query(page, value, std::make_shared<mirel::cef::JsQueryCallback>(waiter, 1));
  return waiter->Wait(answer);
}

}  // namespace qvbench
