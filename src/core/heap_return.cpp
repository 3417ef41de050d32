/*
 * Trims the heap at most once per interval, driven only by calls reporting activity.
 */
#include "core/heap_return.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zorva::memory {

bool trim_heap() {
#if defined(__GLIBC__)
  return malloc_trim(0) != 0;
#else
  return false;
#endif
}

bool HeapReturn::after_activity(async::TimePoint now) {
  // The first call only starts the interval, without trimming.
  if (!started_) {
    started_ = true;
    last_ = now;
    return false;
  }
  if (now - last_ < interval_) return false;
  last_ = now;
  trim_();
  return true;
}

}  // namespace zorva::memory
