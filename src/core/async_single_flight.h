// Single flight: concurrent callers of one operation share its one in-flight future. Loop thread
// only. Move-only.
//
//   SingleFlight<Value> refresh_;
//   Future<Value> refresh() { return refresh_.run([this] { return fetch(); }); }
//
// Invariants:
// (1) While a flight is in progress, run() returns its future and does not call `start`.
// (2) A flight ends when its result is set: the next run() starts a new one. forget() ends it
//     early; its callers still get its result.
#pragma once

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "core/async_future.h"

namespace zorva::async {

template <class T>
class SingleFlight {
 public:
  SingleFlight() : state_(std::make_shared<State>()) {}
  SingleFlight(SingleFlight&&) noexcept = default;
  SingleFlight& operator=(SingleFlight&&) noexcept = default;
  SingleFlight(const SingleFlight&) = delete;
  SingleFlight& operator=(const SingleFlight&) = delete;

  // `start` returns something convertible to Future<T> (a Task<T>, a Future<T>). A synchronous
  // throw from it fails this flight like an asynchronous failure would.
  template <class Start>
  Future<T> run(Start&& start) {
    if (state_->flight) return *state_->flight;
    Completer<T> c;
    const std::uint64_t generation = ++state_->generation;
    state_->flight = c.future();
    Future<T> work;
    try {
      work = std::forward<Start>(start)();
    } catch (...) {
      work = Future<T>::failed(std::current_exception());
    }
    relay(state_, generation, std::move(work), c);
    return c.future();
  }

  bool is_in_flight() const { return state_->flight.has_value(); }
  void forget() {
    state_->flight.reset();
    ++state_->generation;
  }

 private:
  struct State {
    std::optional<Future<T>> flight;
    std::uint64_t generation = 0;
  };

  static void end(State& s, std::uint64_t generation) {
    if (s.generation == generation) s.flight.reset();
  }

  // The flight ends just before its callers are woken, so a caller that runs again on the result
  // starts a fresh flight.
  static Task<void> relay(std::shared_ptr<State> s, std::uint64_t generation, Future<T> work, Completer<T> c) {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await work;
        end(*s, generation);
        c.complete();
      } else {
        T value = co_await work;
        end(*s, generation);
        c.complete(std::move(value));
      }
    } catch (...) {
      end(*s, generation);
      c.complete_error(std::current_exception());
    }
  }

  std::shared_ptr<State> state_;
};

}  // namespace zorva::async
