// An in-flight flag held for a scope: the compare-and-set guard of work that must not run twice
// at once. Loop thread only.
//
//   FlagGuard running(cells.sign_out_in_flight);
//   if (!running) co_return already_in_progress();
//
// Invariants:
// (1) The guard takes the flag only when it is false; a guard that did not take it never
//     touches it.
// (2) A guard that took the flag lowers it exactly once: at release(), or when the guard ends,
//     however the scope ends (a coroutine frame destroyed while suspended included).
#pragma once

namespace zorva {

class [[nodiscard]] FlagGuard {
 public:
  explicit FlagGuard(bool& flag) : flag_(flag), taken_(!flag) { flag_ = true; }
  ~FlagGuard() { release(); }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

  // Whether this guard took the flag (it was false).
  explicit operator bool() const { return taken_; }

  // Lowers the flag now, for work that must see it lowered before the scope ends.
  void release() {
    if (taken_) flag_ = false;
    taken_ = false;
  }

 private:
  bool& flag_;
  bool taken_;
};

}  // namespace zorva
