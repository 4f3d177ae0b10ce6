// What a test or benchmark that turns the main loop on its own thread needs
// to watch a query from there: its answer, handed to the loop's thread, and
// the longest gap between two runs of a timer on the loop (the stall).
#pragma once

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>

#include "bridge/JsFunction.h"

namespace apptest {

using Clock = std::chrono::steady_clock;

// The answer of one query; its arrival wakes the main loop.
class LoopAnswer : public mirel::cef::AnswerSink {
 public:
  void Deliver(bool ok, int32_t, const std::string& text) override {
    {
      std::lock_guard lock(m_mutex);
      m_done = true;
      m_ok = ok;
      m_text = text;
    }
    g_main_context_wakeup(nullptr);
  }
  void EndWithoutAnswer() override { Deliver(false, 0, "ended without an answer"); }
  bool Done() {
    std::lock_guard lock(m_mutex);
    return m_done;
  }
  // False for a failure; the answer's text goes to `text`.
  bool Ok(std::string& text) {
    std::lock_guard lock(m_mutex);
    text = m_text;
    return m_ok;
  }
  // "ok:<text>" or "fail:<text>".
  std::string Outcome() {
    std::lock_guard lock(m_mutex);
    return (m_ok ? "ok:" : "fail:") + m_text;
  }

 private:
  std::mutex m_mutex;
  bool m_done = false, m_ok = false;
  std::string m_text;
};

// The longest gap, from its making on, between two ticks.
struct Stall {
  Clock::time_point last = Clock::now();
  double longest = 0;  // ms
};

// A GLib timeout callback on a Stall; call it once more at the end so that
// the gap up to then counts too.
inline gboolean OnTick(gpointer data) {
  auto& stall = *static_cast<Stall*>(data);
  const auto now = Clock::now();
  stall.longest =
      std::max(stall.longest, std::chrono::duration<double, std::milli>(now - stall.last).count());
  stall.last = now;
  return G_SOURCE_CONTINUE;
}

}  // namespace apptest
