// Helpers shared by the tests of every loop: a coroutine that notes when it resumes, and a random
// timer workload checked against a plain model. The model keeps timers in a list and scans it
// for the earliest (deadline, arming order); a loop on fake time must fire the same timers at the
// same instants.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/async_future.h"
#include "core/async_loop.h"

namespace zorva::async::testing {

// Appends "<name> <value>" to `log` once `f` completes.
inline Task<void> await_and_note(Future<int> f, std::vector<std::string>* log, std::string name) {
  int v = co_await f;
  log->push_back(name + " " + std::to_string(v));
}

struct Firing {
  int id;
  TimePoint at;
  bool operator==(const Firing&) const = default;
};

inline void PrintTo(const Firing& f, std::ostream* os) {
  *os << "timer " << f.id << " at " << f.at.time_since_epoch().count();
}

class TimerModel {
 public:
  void arm(int id, TimePoint deadline, Duration period) { timers_.push_back({id, deadline, period, seq_++, true}); }
  void cancel(int id) {
    for (Entry& e : timers_)
      if (e.id == id) e.active = false;
  }
  // Fires everything due up to `target`, in order.
  void advance_to(TimePoint target, std::vector<Firing>& out) {
    for (;;) {
      Entry* next = nullptr;
      for (Entry& e : timers_)
        if (e.active && e.deadline <= target &&
            (!next || e.deadline < next->deadline || (e.deadline == next->deadline && e.seq < next->seq)))
          next = &e;
      if (!next) return;
      out.push_back({next->id, next->deadline});
      if (next->period > Duration{0}) {
        next->deadline += next->period;
        next->seq = seq_++;
      } else {
        next->active = false;
      }
    }
  }

 private:
  struct Entry {
    int id;
    TimePoint deadline;
    Duration period;
    std::uint64_t seq;
    bool active;
  };
  std::vector<Entry> timers_;
  std::uint64_t seq_ = 0;
};

// `advance(loop, d)` moves the loop's fake time by exactly d.
template <class L, class Advance>
void check_random_timers(L& loop, std::uint32_t seed, Advance advance) {
  using std::chrono::milliseconds;
  std::mt19937 rng(seed);
  TimerModel model;
  std::vector<Firing> expected, actual;
  std::vector<Timer> timers;
  for (int step = 0; step < 400; ++step) {
    int op = static_cast<int>(rng() % 10);
    if (op < 5) {
      int id = static_cast<int>(timers.size());
      // Few distinct delays, so that many deadlines coincide and the arming order decides.
      milliseconds delay(static_cast<int>(rng() % 6) * 50);
      bool periodic = rng() % 4 == 0;
      auto fire = [&actual, &loop, id] { actual.push_back({id, loop.now()}); };
      if (periodic) {
        milliseconds period(50 + static_cast<int>(rng() % 3) * 50);
        model.arm(id, loop.now() + period, period);
        timers.push_back(loop.start_periodic(period, fire));
      } else {
        model.arm(id, loop.now() + delay, Duration{0});
        timers.push_back(loop.start_timer(delay, fire));
      }
    } else if (op < 7 && !timers.empty()) {
      int id = static_cast<int>(rng() % timers.size());
      model.cancel(id);
      timers[id].cancel();
    } else {
      milliseconds by(static_cast<int>(rng() % 8) * 25);
      model.advance_to(loop.now() + by, expected);
      advance(by);
    }
    ASSERT_EQ(actual, expected) << "seed " << seed << ", step " << step;
  }
}

}  // namespace zorva::async::testing
