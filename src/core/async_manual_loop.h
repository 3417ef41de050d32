// A loop on fake time for tests: nothing happens until the test drives it. Loop thread only,
// except its Poster.
//
//   ManualLoop loop;
//   Task<void> t = work();
//   loop.run_until_idle();                  // microtasks, posted work, timers due now
//   loop.advance(std::chrono::seconds(10)); // fires each timer at exactly its deadline
#pragma once

#include <chrono>
#include <functional>

#include "core/async_clock.h"
#include "core/async_loop.h"

namespace zorva::async {

class ManualLoop final : public Loop {
 public:
  explicit ManualLoop(WallTime wall_start = FakeClock::kDefaultWallStart);
  ~ManualLoop() override = default;

  // Runs microtasks, posted work and timers due at the current time until none is left. Time
  // does not move. REQUIRES (for this and the drivers below): not called from a loop callback.
  void run_until_idle();

  // Moves time forward by exactly `d`: each timer due meanwhile fires with the clock set to its
  // deadline, in (deadline, sequence) order, each followed by everything it made runnable.
  void advance(Duration d);
  void advance_to(TimePoint t);

  // Jumps to the next timer's deadline and fires everything due then. Returns false (time
  // unchanged) when no timer is armed.
  bool advance_to_next_timer();

  // For work posted from real threads: runs the loop until `done()` holds, waiting for posts in
  // between for at most `real_cap` of real time in all. Returns done(). Time does not move.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds real_cap);

  FakeClock& fake_clock() { return clock_; }

 private:
  FakeClock clock_;
};

}  // namespace zorva::async
