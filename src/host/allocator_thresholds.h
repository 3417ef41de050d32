// The C library allocator's thresholds for handing freed memory back to the system. Called once
// at start-up, before any other thread runs.
#pragma once

namespace zorva::host {

// Fixes glibc's mmap and trim thresholds at their defaults (128 KiB). Left moving, the first large
// block freed (a decoded picture, a speech decode's buffers) raises them to its size, after which
// blocks below it come from the heaps and a worker thread's freed memory stays resident for good:
// the top of a thread's heap is trimmed only above the raised threshold, never by malloc_trim.
void fixAllocatorThresholds();

}  // namespace zorva::host
