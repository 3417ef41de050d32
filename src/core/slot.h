// A seam: one process-wide value (a std::function, a shared_ptr to an interface) that a higher
// layer replaces at start-up and a test replaces for its own lifetime. Loop thread only.
//
// The owner defines the slot in its .cpp, inside a function so that it exists before its first
// use, and declares that function in its header:
//
//   // app/styles/background_image.h
//   Slot<PreloadImage>& preload_image_slot();
//
//   // app/styles/background_image.cpp
//   Slot<PreloadImage>& preload_image_slot() {
//     static Slot<PreloadImage> slot(fail_every_preload);
//     return slot;
//   }
//
// Start-up calls preload_image_slot().install(real); a test writes
// SlotScope scope(preload_image_slot(), fake), which puts the replaced value back when it ends.
//
// Invariants:
// (1) get() is the value last installed, or the default the slot was made with (until the
//     first install, and after reset()).
// (2) A SlotScope restores exactly the value it replaced, so nested scopes unwind in order.
#pragma once

#include <type_traits>
#include <utility>

namespace zorva {

template <class T>
class Slot {
 public:
  explicit Slot(T fallback = T{}) : fallback_(fallback), value_(std::move(fallback)) {}
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

  const T& get() const { return value_; }

  // Puts value in force and returns the one it replaces, so the caller can put that back.
  T install(T value) {
    std::swap(value_, value);
    return value;
  }

  // Puts the default back; returns the value it replaces.
  T reset() { return install(fallback_); }

 private:
  const T fallback_;
  T value_;
};

// Installs a value for the scope's lifetime; the replaced one comes back when the scope ends.
template <class T>
class [[nodiscard]] SlotScope {
 public:
  SlotScope(Slot<T>& slot, std::type_identity_t<T> value) : slot_(slot), previous_(slot.install(std::move(value))) {}
  ~SlotScope() { slot_.install(std::move(previous_)); }
  SlotScope(const SlotScope&) = delete;
  SlotScope& operator=(const SlotScope&) = delete;

 private:
  Slot<T>& slot_;
  T previous_;
};

}  // namespace zorva
