// The practical cost of running a download off the thread that waits for
// it, as every road does: one thread of the limit's own that sleeps until
// work is posted, runs it, and hands its answer text back to the poster,
// who sleeps meanwhile. Nothing else: no queue, no pool, no task object.
// Header only; benchmarks are programs of their own, not tests.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace qvbench {

class BareWorker {
 public:
  BareWorker() : m_thread([this] { Loop(); }) {}
  ~BareWorker() {
    {
      std::lock_guard lock(m_mutex);
      m_stop = true;
    }
    m_posted.notify_one();
    m_thread.join();
  }
  BareWorker(const BareWorker&) = delete;
  BareWorker& operator=(const BareWorker&) = delete;

  // Runs `work` on the worker and returns its answer. Each side wakes the
  // other after giving up the lock, so that a wake is one switch.
  std::string Run(const std::function<std::string()>& work) {
    std::unique_lock lock(m_mutex);
    m_work = &work;
    m_done = false;
    lock.unlock();
    m_posted.notify_one();
    lock.lock();
    m_answered.wait(lock, [this] { return m_done; });
    return std::move(m_answer);
  }

 private:
  void Loop() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      m_posted.wait(lock, [this] { return m_work != nullptr || m_stop; });
      if (m_stop) return;
      const std::function<std::string()>* work = m_work;
      m_work = nullptr;
      lock.unlock();
      std::string answer = (*work)();
      lock.lock();
      m_answer = std::move(answer);
      m_done = true;
      lock.unlock();
      m_answered.notify_one();
      lock.lock();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_posted, m_answered;
  const std::function<std::string()>* m_work = nullptr;
  bool m_done = false, m_stop = false;
  std::string m_answer;
  std::thread m_thread;  // last: started once the members above exist
};

}  // namespace qvbench
