#include "core/heap_return.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace heap_return_test {

using namespace std::chrono_literals;
using zorva::async::TimePoint;

TEST(HeapReturn, TrimsAtMostOncePerIntervalCountedFromTheFirstActivity) {
  int trims = 0;
  zorva::memory::HeapReturn heap(30s, [&] { ++trims; });
  const TimePoint t0{};
  struct Step {
    std::chrono::seconds at;
    bool trims;
  };
  // The first activity starts the count; each trim starts it again.
  for (const Step& step : std::vector<Step>{{0s, false},
                                            {29s, false},
                                            {30s, true},
                                            {31s, false},
                                            {59s, false},
                                            {60s, true},
                                            {200s, true},
                                            {201s, false}}) {
    EXPECT_EQ(heap.after_activity(t0 + step.at), step.trims) << step.at.count() << " s";
  }
  EXPECT_EQ(trims, 3);
}

double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1 << 20);
}

// What a screen's worth of freed blocks leaves resident inside the heap goes back to the system.
TEST(HeapReturn, TrimmingReturnsFreedBlocksInsideTheHeap) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "trimming needs glibc";
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator serves these blocks, not glibc's heap";
#endif
  constexpr std::size_t kBlock = 64 * 1024, kBlocks = 1024;  // 64 MiB in blocks the heap serves
  std::vector<void*> blocks;
  for (std::size_t i = 0; i < kBlocks; ++i) {
    void* b = std::malloc(kBlock);
    ASSERT_NE(b, nullptr);
    std::memset(b, 1, kBlock);
    blocks.push_back(b);
  }
  // A block after them keeps the heap's top in use, so freeing the others cannot shrink it.
  void* pin = std::malloc(kBlock);
  std::memset(pin, 1, kBlock);
  for (void* b : blocks) std::free(b);
  const double before = resident_mib();
  zorva::memory::trim_heap();
  const double after = resident_mib();
  EXPECT_GT(before - after, 32.0) << "resident " << before << " MiB before, " << after << " after";
  std::free(pin);
}

}  // namespace heap_return_test
