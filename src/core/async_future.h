// Futures, completers and tasks of the async kit. Loop thread only.
//
// A Completer<T> is the write side, a Future<T> the read side of one shared result; both are
// cheap, intentionally copyable handles. A Task<T> is a coroutine whose result is such a future:
//
//   Task<int> answer(Future<int> a) { co_return 1 + co_await a; }
//
// Invariants:
// (1) A result is set once. Completing twice throws zorva::Error.
// (2) Completing never runs a waiter: each waiter is queued as a microtask. Awaiting a future that
//     is already complete still suspends once (see async.h for why).
// (3) A Task starts eagerly: its body runs synchronously up to its first suspension. The frame is
//     owned by whatever it waits on, never by the Task handle, so dropping the handle detaches
//     the work; the frame frees itself when the body ends.
// (4) A failure is stored and rethrown where the result is awaited or read. A failure that nobody
//     ever observes is logged by the loop boundary when its last handle goes away.
// (5) When every completer of a pending future is gone, it can never complete: the coroutines
//     waiting on it are destroyed (their locals' destructors run), which breaks the reference
//     cycle between a waiting frame and the future it holds.
// (6) A task runs under the dynamic settings in force when it was created (plus its own bindings),
//     and the settings around it are restored whenever it suspends or ends.
#pragma once

#include <cassert>
#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/async_dynamic.h"
#include "core/async_loop.h"
#include "core/error.h"

namespace zorva::async {

template <class T>
class Future;
template <class T>
class Completer;
template <class T>
class Task;

namespace detail {

// The untyped part of a shared result.
class StateBase {
 public:
  StateBase() = default;
  StateBase(const StateBase&) = delete;
  StateBase& operator=(const StateBase&) = delete;
  ~StateBase();

  bool is_ready() const { return phase_ != Phase::pending; }
  bool has_error() const { return phase_ == Phase::error; }
  bool is_abandoned() const { return phase_ == Phase::pending && completers_ == 0 && had_completer_; }

  // Queues `w` now when the result is set, else when it is; destroys it when it never can be.
  void add_waiter(Microtask w);
  // The same for a suspended coroutine; the frame is taken over only once nothing can throw.
  void add_waiter(std::coroutine_handle<> h);

  void add_completer() {
    ++completers_;
    had_completer_ = true;
  }
  void drop_completer();

  void set_error(std::exception_ptr e);
  // Rethrows the stored failure, marking it observed. REQUIRES: has_error().
  [[noreturn]] void rethrow();
  void mark_observed() { observed_ = true; }

 protected:
  // Throws zorva::Error when the result is already set.
  void require_pending() const;
  // REQUIRES: the result was just stored. Moves the waiters onto the microtask queue.
  void finish_value();

 private:
  enum class Phase : unsigned char { pending, value, error };
  void finish(Phase p);

  Phase phase_ = Phase::pending;
  bool observed_ = false;
  bool had_completer_ = false;
  int completers_ = 0;
  std::exception_ptr error_;
  std::vector<Microtask> waiters_;
};

template <class T>
class State final : public StateBase {
 public:
  void set_value(T v) {
    require_pending();
    value_.emplace(std::move(v));
    finish_value();
  }
  // REQUIRES: is_ready().
  T result() {
    if (has_error()) rethrow();
    return *value_;
  }

 private:
  std::optional<T> value_;
};

template <>
class State<void> final : public StateBase {
 public:
  void set_value() { finish_value(); }
  void result() {
    if (has_error()) rethrow();
  }
};

template <class T>
struct FutureAwaiter {
  std::shared_ptr<State<T>> state;

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) { state->add_waiter(h); }
  T await_resume() { return state->result(); }
};

}  // namespace detail

// The read side of a result. Intentionally copyable; every copy sees the same result, and any
// number of coroutines may await it.
template <class T>
class Future {
 public:
  Future() = default;  // invalid; REQUIRES valid() for everything below

  static Future failed(std::exception_ptr e) {
    Future f(std::make_shared<detail::State<T>>());
    f.state_->set_error(std::move(e));
    return f;
  }
  template <class U = T>
  requires std::is_void_v<U>
  static Future ready() {
    Future f(std::make_shared<detail::State<T>>());
    f.state_->set_value();
    return f;
  }
  template <class U = T>
  requires(!std::is_void_v<U>) static Future ready(std::type_identity_t<U> v) {
    Future f(std::make_shared<detail::State<T>>());
    f.state_->set_value(std::move(v));
    return f;
  }

  bool valid() const { return static_cast<bool>(state_); }
  bool is_ready() const { return state_->is_ready(); }
  bool has_error() const { return state_->has_error(); }

  // The result now. REQUIRES: is_ready(). Rethrows a stored failure.
  T get() const {
    if (!is_ready()) throw Error("The future is not complete yet.");
    return state_->result();
  }

  detail::FutureAwaiter<T> operator co_await() const { return {state_}; }

