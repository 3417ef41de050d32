// Spans inhibit_process_activity_source, logind_audio_lifecycle_source and logind_inhibit.
// Sleep/wake and process activity against fake logind and portal objects on
// a private dbus-daemon.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <memory>

#include "fake_bus.h"
#include "host/inhibit_process_activity_source.h"
#include "host/logind_audio_lifecycle_source.h"
#include "test_loop_port.h"

namespace zorva::host {
namespace sleep_wake_test {

using testing::FakeLogind;
using testing::FakePortal;
using testing::PrivateBus;
using testing::TestLoopPort;

// Drives the two sources over real D-Bus messages and checks what the fakes recorded. A test puts
// the fakes on connections of their own and gives the sources others, so a request, its reply and
// a signal are sure to have been handled only after pump() has turned both the Qt events and the
// TestLoopPort queue. Each wait therefore names the state it needs, and the expectations follow
// it. A recorded call is the method name and its arguments joined by spaces, here Inhibit, what,
// who, why and the mode.
const std::string kDelayInhibit = "Inhibit sleep Zorva Zorva pauses session audio before the system sleeps delay";

class BusTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (QCoreApplication::instance() == nullptr) {
      // QCoreApplication keeps references to argc and argv, so both must live as long as the
      // application, which stays up for the rest of the process.
      static int argc = 1;
      static char name[] = "sleep_wake_test";
      static char* argv[] = {name, nullptr};
      new QCoreApplication(argc, argv);
    }
  }

