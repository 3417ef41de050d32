// The application's event loop: the async kit's Loop on Qt's event dispatcher. Loop thread only
// (the thread of the QCoreApplication), except its Poster.
//
// Qt's own dispatch does not give the kit's ordering, so QtLoop delivers every callback itself:
// kit timers from its own heap, ordered by (deadline, sequence), woken by one Qt timer armed for
// the earliest deadline; Qt signals through queued connections (connect() below); work posted
// from other threads through one posted event. Each of them runs as a loop callback, so the
// microtask queue is drained to empty after it. A microtask queued from outside any kit
// callback (a widget handler) posts one drain event.
//
// On fake time Qt still serves sockets and posted events, but kit timers fire only when the test
// advances the clock, except timers already due (a zero delay), which fire as Qt runs: a test
// waits for real I/O with pump_until(), then advances.
//
// Invariants:
// (1) At most one drain event and one inbox event are pending at any time.
// (2) On the real clock, the Qt timer is armed whenever a kit timer is, for no later than the
//     earliest deadline; firing early is harmless (nothing is due, it re-arms). On fake time it
//     is armed (at zero) only while a kit timer is due at the current fake time.
// (3) No nested event loop runs inside a kit callback; pump_until() refuses to.
#pragma once

#include <QBasicTimer>
#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <chrono>
#include <concepts>
#include <functional>
#include <memory>
#include <utility>

#include "core/async_clock.h"
#include "core/async_loop.h"

namespace zorva::async {

class QtLoop final : public Loop {
 public:
  enum class Time { real, fake };

  // REQUIRES: a QCoreApplication exists and this is its thread.
  explicit QtLoop(Time time = Time::real);
  ~QtLoop() override;

  bool on_fake_time() const { return time_ == Time::fake; }

  // Fake time only (throw zorva::Error on the real clock). Move time forward exactly,
  // firing each kit timer with the clock at its deadline, as ManualLoop does. Qt events are not
  // processed meanwhile. REQUIRES: not inside a loop callback.
  void advance(Duration d);
  void advance_to(TimePoint t);
  FakeClock& fake_clock();

  // For tests: processes Qt events until `done()` holds or `real_cap` of real time has passed;
  // the events already queued when it starts are delivered even when the cap has passed by its
  // first look. Returns done(). REQUIRES: not inside a loop callback.
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds real_cap);

  // Connects `signal` of `sender` to `fn` through the loop: always queued, never called from
  // inside the emitting call, delivered as a loop callback under the settings in force now.
  // `fn` may take fewer arguments than the signal has. The connection ends with the sender, the
  // loop, or QObject::disconnect (see ScopedConnection).
  template <class Sender, class Signal, class F>
  QMetaObject::Connection connect(const Sender* sender, Signal signal, F fn) {
    return QObject::connect(
        sender, signal, context(),
        [ this, settings = Settings::current(),
          fn = std::move(fn) ](auto&&... args) mutable requires std::invocable<F&, decltype(args)...> {
          run_callback("signal", settings, [&] { fn(args...); });
        },
        Qt::QueuedConnection);
  }

 private:
  class Driver;
  friend class Driver;

  QObject* context() const;
  void microtask_queued_outside_callback() override;
  void timer_armed(TimePoint deadline) override;
  void work_posted() override;

  void on_drain_event();
  void on_inbox_event();
  void on_timer_event();
  void arm_qt_timer();

  Time time_;
  SystemClock real_clock_;
  FakeClock fake_clock_;
  std::unique_ptr<Driver> driver_;
  QBasicTimer qt_timer_;
  TimePoint armed_for_{};
  bool drain_posted_ = false;
  std::atomic<bool> inbox_posted_{false};
};

// Disconnects on destruction. Move-only.
class ScopedConnection {
 public:
  ScopedConnection() = default;
  explicit ScopedConnection(QMetaObject::Connection c) : c_(std::move(c)) {}
  ScopedConnection(ScopedConnection&& o) noexcept : c_(std::exchange(o.c_, {})) {}
  ScopedConnection& operator=(ScopedConnection&& o) noexcept {
    if (this != &o) {
      disconnect();
      c_ = std::exchange(o.c_, {});
    }
    return *this;
  }
  ~ScopedConnection() { disconnect(); }
  void disconnect() {
    if (c_) QObject::disconnect(c_);
    c_ = {};
  }

 private:
  QMetaObject::Connection c_;
};

}  // namespace zorva::async
