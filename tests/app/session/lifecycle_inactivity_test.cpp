// Spans lifecycle.cpp and app/action/session_inactivity.cpp.
// The backend's inactivity close as the lifecycle handles it: the notifier asked and waited for at
// most two seconds, listening stopped, then the notice; its dismissal; and a failed stop, which
// leaves no notice and reaches the session stream's message handling.
#include <exception>
#include <string>
#include <utility>

#include "app/action/session_inactivity.h"
#include "core/error.h"
#include "core/log.h"
#include "lifecycle_fixture.h"

namespace zorva::app::session {
namespace lifecycle_inactivity_test {

namespace inactivity = action::session_inactivity;

// Plays the backend closing a hosted session for inactivity and follows the lifecycle through its
// steps. Each test pushes the close, waits for the stop request on the listening fake, then
// completes or fails that request and looks at the notice in the store. Stops are counted over the
// whole test, so a second close waits for stop 2 and completes the pending entry at index 1.
class InactivityTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    session_ = backend().sessions().host_session(user_);
    connect_stream(user_);
    // The close names this session, so the tests wait until the store shows it as current.
    pump_until([&] { return ui("ui/current-session-id") == Value(session_); });
  }

  void close_for_inactivity() { backend().sessions().push_inactivity_closed(session_); }
  // Counts all recorded listening calls, which equals the number of stops while no other call is
  // recorded; until_stop checks the latest one.
  std::size_t stops() { return listening_->calls.size(); }
  void until_stop(std::size_t n) {
    pump_until([&] { return stops() >= n; });
    ASSERT_EQ(listening_->calls.back(), "stop-listening-for-control");
  }
  static Value notice() { return ui("ui/session-inactivity-notice"); }
  // Takes an index from zero, while until_stop takes a count: after until_stop(1) the request to
  // complete is number 0.
  void stop_succeeds(std::size_t n) {
    listening_->pending.at(n).complete(Value::map({{"success"_kw, true}}));
    pump_until([] { return !notice().is_nil(); });
  }

  std::string session_;
  std::vector<std::pair<std::string, std::string>> told_;
};

TEST_F(InactivityTest, ACloseAsksTheNotifierAwaitsTheStopAndThenSetsTheNotice) {
  SlotScope<inactivity::InactivityNotifier> notifier(inactivity::inactivity_notifier_slot(),
                                                     [this](std::string title, std::string body) {
                                                       told_.emplace_back(std::move(title), std::move(body));
                                                       // An answer of false is still an answer, so the stop
                                                       // follows without waiting for the two seconds.
                                                       return async::Future<bool>::ready(false);
                                                     });
  close_for_inactivity();
  until_stop(1);
  EXPECT_EQ(
      told_,
      (std::vector<std::pair<std::string, std::string>>{
          {"Zorva stopped listening", "The session closed after 10 minutes with no activity and no audio playing."}}));
  // Runs whatever is ready while the stop is still pending, so a notice set too early would show
  // here.
  settle();
  EXPECT_TRUE(notice().is_nil()) << "set only once listening has stopped";
  stop_succeeds(0);
  EXPECT_EQ(notice(), Value("Zorva stopped listening. The session closed after 10 minutes with no activity and no "
                            "audio playing. Tap Listen to start again."));
}

TEST_F(InactivityTest, TheNotifierIsWaitedForAtMostTwoSecondsAndItsFailuresAreIgnored) {
  // The completers and timers are kept outside the cases so that they stay alive while the
  // lifecycle waits for an answer.
  std::vector<async::Completer<bool>> unanswered;
  std::vector<async::Timer> answers;
  struct Case {
    const char* name;
    std::function<async::Future<bool>()> answer;
    std::int64_t delay_ms;  // from the question to the stop
  };
  const std::vector<Case> cases = {
      {"the desktop's: false at once", [] { return async::Future<bool>::ready(false); }, 0},
      {"told the user", [] { return async::Future<bool>::ready(true); }, 0},
      {"failed", [] { return async::Future<bool>::failed(std::make_exception_ptr(Error("no notifier"))); }, 0},
      {"threw", []() -> async::Future<bool> { throw Error("no notifier"); }, 0},
      {"answers after one second",
       [&] {
         async::Completer<bool> later;
         answers.push_back(async::Timer::once(milliseconds(1000), [later]() mutable { later.complete(true); }));
         return later.future();
       },
       1000},
      {"never answers",
       [&] {
         unanswered.emplace_back();
         return unanswered.back().future();
       },
       2000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::size_t asked = 0;
    SlotScope<inactivity::InactivityNotifier> notifier(inactivity::inactivity_notifier_slot(),
                                                       [&](std::string, std::string) {
                                                         ++asked;
                                                         return c.answer();
                                                       });
    const std::size_t before = stops();
    close_for_inactivity();
    // The clock must not move before the notifier has been asked, since the delay is measured from
    // the question.
    pump_until([&] { return asked == 1; });
    if (c.delay_ms > 0) {
      // Stops one millisecond short of the deadline. For the notifier that does not answer, 1999
      // ms pass with no stop, and the next millisecond brings it.
      advance(milliseconds(c.delay_ms - 1));
      EXPECT_EQ(stops(), before);
      loop().advance(milliseconds(1));
    }
    until_stop(before + 1);
    // The number of stops before this close is also the index of its own pending request.
    stop_succeeds(before);
    // Without this the next case would find the old notice, and stop_succeeds would return before
    // the new one was set.
    inactivity::dismiss_notice();
  }
}

TEST_F(InactivityTest, DismissingClearsTheNoticeAndASecondCloseSetsItAgain) {
  close_for_inactivity();
  until_stop(1);
  stop_succeeds(0);
  // Dismissing leaves nothing behind that would suppress the notice of a later close, as the
  // second round shows.
  inactivity::dismiss_notice();
  EXPECT_TRUE(notice().is_nil());
  close_for_inactivity();
  until_stop(2);
  stop_succeeds(1);
  EXPECT_EQ(notice(), Value(inactivity::kNoticeText));
}

// A stop that fails ends the handling before the notice; the failure is logged by the session
// stream, and the next message is handled as usual.
TEST_F(InactivityTest, AFailedStopLeavesNoNoticeAndIsLoggedByTheStream) {
  // Capturing has to begin before the failure, as the log line is the sign that the stream has
  // dealt with it.
  log::Capture capture;
  close_for_inactivity();
  until_stop(1);
  listening_->pending.at(0).complete_error(std::make_exception_ptr(Error("The listening transition failed.")));
  pump_until([&] { return !capture.lines_starting("[SESSION] session message failed").empty(); });
  EXPECT_EQ(capture.lines_starting("[SESSION] session message failed"),
            std::vector<std::string>{"[SESSION] session message failed {:cause \"The listening transition failed.\"}"});
  // Lets the rest of the message handling finish, so that a notice set after the failure would be
  // seen.
  settle_inbox();
  EXPECT_TRUE(notice().is_nil());

  // The failed message must not block the stream: a second close is handled in full and uses the
  // pending entry at index 1.
  close_for_inactivity();
  until_stop(2);
  stop_succeeds(1);
  EXPECT_EQ(notice(), Value(inactivity::kNoticeText));
}

}  // namespace lifecycle_inactivity_test
}  // namespace zorva::app::session
