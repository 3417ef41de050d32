// QtLoop: the kit's ordering on Qt's dispatcher, on the real clock and on fake time.
#include "core/qtloop/qt_loop.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QObject>
#include <chrono>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/async_test_support.h"  // tests/core
#include "core/error.h"
#include "core/log.h"
#include "support/run_posted.h"

namespace zorva::async {
namespace qt_loop_test {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;
using testing::await_and_note;

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "qt_loop_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

class QtLoopTest : public ::testing::Test {
 protected:
  void SetUp() override { app(); }
};

// Processes every Qt event posted so far: a marker posted now is delivered after them.
bool settle_qt(QtLoop& loop) { return zorva::testing::run_posted(loop, 5s); }

TEST_F(QtLoopTest, AMicrotaskQueuedOutsideACallbackPostsADrain) {
  QtLoop loop;
  Log log;
  Completer<int> c;
  Task<void> t = await_and_note(c.future(), &log, "resumed");
  c.complete(1);  // from plain code, as a widget handler would
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(loop.pump_until([&] { return t.is_ready(); }, 5s));
  EXPECT_EQ(log, (Log{"resumed 1"}));
}

TEST_F(QtLoopTest, SignalsArriveQueuedAndMicrotasksDrainBetweenThem) {
  QtLoop loop;
  log::Capture capture;
  Log log;
  QObject sender;
  Completer<int> c;
  Task<void> waiter = await_and_note(c.future(), &log, "continuation");
  ScopedConnection conn(loop.connect(&sender, &QObject::objectNameChanged, [&](const QString& n) {
    log.push_back("signal " + n.toStdString());
    if (n == "a") c.complete(1);
    if (n == "boom") throw std::runtime_error("handler failed");
  }));
  sender.setObjectName("a");
  sender.setObjectName("boom");
  sender.setObjectName("b");
  EXPECT_TRUE(log.empty()) << "a signal reached its listener inside the emitting call";
  EXPECT_TRUE(loop.pump_until([&] { return log.size() == 4; }, 5s));
  EXPECT_EQ(log, (Log{"signal a", "continuation 1", "signal boom", "signal b"}));
  EXPECT_EQ(capture.lines(), (Log{"[LOOP] callback failed {:where \"signal\", :error \"handler failed\"}"}));

  conn.disconnect();
  sender.setObjectName("c");
  EXPECT_TRUE(settle_qt(loop));
  EXPECT_EQ(log.size(), 4u);
}

TEST_F(QtLoopTest, SignalHandlersRunUnderTheSettingsOfTheirConnection) {
  static Dynamic<int> level{0};
  QtLoop loop;
  QObject sender;
  std::vector<int> seen;
  ScopedConnection conn;
  {
    Binding bound(level, 4);
    conn = ScopedConnection(loop.connect(&sender, &QObject::objectNameChanged, [&] { seen.push_back(level()); }));
  }
  sender.setObjectName("x");
  EXPECT_TRUE(loop.pump_until([&] { return !seen.empty(); }, 5s));
  EXPECT_EQ(seen, std::vector<int>{4});
  EXPECT_EQ(level(), 0);
}

TEST_F(QtLoopTest, RealClockTimersNeverFireEarlyAndKeepTheirOrder) {
  QtLoop loop;
  Log log;
  std::vector<bool> on_time;
  const TimePoint start = loop.now();
  auto note = [&](const char* name, Duration due) {
    return [&, name, due] {
      log.push_back(name);
      on_time.push_back(loop.now() - start >= due);
    };
  };
  Timer b = loop.start_timer(30ms, note("b", 30ms));
  Timer a = loop.start_timer(10ms, note("a", 10ms));
  Timer c = loop.start_timer(30ms, note("c", 30ms));  // same deadline as b: armed later, fires later
  Timer cancelled = loop.start_timer(20ms, note("cancelled", 20ms));
  cancelled.cancel();
  EXPECT_TRUE(loop.pump_until([&] { return log.size() == 3; }, 5s));
  EXPECT_EQ(log, (Log{"a", "b", "c"}));
  EXPECT_EQ(on_time, (std::vector<bool>{true, true, true}));
}

TEST_F(QtLoopTest, FakeClockTimersFireExactlyAtTheirDeadlines) {
  QtLoop loop(QtLoop::Time::fake);
  const TimePoint start = loop.now();
  std::vector<Duration> fired_at;
  auto note = [&] { fired_at.push_back(loop.now() - start); };
  Timer a = loop.start_timer(10s, note);
  Timer b = loop.start_timer(15s, note);
  Timer p = loop.start_periodic(7s, note);
  // Qt runs, but fake time does not move.
  EXPECT_TRUE(settle_qt(loop));
  EXPECT_TRUE(fired_at.empty());
  loop.advance(15s);
  EXPECT_EQ(fired_at, (std::vector<Duration>{7s, 10s, 14s, 15s}));
}

TEST_F(QtLoopTest, FakeClockFiresTimersAlreadyDueWithoutAdvancing) {
  // A zero delay is "one turn of the loop": waiting for it must not need the test to move time.
  QtLoop loop(QtLoop::Time::fake);
  const TimePoint start = loop.now();
  Log log;
  Timer later = loop.start_timer(1ms, [&] { log.push_back("later"); });
  Task<void> turn = [](Log* log) -> Task<void> {
    co_await delay(Duration{0});
    log->push_back("turn");
  }(&log);
  EXPECT_TRUE(loop.pump_until([&] { return turn.is_ready(); }, 5s));
  EXPECT_TRUE(settle_qt(loop));
  EXPECT_EQ(log, (Log{"turn"}));
  EXPECT_EQ(loop.now(), start);
  loop.advance(1ms);
  EXPECT_EQ(log, (Log{"turn", "later"}));
}

TEST_F(QtLoopTest, FakeClockRandomWorkloadMatchesTheModel) {
  for (std::uint32_t seed = 1; seed <= 10; ++seed) {
    QtLoop loop(QtLoop::Time::fake);
    testing::check_random_timers(loop, seed, [&](Duration d) { loop.advance(d); });
    if (HasFatalFailure()) return;
  }
}

TEST_F(QtLoopTest, FakeClockWaitsForRealWorkThenAdvances) {
  // The shape of a loopback test: real I/O (here a worker thread) on fake time.
  QtLoop loop(QtLoop::Time::fake);
  Log log;
  Completer<int> reply;
  Task<void> waiter = await_and_note(reply.future(), &log, "reply");
  Timer timeout = loop.start_timer(10s, [&] { log.push_back("timeout"); });
  Poster poster = loop.poster();
  std::thread worker([poster, &reply] { poster.post([&reply] { reply.complete(200); }); });
  EXPECT_TRUE(loop.pump_until([&] { return waiter.is_ready(); }, 5s));
  worker.join();
  EXPECT_EQ(log, (Log{"reply 200"}));
  timeout.cancel();
  loop.advance(10s);
  EXPECT_EQ(log, (Log{"reply 200"}));
}

TEST_F(QtLoopTest, ContinuationQueuedBeforeATimerRunsBeforeIt) {
  QtLoop loop(QtLoop::Time::fake);
  Log log;
  Completer<int> c;
  Task<void> waiter = await_and_note(c.future(), &log, "continuation");
  Timer timer = loop.start_timer(1s, [&] { log.push_back("timer"); });
  Timer completer = loop.start_timer(1s - 1us, [&] { c.complete(3); });
  loop.advance(1s);
  EXPECT_EQ(log, (Log{"continuation 3", "timer"}));
}

// A caller held up past the cap before the pump first looks (a starved machine) still gets what
// was queued before the pump began: the cap bounds the wait for more, not the first look. A pump
// that gave up there left its caller's posted marker to run later, into a frame long gone.
TEST_F(QtLoopTest, APumpWhoseCapRanOutBeforeItsFirstLookStillDeliversWhatWasQueued) {
  struct Case {
    const char* what;
    std::function<void(QtLoop&, QObject&, std::shared_ptr<bool>)> queue;
  };
  const std::vector<Case> cases = {
      {"posted work", [](QtLoop& loop, QObject&, std::shared_ptr<bool> seen) { loop.post([seen] { *seen = true; }); }},
      {"a queued signal",
       [](QtLoop& loop, QObject& sender, std::shared_ptr<bool> seen) {
         loop.connect(&sender, &QObject::objectNameChanged, [seen] { *seen = true; });
         sender.setObjectName("changed");
       }},
      {"a microtask queued outside a callback",
       [](QtLoop& loop, QObject&, std::shared_ptr<bool> seen) { loop.schedule([seen] { *seen = true; }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QtLoop loop(QtLoop::Time::fake);
    QObject sender;
    auto seen = std::make_shared<bool>(false);
    c.queue(loop, sender, seen);
    ASSERT_FALSE(*seen);
    EXPECT_TRUE(loop.pump_until([&] { return *seen; }, 0ms));
  }
}

TEST_F(QtLoopTest, PumpingFromInsideACallbackIsRefused) {
  QtLoop loop;
  log::Capture capture;
  bool ran = false;
  loop.post([&] {
    ran = true;
    loop.pump_until([] { return true; }, 1s);
  });
  EXPECT_TRUE(loop.pump_until([&] { return ran; }, 5s));
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("cannot run inside a loop callback"), std::string::npos);
  EXPECT_THROW(loop.advance(1s), Error) << "advance needs fake time";
}

}  // namespace qt_loop_test
}  // namespace zorva::async