  // A fatal failure here makes gtest skip the test body, so no test runs without a bus.
  void SetUp() override { ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start"; }

  // Fails after ten seconds of real time. Passing an idle function also shortens each wait on the
  // queue from 50 to 5 ms, so Qt's events are looked at often enough.
  bool pump(const std::function<bool()>& done) {
    return loop.pumpUntil(done, std::chrono::seconds(10), [] {
      QCoreApplication::processEvents();
      // As the event loop would: the reply watchers go, and with them their
      // copies of the descriptors.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    });
  }

  // A call from `client` to logind and its reply: a signal logind sent
  // before it reaches `client` first, and has been handled when this returns.
  void roundTrip(QDBusConnection client) {
    // D-Bus keeps the order of messages from one sender to one receiver, so `client` must be the
    // connection the source under test listens on.
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("shutdown") << QStringLiteral("test") << QStringLiteral("sync") << QStringLiteral("delay");
    QDBusPendingCall pending = client.asyncCall(call);
    ASSERT_TRUE(pump([&] { return pending.isFinished(); }));
    // The signal's handler may post work to the loop, so Qt's events go first and the queue after
    // them.
    QCoreApplication::processEvents();
    loop.runPosted();
  }

  // gtest builds a new fixture for each test, so bus and queue are never shared, and both outlive
  // the sources and fakes local to a test body.
  PrivateBus bus;
  TestLoopPort loop;
  // Connection names are process-wide: a name used again would return the
  // connection to an earlier test's bus.
  QDBusConnection connect(const char* who) {
    // Counts across tests: the first two calls in a process might give logind1 and client2, and
    // the next test goes on with logind3.
    static int unique = 0;
    return bus.connect(QString::fromLatin1(who) + QString::number(++unique));
  }
};

TEST_F(BusTest, SleepAndWakeWithDelayInhibitor) {
  FakeLogind logind(connect("logind"));
  QDBusConnection client = connect("client");
  LogindAudioLifecycleSource source(loop, client);
  std::vector<std::string> events;
  source.onWillSleep = [&] {
    // The lock is still held while "suspended" goes out.
    events.push_back(std::string("will sleep, lock ") + (logind.isOpen(0) ? "held" : "released"));
  };
  source.onDidWake = [&] { events.push_back("did wake"); };

  source.start();
  // The second start() must not ask for a second lock; the call list below holds just one entry.
  source.start();
  ASSERT_TRUE(pump([&] { return source.holdsDelayInhibitor() && logind.openInhibitors() == 1; }));
  EXPECT_EQ(logind.calls(), std::vector<std::string>{kDelayInhibit});

  logind.emitPrepareForSleep(true);
  // The lock is let go only after the callback has run, and logind sees that through the closed
  // descriptor, hence the wait on both.
  ASSERT_TRUE(pump([&] { return !events.empty() && logind.openInhibitors() == 0; }));
  EXPECT_EQ(events, std::vector<std::string>{"will sleep, lock held"});
  EXPECT_FALSE(source.holdsDelayInhibitor());
  EXPECT_EQ(logind.calls().size(), 1u) << "no lock is taken while the system sleeps";

  logind.emitPrepareForSleep(false);
  ASSERT_TRUE(pump([&] { return events.size() == 2 && logind.openInhibitors() == 1; }));
  EXPECT_EQ(events.back(), "did wake");
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
  EXPECT_EQ(logind.calls(), (std::vector<std::string>{kDelayInhibit, kDelayInhibit}));
  EXPECT_FALSE(logind.isOpen(0));
  EXPECT_TRUE(logind.isOpen(1));

  source.stop();
  EXPECT_FALSE(source.holdsDelayInhibitor());
  ASSERT_TRUE(pump([&] { return logind.openInhibitors() == 0; }));
  logind.emitPrepareForSleep(true);
  // Without this the check below could pass merely because the signal had not arrived yet.
  roundTrip(client);
  EXPECT_EQ(events.size(), 2u) << "a stopped source reports nothing";
}

TEST_F(BusTest, RepeatedSignalsReportOnce) {
  FakeLogind logind(connect("logind"));
  LogindAudioLifecycleSource source(loop, connect("client"));
  int sleeps = 0, wakes = 0;
  source.onWillSleep = [&] { ++sleeps; };
  source.onDidWake = [&] { ++wakes; };
  source.start();
  ASSERT_TRUE(pump([&] { return source.holdsDelayInhibitor(); }));
  logind.emitPrepareForSleep(false);  // wake without a sleep: nothing
  logind.emitPrepareForSleep(true);
  logind.emitPrepareForSleep(true);
  logind.emitPrepareForSleep(false);
  // Of the four signals false, true, true, false, only the second and the last change the state:
  // one sleep, one wake, and one lock taken again.
  ASSERT_TRUE(pump([&] { return wakes == 1 && source.holdsDelayInhibitor(); }));
  EXPECT_EQ(sleeps, 1);
  EXPECT_EQ(logind.openInhibitors(), 1);
}

TEST_F(BusTest, SleepWhileTheLockIsRequestedDropsTheLateLock) {
  FakeLogind logind(connect("logind"));
  LogindAudioLifecycleSource source(loop, connect("client"));
  int sleeps = 0;
  source.onWillSleep = [&] { ++sleeps; };
  source.start();
  source.stop();  // the first request is no longer wanted when it is granted
  source.start();
  // Sent before any pump, so neither of the two requests has been answered when sleep is
  // announced.
  logind.emitPrepareForSleep(true);
  ASSERT_TRUE(pump([&] { return sleeps == 1 && logind.calls().size() == 2; }));
  // Calls are counted when they reach logind, while the locks close only once the replies have
  // come back, so this needs its own wait.
  ASSERT_TRUE(pump([&] { return logind.openInhibitors() == 0; }));
  EXPECT_FALSE(source.holdsDelayInhibitor());
}

TEST_F(BusTest, WithoutABusEverythingIsQuiet) {
  QDBusConnection none(QStringLiteral("zorva-test-no-such-bus"));
  ASSERT_FALSE(none.isConnected());
  LogindAudioLifecycleSource lifecycle(loop, none);
  lifecycle.start();
  EXPECT_FALSE(lifecycle.isObserving());
  lifecycle.stop();
  InhibitProcessActivitySource activity(loop, none, none);
  auto token = activity.beginActivity("Zorva session audio");
  EXPECT_EQ(activity.holder(token), "");
  activity.endActivity(token);
  // Ending the same token twice must be harmless, even when nothing was ever granted for it.
  activity.endActivity(token);
  loop.runPosted();
}

TEST_F(BusTest, ActivityFallsBackToAnIdleBlockWithoutPortal) {
  FakeLogind logind(connect("logind"));
  // The session bus is there, but no portal serves on it.
  InhibitProcessActivitySource activity(loop, connect("session"), connect("system"));
  auto token = activity.beginActivity("Zorva session audio");
  // The holder is named only once a grant is in, here after the portal request has failed and
  // logind has answered.
  ASSERT_TRUE(pump([&] { return activity.holder(token) == "logind"; }));
  EXPECT_EQ(logind.calls(), std::vector<std::string>{"Inhibit idle Zorva Zorva session audio block"});
  EXPECT_EQ(logind.openInhibitors(), 1);
  activity.endActivity(token);
  // Read with no pump in between: endActivity() must close the descriptor itself, and no reply
  // watcher may still hold a copy.
  EXPECT_EQ(logind.openInhibitors(), 0);
  EXPECT_EQ(activity.holder(token), "");
}

TEST_F(BusTest, ActivityUsesThePortalWhenThere) {
  FakeLogind logind(connect("logind"));
  FakePortal portal(connect("portal"));
  InhibitProcessActivitySource activity(loop, connect("session"), connect("system"));
  auto token = activity.beginActivity("Zorva session audio");
  ASSERT_TRUE(pump([&] { return activity.holder(token) == "portal"; }));
  activity.endActivity(token);
  ASSERT_TRUE(pump([&] { return portal.calls().size() == 2; }));
  EXPECT_EQ(portal.calls(), (std::vector<std::string>{"Inhibit 4 Zorva session audio",
                                                      "Close /org/freedesktop/portal/desktop/request/test/1"}));
  // logind is on the bus too, so an empty list shows that it is not asked once the portal grants.
  EXPECT_TRUE(logind.calls().empty());
}

TEST_F(BusTest, ActivityEndedBeforeItsGrantIsReleasedOnArrival) {
  FakeLogind logind(connect("logind"));
  FakePortal portal(connect("portal"));
  InhibitProcessActivitySource portalFirst(loop, connect("session"), connect("system"));
  // The path to close is known only from the portal's reply, so the source has to remember that
  // the activity ended and send Close when the reply comes.
  portalFirst.endActivity(portalFirst.beginActivity("Zorva session audio"));
  ASSERT_TRUE(pump([&] { return portal.calls().size() == 2; }));
  EXPECT_EQ(portal.calls()[1], "Close /org/freedesktop/portal/desktop/request/test/1");

  QDBusConnection none(QStringLiteral("zorva-test-no-session-bus"));
  InhibitProcessActivitySource logindOnly(loop, none, connect("system"));
  logindOnly.endActivity(logindOnly.beginActivity("Zorva session audio"));
  // No inhibitor is open before the grant either, so the test first waits for the request to
  // arrive and only then for the count to be zero.
  ASSERT_TRUE(pump([&] { return logind.calls().size() == 1; }));
  ASSERT_TRUE(pump([&] { return logind.openInhibitors() == 0; }));
}

}  // namespace sleep_wake_test
}  // namespace zorva::host
