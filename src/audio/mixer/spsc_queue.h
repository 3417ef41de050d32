// SpscQueue: a bounded queue between exactly one producer thread and one consumer thread, without
// locks or allocation after construction. The mixer's commands reach the audio side through one,
// and the audio side's events leave through another.
//
// Invariants:
// (1) Only the producer calls push and only the consumer calls pop; each may be any one thread.
// (2) head_ and tail_ only grow; tail_ - head_ is the number of queued items, at most Capacity.
// (3) An item is written before tail_ is published (release) and read after it is observed
//     (acquire), so the consumer never sees a half-written item.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>

namespace zorva::audio::mixer {

template <class T, std::size_t Capacity>
class SpscQueue {
  static_assert((Capacity & (Capacity - 1)) == 0, "Capacity is a power of two");
  static_assert(std::is_trivially_copyable_v<T>, "items are copied without running code");

 public:
  SpscQueue() = default;
  SpscQueue(const SpscQueue&) = delete;
  SpscQueue& operator=(const SpscQueue&) = delete;

  // Producer only. False when the queue is full.
  bool push(const T& item) {
    const std::uint64_t tail = tail_.load(std::memory_order_relaxed);
    if (tail - head_.load(std::memory_order_acquire) >= Capacity) return false;
    items_[tail & (Capacity - 1)] = item;
    tail_.store(tail + 1, std::memory_order_release);
    return true;
  }

  // Consumer only.
  std::optional<T> pop() {
    const std::uint64_t head = head_.load(std::memory_order_relaxed);
    if (head == tail_.load(std::memory_order_acquire)) return std::nullopt;
    T item = items_[head & (Capacity - 1)];
    head_.store(head + 1, std::memory_order_release);
    return item;
  }

  // Either side; a snapshot.
  bool empty() const { return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire); }

 private:
  std::array<T, Capacity> items_{};
  alignas(64) std::atomic<std::uint64_t> head_{0};
  alignas(64) std::atomic<std::uint64_t> tail_{0};
};

}  // namespace zorva::audio::mixer
