// The microphone-permission gate over scripted neighbours in fake time: a refused start shows the
// gate and polls once a second; one grant starts listening once; a user start or stop ends the
// poll; the foreground recheck only clears the gate.
#include <chrono>

#include "recording_fixture.h"

namespace zorva::app::action::recording::testing {
namespace recording_permission_test {

using namespace std::chrono_literals;
namespace tx = app::state::transactions;

// Drives starts, permission questions and fake time by hand, then counts starts and questions to
// see who acted. A test usually enters through refused_start, which raises the gate text and sets
// the poll going with its first question already asked. It then scripts or holds the next answers
// and advances the clock by whole poll intervals. The counts run on from the refused start, so one
// later successful start reads as 2, not 1.
Value denied() {
  return edn::read(
      "{:success false :error {:code :microphone-permission-denied :message \"Microphone permission was "
      "denied.\"}}");
}

class PermissionGate : public ListeningTest {
 protected:
  // A start whose microphone is refused; the gate is up and the poll asked once.
  Value refused_start() {
    microphone_answer = denied();
    permission.answer(false);
    const Value result = settle(start_listening("session-1"));
    // Only this one start is refused. Success is put back before any time passes, so that a later
    // start by the poll or the user can go through.
    microphone_answer = edn::read("{:success true}");
    return result;
  }
};

TEST_F(PermissionGate, ARefusedStartShowsTheGateAndAGrantStartsListeningOnce) {
  const Value result = refused_start();
  EXPECT_EQ(result, denied());
  EXPECT_EQ(ui("ui/listening-error-message"), Value(kMicrophonePermissionMessage));
  EXPECT_EQ(ui("ui/listening?"), Value(false));
  EXPECT_EQ(permission.calls, 1);
  EXPECT_TRUE(reported_codes().empty()) << "the gate, not the status line, shows a refusal";

  // This queues a single refusal. The question after it finds nothing queued and is granted, which
  // the second advance relies on.
  permission.answer(false);
  loop.advance(kPermissionPollInterval);
  EXPECT_EQ(permission.calls, 2);
  EXPECT_EQ(count("microphone-start"), 1);

  loop.advance(kPermissionPollInterval);  // granted now
  EXPECT_EQ(permission.calls, 3);
  EXPECT_EQ(count("microphone-start"), 2);
  EXPECT_TRUE(microphone_active);
  EXPECT_EQ(ui("ui/listening-error-message"), Value()) << "the start clears the gate";
  loop.advance(10 * kPermissionPollInterval);
  EXPECT_EQ(permission.calls, 3) << "the poll ended with the start";
  EXPECT_EQ(count("microphone-start"), 2);
}

TEST_F(PermissionGate, AUserStartDuringThePollEndsIt) {
  refused_start();
  permission.hold();
  loop.advance(kPermissionPollInterval);
  ASSERT_EQ(permission.pending.size(), 1u);

  EXPECT_EQ(settle(start_listening("session-1")).get("success"_kw), Value(true));
  EXPECT_EQ(count("microphone-start"), 2);
  // The question was asked before the user's start and is answered after it, the order in which a
  // poll that trusted the grant alone would start a second capture.
  permission.pending.front().complete(true);
  loop.advance(5 * kPermissionPollInterval);
  EXPECT_EQ(count("microphone-start"), 2) << "the grant finds the poll's flag cleared by the start";
  EXPECT_EQ(permission.calls, 2);
}

// Overlapping polls ask at the same tick, so the questions go 1, 2, then 4, while the starts go 1
// and 2 for the refusals and 3 for the single claim. If both polls acted on the grant, the starts
// would reach 4.
TEST_F(PermissionGate, TwoRefusalsAndOneGrantStartListeningOnce) {
  refused_start();
  // A second refusal while the first poll sleeps: its poll finds one running and adds none.
  const Value second = refused_start();
  EXPECT_EQ(second, denied());
  EXPECT_EQ(permission.calls, 2) << "the stop of the second refusal cleared the flag, so a new poll asked";
  // Both polls wake together and ask; both hear the grant, and only one claims it.
  permission.hold();
  permission.hold();
  loop.advance(kPermissionPollInterval);
  ASSERT_EQ(permission.pending.size(), 2u);
  for (async::Completer<bool>& asked : permission.pending) asked.complete(true);
  loop.run_until_idle();
  EXPECT_EQ(count("microphone-start"), 3);
  loop.advance(5 * kPermissionPollInterval);
  EXPECT_EQ(permission.calls, 4);
  EXPECT_EQ(count("microphone-start"), 3);
  EXPECT_TRUE(microphone_active);
}

TEST_F(PermissionGate, APollWhoseQuestionFailsClearsItsFlagAndStops) {
  refused_start();
  Neighbours failing = scripted();
  failing.is_microphone_permission_granted = [this] {
    log.push_back("permission");
    return async::Future<bool>::failed(std::make_exception_ptr(Error("The sound server went away.")));
  };
  // Swapping the slot after refused_start leaves the first question to the fixture's script, so
  // only the question asked on the timer fails.
  SlotScope<Neighbours> scope(neighbours_slot(), failing);
  loop.advance(kPermissionPollInterval);
  EXPECT_FALSE(detail::cells().resume_after_microphone_permission);
  EXPECT_TRUE(is_idle_permission_gate());
  const int asked = count("permission");
  loop.advance(5 * kPermissionPollInterval);
  EXPECT_EQ(count("permission"), asked);
  EXPECT_EQ(count("microphone-start"), 1);
}

TEST_F(PermissionGate, TheForegroundRecheckClearsAnIdleGateWithoutStarting) {
  refused_start();
  permission.answer_all(false);
  settle(stop_listening());  // the stop leaves the gate shown but ends the poll
  ASSERT_TRUE(is_idle_permission_gate());
  loop.advance(3 * kPermissionPollInterval);
  // Taken after the idle intervals, so the later sums count only the rechecks: one refused, one
  // granted, and none once the gate is gone.
  const int asked = permission.calls;

  settle(recheck_microphone_permission());
  EXPECT_EQ(permission.calls, asked + 1);
  EXPECT_EQ(ui("ui/listening-error-message"), Value(kMicrophonePermissionMessage)) << "still refused";

  permission.answer_all(true);
  settle(recheck_microphone_permission());
  EXPECT_EQ(ui("ui/listening-error-message"), Value());
  EXPECT_EQ(count("microphone-start"), 1);

  settle(recheck_microphone_permission());
  EXPECT_EQ(permission.calls, asked + 2) << "no gate, no question";
}

TEST_F(PermissionGate, ARunningCaptureThatLosesItsPermissionHandsOverToTheGate) {
  listen();
  permission.answer(false);
  // The error arrives through the callback given to the latest microphone start, with its code as
  // a string where denied() has a keyword. The report is checked before the loop runs, so it must
  // be made within the callback.
  call_fn(microphone_options.back().get("on-error"_kw),
          {edn::read("{:code \"microphone-permission-denied\" :message \"Access was revoked.\"}")});
  EXPECT_EQ(reported_codes(), std::vector<Value>{"microphone-stream-failed"_kw});
  loop.run_until_idle();
  EXPECT_EQ(count("microphone-stop"), 1);
  EXPECT_EQ(ui("ui/listening-error-message"), Value(kMicrophonePermissionMessage));
  loop.advance(kPermissionPollInterval);
  // One start is from listen and one from the poll: the queued refusal used up the first question,
  // and the next was granted.
  EXPECT_EQ(count("microphone-start"), 2);
}

// Both conditions must hold: the message equals the gate text and the status is not :active. A nil
// status counts as not active.
TEST(PermissionRequired, OnlyTheGateTextWhileNotActive) {
  const Value gate(kMicrophonePermissionMessage);
  EXPECT_TRUE(is_microphone_permission_required(gate, "off"_kw));
  EXPECT_TRUE(is_microphone_permission_required(gate, Value()));
  EXPECT_FALSE(is_microphone_permission_required(gate, "active"_kw));
  EXPECT_FALSE(is_microphone_permission_required("Something else.", "off"_kw));
  EXPECT_FALSE(is_microphone_permission_required(Value(), "off"_kw));
}

}  // namespace recording_permission_test
}  // namespace zorva::app::action::recording::testing
