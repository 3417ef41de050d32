// Hands the heap's free pages back to the system now and then. glibc keeps what a freed block
// leaves inside its heaps resident until something trims it, so the pictures, layers and decode
// buffers that come and go while the window is in use add up to tens of megabytes that nothing
// holds. Trimming costs a walk over the free lists (a few milliseconds), so it runs at most once
// per interval, and only after activity: an idle program is never woken for it.
#pragma once

#include <functional>

#include "core/async_clock.h"

namespace zorva::memory {

// malloc_trim(0) where glibc provides it; answers whether pages were returned.
bool trim_heap();

class HeapReturn {
 public:
  explicit HeapReturn(
      async::Duration interval, std::function<void()> trim = [] { trim_heap(); })
      : interval_(interval), trim_(std::move(trim)) {}

  // Called after work that may have freed memory (a drawn frame). Trims when `interval` has
  // passed since the last trim, or since the first call; answers whether it trimmed.
  bool after_activity(async::TimePoint now);

 private:
  async::Duration interval_;
  std::function<void()> trim_;
  bool started_ = false;
  async::TimePoint last_{};
};

}  // namespace zorva::memory
