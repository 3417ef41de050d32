// Work given up on purpose. Where a failure must not stop what comes after it (a platform hook
// that only adds a detail, a clean-up after an error that is already reported, a notification
// nobody waits for), the place says what it gives up and why, and the failure is logged as one
// line:
//
//   [BEST-EFFORT] {:gave-up "the media metadata", :why "the controls only show it", :error "..."}
//
// so that no failure disappears without a word and every such place is found by grepping
// best_effort. The line is plain text: any thread may call these.
//
// Inside a coroutine, keep the try around the co_await and call gave_up from the catch (awaiting
// a helper task would add a step to the order in which waiters run).
#pragma once

#include <exception>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace zorva::best_effort {

// Logs the failure `e` of `what`, given up because `why`. Never throws.
void gave_up(std::string_view what, std::string_view why, std::exception_ptr e) noexcept;

// Runs `fn`; a throw is logged with gave_up and goes no further.
template <typename F>
void attempt(std::string_view what, std::string_view why, F&& fn) noexcept {
  try {
    std::forward<F>(fn)();
  } catch (...) {
    gave_up(what, why, std::current_exception());
  }
}

// Runs `fn`: its result, or nullopt (logged) when it throws. Absent is its own outcome here, so a
// caller that falls back says so where it does (`.value_or(...)`).
template <typename F, typename R = std::invoke_result_t<F>>
[[nodiscard]] std::optional<R> value_of(std::string_view what, std::string_view why, F&& fn) noexcept {
  try {
    return std::optional<R>(std::forward<F>(fn)());
  } catch (...) {
    gave_up(what, why, std::current_exception());
  }
  return std::nullopt;
}

}  // namespace zorva::best_effort
