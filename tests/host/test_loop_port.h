// TestLoopPort: a LoopPort for tests. Posted work waits in a queue until the
// test runs it; timers run on fake time that moves only when the test says.
// post() is safe from any thread (the PulseAudio thread posts here).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "host/loop_port.h"

namespace zorva::host::testing {

class TestLoopPort final : public LoopPort {
 public:
  void post(std::function<void()> fn) override {
    std::lock_guard<std::mutex> lock(mutex_);
    posted_.push_back(std::move(fn));
    arrived_.notify_all();
  }

  TimerId startTimer(std::chrono::milliseconds delay, std::function<void()> fn) override {
    TimerId id = ++nextTimer_;
    timers_.emplace(id, Timer{now_ + delay, std::move(fn)});
    return id;
  }

  void cancelTimer(TimerId id) override { timers_.erase(id); }

  // Runs the work posted so far (and what it posts in turn).
  void runPosted() {
    while (auto fn = takeOne()) fn();
  }

  // Runs posted work as it arrives until `done()` holds or `cap` of real
  // time passes waiting for it; `idle` runs between waits (Qt event
  // processing for tests that also need Qt's I/O). Returns done().
  bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds cap = std::chrono::seconds(10),
                 const std::function<void()>& idle = {}) {
    auto deadline = std::chrono::steady_clock::now() + cap;
    while (true) {
      runPosted();
      if (idle) idle();
      runPosted();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::unique_lock<std::mutex> lock(mutex_);
      arrived_.wait_for(lock, std::chrono::milliseconds(idle ? 5 : 50), [this] { return !posted_.empty(); });
    }
  }

  // Moves fake time forward, firing due timers in deadline order.
  void advance(std::chrono::milliseconds by) {
    auto target = now_ + by;
    while (true) {
      auto next = timers_.end();
      for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.deadline <= target && (next == timers_.end() || it->second.deadline < next->second.deadline)) {
          next = it;
        }
      }
      if (next == timers_.end()) break;
      now_ = next->second.deadline;
      auto fn = std::move(next->second.fn);
      timers_.erase(next);
      fn();
      runPosted();
    }
    now_ = target;
  }

  std::size_t activeTimers() const { return timers_.size(); }

 private:
  struct Timer {
    std::chrono::milliseconds deadline;
    std::function<void()> fn;
  };

  std::function<void()> takeOne() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (posted_.empty()) return {};
    auto fn = std::move(posted_.front());
    posted_.pop_front();
    return fn;
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<std::function<void()>> posted_;
  std::map<TimerId, Timer> timers_;
  TimerId nextTimer_ = 0;
  std::chrono::milliseconds now_{0};
};

}  // namespace zorva::host::testing
