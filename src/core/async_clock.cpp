/*
 * Implements the real clock on the standard library's clocks and a fake one whose wall time is
 * derived from its monotonic time.
 */
#include "core/async_clock.h"

#include "core/error.h"

namespace zorva::async {

TimePoint SystemClock::now() const { return std::chrono::steady_clock::now(); }

WallTime SystemClock::wall_now() const {
  return std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
}

FakeClock::FakeClock(WallTime wall_start)
    : start_(TimePoint{} + std::chrono::hours(24)), now_(start_), wall_start_(wall_start) {}

WallTime FakeClock::wall_now() const {
  // With now_ 90 seconds past start_, this reads wall_start_ plus 90 seconds; fractions of a
  // microsecond are dropped.
  return wall_start_ + std::chrono::duration_cast<std::chrono::microseconds>(now_ - start_);
}

void FakeClock::set(TimePoint t) {
  if (t < now_) throw Error("Fake time cannot move backwards.");
  now_ = t;
}

}  // namespace zorva::async