  // Calls `on_value` with the result, or `on_error` with the failure, in a microtask after the
  // result is set, under the settings in force now. Without `on_error`, a failure reaches the
  // loop boundary.
  template <class OnValue>
  void then(OnValue on_value, std::function<void(std::exception_ptr)> on_error = {}) const {
    std::shared_ptr<detail::State<T>> s = state_;
    state_->add_waiter(Microtask::call([s, on_value = std::move(on_value), on_error = std::move(on_error)]() mutable {
      if (s->has_error() && on_error) {
        s->mark_observed();
        try {
          s->rethrow();
        } catch (...) {
          on_error(std::current_exception());
        }
        return;
      }
      if constexpr (std::is_void_v<T>) {
        s->result();
        on_value();
      } else {
        on_value(s->result());
      }
    }));
  }

 private:
  friend class Completer<T>;
  explicit Future(std::shared_ptr<detail::State<T>> s) : state_(std::move(s)) {}
  std::shared_ptr<detail::State<T>> state_;
};

// The write side of a result. Intentionally copyable; the future is abandoned (see (5)) when the
// last copy goes away with the result unset.
template <class T>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::State<T>>()) { state_->add_completer(); }
  Completer(const Completer& o) : state_(o.state_) { state_->add_completer(); }
  Completer(Completer&& o) noexcept : state_(std::move(o.state_)) {}
  Completer& operator=(Completer o) noexcept {
    std::swap(state_, o.state_);
    return *this;
  }
  ~Completer() {
    if (state_) state_->drop_completer();
  }

  Future<T> future() const { return Future<T>(state_); }
  bool is_completed() const { return state_->is_ready(); }

  // REQUIRES: not completed. Throws zorva::Error otherwise.
  template <class U = T>
  requires std::is_void_v<U>
  void complete() { state_->set_value(); }
  template <class U = T>
  requires(!std::is_void_v<U>) void complete(std::type_identity_t<U> v) { state_->set_value(std::move(v)); }
  void complete_error(std::exception_ptr e) { state_->set_error(std::move(e)); }

 private:
  std::shared_ptr<detail::State<T>> state_;
};

namespace detail {

template <class A>
decltype(auto) awaiter_of(A&& a) {
  if constexpr (requires { std::forward<A>(a).operator co_await(); })
    return std::forward<A>(a).operator co_await();
  else
    return std::forward<A>(a);
}

// What a task's coroutine frame keeps besides its result: the settings it runs under and the
// ones to restore around it.
struct TaskPromiseBase {
  Settings own = Settings::current();  // the task's settings while it is suspended
  Settings outer = own;                // the settings to put back when it suspends or ends

  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept {
    Settings::install(std::move(outer));
    return {};
  }

  // Swaps the task's settings out while it waits and back in when it resumes.
  template <class Inner>
  struct SettingsAwaiter {
    Inner inner;
    TaskPromiseBase* promise;
    bool suspended = false;

    bool await_ready() { return inner.await_ready(); }
    template <class P>
    auto await_suspend(std::coroutine_handle<P> h) {
      promise->own = Settings::install(promise->outer);
      suspended = true;
      using R = decltype(inner.await_suspend(h));
      if constexpr (std::is_same_v<R, bool>) {
        bool really = inner.await_suspend(h);
        if (!really) resume_settings();
        return really;
      } else {
        static_assert(std::is_void_v<R>, "kit tasks await only kit awaitables");
        inner.await_suspend(h);
      }
    }
    decltype(auto) await_resume() {
      if (suspended) resume_settings();
      return inner.await_resume();
    }
    void resume_settings() {
      suspended = false;
      promise->outer = Settings::install(promise->own);
    }
  };

  template <class A>
  auto await_transform(A&& a) {
    using Inner = std::decay_t<decltype(awaiter_of(std::forward<A>(a)))>;
    return SettingsAwaiter<Inner>{awaiter_of(std::forward<A>(a)), this};
  }
};

template <class T>
struct TaskPromise : TaskPromiseBase {
  Completer<T> completer;
  Task<T> get_return_object();
  void return_value(std::type_identity_t<T> v) { completer.complete(std::move(v)); }
  void unhandled_exception() { completer.complete_error(std::current_exception()); }
};

template <>
struct TaskPromise<void> : TaskPromiseBase {
  Completer<void> completer;
  Task<void> get_return_object();
  void return_void() { completer.complete(); }
  void unhandled_exception() { completer.complete_error(std::current_exception()); }
};

}  // namespace detail

// A coroutine returning T, started eagerly. Intentionally copyable (a handle on its result);
// dropping every handle detaches the work, which runs on. Parameters are taken by value: the body
// outlives the call.
template <class T = void>
class Task {
 public:
  using promise_type = detail::TaskPromise<T>;

  Task() = default;
  explicit Task(Future<T> f) : future_(std::move(f)) {}

  const Future<T>& future() const { return future_; }
  operator Future<T>() const { return future_; }  // NOLINT: a task is its result
  bool is_ready() const { return future_.is_ready(); }
  T get() const { return future_.get(); }
  detail::FutureAwaiter<T> operator co_await() const { return future_.operator co_await(); }

 private:
  Future<T> future_;
};

template <class T>
Task<T> detail::TaskPromise<T>::get_return_object() {
  return Task<T>(completer.future());
}

inline Task<void> detail::TaskPromise<void>::get_return_object() { return Task<void>(completer.future()); }

// A future that completes after `delay` on the current loop's clock.
Future<void> delay(Duration d);

// Suspends a task for one turn of the microtask queue.
inline Future<void> yield_now() { return Future<void>::ready(); }

}  // namespace zorva::async
