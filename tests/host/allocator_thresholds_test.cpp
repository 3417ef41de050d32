// allocator_thresholds.cpp: what a worker thread's freed memory leaves resident. Its own program:
// the thresholds are the process's, and a test before this one could already have moved them.
#include "host/allocator_thresholds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/resident_memory.h"

namespace allocator_thresholds_test {

using zorva::testing::resident_mib;

TEST(AllocatorThresholds, AWorkerThreadsFreedBuffersLeaveTheProcess) {
  // Regression: once a large block was freed, a worker thread's freed buffers below its size stayed
  // resident (the image cache's file buffers, a speech decode's compute buffers).
  zorva::host::fixAllocatorThresholds();
  {
    // A decoded picture's worth, freed: glibc raises its thresholds to this size unless fixed.
    auto picture = std::make_unique<char[]>(8u << 20);
    std::memset(picture.get(), 1, 8u << 20);
  }
  const double before = resident_mib();
  double held = 0;
  std::thread worker([&held] {
    std::vector<std::unique_ptr<char[]>> buffers;
    for (int i = 0; i < 192; ++i) {  // 12 MiB of 64 KiB file buffers
      buffers.push_back(std::make_unique<char[]>(64u << 10));
      std::memset(buffers.back().get(), 1, 64u << 10);
    }
    held = resident_mib();
  });
  worker.join();
  const double after = resident_mib();
  ASSERT_GT(held - before, 10.0) << "the buffers were not resident while held";
  EXPECT_LT(after - before, 2.0) << before << " MiB before the worker, " << held << " while it held its buffers, "
                                 << after << " after";
}

}  // namespace allocator_thresholds_test
