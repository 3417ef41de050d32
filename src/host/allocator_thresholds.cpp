/*
 * Setting either threshold through mallopt also turns off glibc's dynamic adjustment of both.
 */
#include "host/allocator_thresholds.h"

#include <malloc.h>

namespace zorva::host {

void fixAllocatorThresholds() {
  constexpr int kThresholdBytes = 128 * 1024;
  mallopt(M_MMAP_THRESHOLD, kThresholdBytes);
  mallopt(M_TRIM_THRESHOLD, kThresholdBytes);
}

}  // namespace zorva::host
