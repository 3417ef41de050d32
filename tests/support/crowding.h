// How crowded the cores of this process are, for the few timed bounds of tests that run real
// processes: such a bound is set for a quiet machine and stretched by the factor measured here, in
// the same run, so that it holds on a loaded two-core run as on a quiet machine with many cores.
#pragma once

#include <time.h>

#include <algorithm>
#include <chrono>
#include <latch>
#include <thread>
#include <vector>

namespace zorva::testing {

// How many times longer than on a quiet machine work takes when `runnable` processes want a core at
// once, here and now. As many threads each spin for a fixed step of their own CPU time, and the
// wall time until the last is done is set against that step: about 1 where each gets a core of its
// own, about (runnable + other work) / cores where they share the cores this process may use with
// each other and with whatever else runs there. Never below 1; the largest of a few rounds, so that
// a lucky round does not tighten a bound. Costs a few times the step of wall time.
// REQUIRES: runnable >= 1.
inline double crowding(int runnable) {
  using namespace std::chrono;
  constexpr nanoseconds kStep = 25ms;
  const auto cpu_now = [] {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return seconds(t.tv_sec) + nanoseconds(t.tv_nsec);
  };
  double worst = 1;
  for (int round = 0; round < 3; ++round) {
    std::latch ready(runnable + 1);
    std::vector<std::thread> spinners;
    for (int i = 0; i < runnable; ++i)
      spinners.emplace_back([&] {
        ready.arrive_and_wait();
        const nanoseconds start = cpu_now();
        while (cpu_now() - start < kStep) {
        }
      });
    ready.arrive_and_wait();
    const steady_clock::time_point began = steady_clock::now();
    for (std::thread& t : spinners) t.join();
    worst = std::max(worst, duration<double>(steady_clock::now() - began) / kStep);
  }
  return worst;
}

// A bound set for a quiet machine (milliseconds, seconds as a double, ...), stretched by a factor
// of `crowding`.
template <typename T>
T stretched(T quiet, double factor) {
  return static_cast<T>(static_cast<double>(quiet) * std::max(factor, 1.0));
}

}  // namespace zorva::testing
