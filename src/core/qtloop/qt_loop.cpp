#include "core/qtloop/qt_loop.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEvent>
#include <QThread>
#include <QTimer>
#include <QTimerEvent>
#include <algorithm>
#include <stdexcept>

#include "core/error.h"

namespace zorva::async {

namespace {

QEvent::Type drain_event_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

QEvent::Type inbox_event_type() {
  static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
  return type;
}

}  // namespace

// Receives the loop's Qt events. A plain QObject: it needs no signals or slots of its own.
class QtLoop::Driver final : public QObject {
 public:
  explicit Driver(QtLoop& loop) : loop_(loop) {}

 protected:
  bool event(QEvent* e) override {
    if (e->type() == drain_event_type()) {
      loop_.on_drain_event();
      return true;
    }
    if (e->type() == inbox_event_type()) {
      loop_.on_inbox_event();
      return true;
    }
    return QObject::event(e);
  }
  void timerEvent(QTimerEvent* e) override {
    if (e->timerId() == loop_.qt_timer_.timerId()) loop_.on_timer_event();
  }

 private:
  QtLoop& loop_;
};

// The base keeps a reference to the chosen clock member; neither is read before construction ends.
QtLoop::QtLoop(Time time)
    : Loop(time == Time::fake ? static_cast<const Clock&>(fake_clock_) : real_clock_),
      time_(time),
      driver_(std::make_unique<Driver>(*this)) {
  if (!QCoreApplication::instance()) throw Error("QtLoop needs a QCoreApplication.");
  if (QThread::currentThread() != QCoreApplication::instance()->thread())
    throw Error("QtLoop must live on the thread of the QCoreApplication.");
}

QtLoop::~QtLoop() {
  close_inbox();
  qt_timer_.stop();
  driver_.reset();  // Qt drops the events still posted to it
}

FakeClock& QtLoop::fake_clock() {
  if (time_ != Time::fake) throw Error("This QtLoop runs on the real clock.");
  return fake_clock_;
}

void QtLoop::advance(Duration d) { advance_to(fake_clock().now() + d); }

void QtLoop::advance_to(TimePoint t) { advance_fake(fake_clock(), t, false); }

bool QtLoop::pump_until(const std::function<bool()>& done, std::chrono::milliseconds real_cap) {
  require_outside_callback("Pumping Qt events");
  QDeadlineTimer deadline(real_cap);
  // What was queued before the pump began is delivered however long the caller is held up before
  // the first look: on a starved machine the cap can pass before it, and giving up then would
  // leave work the caller queued (a marker it waits for) to run later, after the caller has gone.
  if (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents);
  // Wakes the blocking wait below when the cap runs out with no event in sight.
  QTimer waker;
  waker.setSingleShot(true);
  waker.start(real_cap);
  while (!done()) {
    if (deadline.hasExpired()) return done();
    // A coarse timer may fire a little before the deadline: re-arm it for what is left, or the
    // next wait would have nothing to end it.
    if (!waker.isActive()) waker.start(std::max<qint64>(1, deadline.remainingTime()));
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
  }
  return true;
}

QObject* QtLoop::context() const { return driver_.get(); }

void QtLoop::microtask_queued_outside_callback() {
  if (drain_posted_) return;
  drain_posted_ = true;
  QCoreApplication::postEvent(driver_.get(), new QEvent(drain_event_type()));
}

void QtLoop::work_posted() {
  if (inbox_posted_.exchange(true)) return;
  QCoreApplication::postEvent(driver_.get(), new QEvent(inbox_event_type()));
}

void QtLoop::timer_armed(TimePoint deadline) {
  if (qt_timer_.isActive() && armed_for_ <= deadline) return;
  if (time_ == Time::fake && deadline > now()) return;
  arm_qt_timer();
}

void QtLoop::on_drain_event() {
  drain_posted_ = false;
  run_callback("drain", Settings{}, [] {});
}

void QtLoop::on_inbox_event() {
  inbox_posted_.store(false);
  // Only what is queued now: work that posts more work must not starve Qt's other events.
  for (std::size_t n = pending_posts(); n > 0 && run_next_posted(); --n) {
  }
}

void QtLoop::on_timer_event() {
  qt_timer_.stop();
  const TimePoint t = now();
  // Bounded by the timers armed now, so a callback re-arming at zero delay cannot starve Qt.
  for (std::size_t n = active_timers(); n > 0 && fire_next_due(t); --n) {
  }
  arm_qt_timer();
}

void QtLoop::arm_qt_timer() {
  std::optional<TimePoint> next = next_deadline();
  // On fake time only a timer already due may fire while Qt runs (a zero delay, "one turn of the
  // loop"); later ones wait for the test to advance the clock.
  if (!next || (time_ == Time::fake && *next > now())) {
    qt_timer_.stop();
    return;
  }
  // A far deadline is approached in steps of an hour, within the range of Qt's int milliseconds.
  auto wait = std::chrono::ceil<std::chrono::milliseconds>(*next - now());
  wait = std::clamp(wait, std::chrono::milliseconds(0), std::chrono::milliseconds(std::chrono::hours(1)));
  armed_for_ = *next;
  qt_timer_.start(static_cast<int>(wait.count()), Qt::PreciseTimer, driver_.get());
}

}  // namespace zorva::async
