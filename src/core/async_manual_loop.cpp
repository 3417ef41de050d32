/*
 * Steps a loop on fake time by settling the work that is due and handing clock moves to
 * advance_fake. Real time only bounds how long pump_until waits.
 */
#include "core/async_manual_loop.h"

#include <algorithm>
#include <mutex>

namespace zorva::async {

// The base keeps a reference to clock_, which it does not touch before this constructor ends.
ManualLoop::ManualLoop(WallTime wall_start) : Loop(clock_), clock_(wall_start) {}

void ManualLoop::run_until_idle() {
  require_outside_callback("Running the loop");
  settle(true);
}

void ManualLoop::advance(Duration d) { advance_to(clock_.now() + d); }

void ManualLoop::advance_to(TimePoint t) { advance_fake(clock_, t, true); }

bool ManualLoop::advance_to_next_timer() {
  require_outside_callback("Running the loop");
  settle(true);
  std::optional<TimePoint> d = next_deadline();
  if (!d) return false;
  // The max keeps time from being asked to go back when the next deadline already lies behind the
  // clock.
  advance_fake(clock_, std::max(*d, clock_.now()), true);
  return true;
}

bool ManualLoop::pump_until(const std::function<bool()>& done, std::chrono::milliseconds real_cap) {
  const auto give_up = std::chrono::steady_clock::now() + real_cap;
  for (;;) {
    run_until_idle();
    if (done()) return true;
    std::shared_ptr<detail::Inbox> box = inbox();
    std::unique_lock<std::mutex> lock(box->mutex);
    // The predicate is tested under the mutex before sleeping, so a post that came after the idle
    // run is not missed.
    if (!box->arrived.wait_until(lock, give_up, [&] { return !box->items.empty(); })) {
      lock.unlock();
      run_until_idle();
      return done();
    }
  }
}

}  // namespace zorva::async
