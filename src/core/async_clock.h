// Clocks of the async kit. Loop thread only, except SystemClock, which any thread may read.
//
// A loop reads time only through its Clock, so every deadline of the application can run on fake
// time in tests. Two readings are offered: monotonic time for deadlines, and wall time (UTC) for
// timestamps that leave the process.
#pragma once

#include <chrono>

namespace zorva::async {

using Duration = std::chrono::steady_clock::duration;
using TimePoint = std::chrono::steady_clock::time_point;
using WallTime = std::chrono::sys_time<std::chrono::microseconds>;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TimePoint now() const = 0;
  virtual WallTime wall_now() const = 0;
};

class SystemClock final : public Clock {
 public:
  TimePoint now() const override;
  WallTime wall_now() const override;
};

// Fake time. Both readings move together and only when told to.
// Invariant: time never moves backwards.
class FakeClock final : public Clock {
 public:
  // Starts at a fixed, arbitrary monotonic point and at `wall_start`
  // (by default 2024-01-01T00:00:00Z, so tests print stable timestamps).
  explicit FakeClock(WallTime wall_start = kDefaultWallStart);

  TimePoint now() const override { return now_; }
  WallTime wall_now() const override;

  // REQUIRES: t >= now(). Throws zorva::Error otherwise.
  void set(TimePoint t);

  static constexpr WallTime kDefaultWallStart{std::chrono::microseconds{1704067200LL * 1000000}};

 private:
  TimePoint start_;
  TimePoint now_;
  WallTime wall_start_;
};

}  // namespace zorva::async
