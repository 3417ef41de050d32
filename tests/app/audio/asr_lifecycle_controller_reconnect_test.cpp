// The hosted reconnect in fake time: one loop per run, its interval, and how it ends.
#include <chrono>
#include <string>
#include <vector>

#include "asr_lifecycle_controller_run_fixture.h"
#include "core/error.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_reconnect_test {

using testing::CustomProvider;
using testing::error;
using testing::make_current;
using testing::RunTest;
using testing::ScriptedStream;

using std::chrono::milliseconds;

// Drives the hosted reconnect loop against a scripted speech stream, with the loop's clock
// advanced by hand so that intervals of seconds cost no real time. A test first gets a run going
// on :soniox, then hands reconnect_hosted an error, which marks the connection failure and starts
// a loop or joins the one already running. The outcome is read from the returned future, from the
// failure marks in the snapshot and from the hosted-reconnect keys in the runtime. A loop ends on
// success, when listening stops, when the session changes or on an exception; refusals alone keep
// it going.
class ReconnectTest : public RunTest {
 protected:
  // A hosted run of session-1 on :soniox that lost its connection, under the policy's overrides.
  void lost_on_soniox(const Value& policy_overrides = Value()) {
    // The policy has to be in place before the reconnect is requested. A nil argument leaves the
    // policy as it stands, which is how the default interval gets tested.
    if (!policy_overrides.is_nil()) set_policy(policy_overrides);
    start(context("soniox"_kw));
    ASSERT_EQ(snapshot().get("active-provider"_kw), "soniox"_kw);
    // The run's own start has already connected once. Clearing both records makes the counts and
    // times in the tests cover reconnect attempts only; stream.closes is left as it is.
    stream.connects.clear();
    stream.connect_times.clear();
  }
  static Value lost() { return error("asr-stream-closed", "ASR stream closed."); }
  std::int64_t ms_since(async::TimePoint from, async::TimePoint to) const {
    // The cast drops any fraction of a millisecond, so the exact comparisons below rest on
    // whole-millisecond advances.
    return std::chrono::duration_cast<milliseconds>(to - from).count();
  }
  // A cancelled loop still counts as a success: the result carries no error, and a caller has to
  // look at :cancelled? to tell it from a restored connection.
  static Value cancelled() { return Value::map({{"cancelled?"_kw, true}, {"success"_kw, true}}); }
};

TEST_F(ReconnectTest, AttemptsComeOneIntervalApart) {
  const Value refused = ScriptedStream::refusal("asr-provider-unavailable", "Refused.");
  struct Case {
    const char* name;
    Value policy;
    std::int64_t interval_ms;
  };
  // Only a number that is at least 1 once its fraction is dropped replaces the default. So 1500.9
  // gives 1500, while 0.5 becomes 0 and falls back to 5000, as do zero, negative numbers, false
  // and text.
  const std::vector<Case> cases = {
      {"default", Value(), 5000},
      {"1500", Value::map({{"reconnect-interval-ms"_kw, 1500}}), 1500},
      {"a real", Value::map({{"reconnect-interval-ms"_kw, 1500.9}}), 1500},
      {"a real below one", Value::map({{"reconnect-interval-ms"_kw, 0.5}}), 5000},
      {"0", Value::map({{"reconnect-interval-ms"_kw, 0}}), 5000},
      {"-1", Value::map({{"reconnect-interval-ms"_kw, -1}}), 5000},
      {"false", Value::map({{"reconnect-interval-ms"_kw, false}}), 5000},
      {"text", Value::map({{"reconnect-interval-ms"_kw, "1500"}}), 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh();
    lost_on_soniox(c.policy);
    // Checked before the loop exists, because the advances below are computed from the expected
    // interval and would run a loop with a far shorter one through a great many attempts.
    ASSERT_EQ(reconnect_interval_ms(), c.interval_ms) << "a wrong interval would loop without pause";
    stream.answer_all(refused);
    const async::TimePoint dropped = loop.now();
    const async::Future<Value> loop_result = reconnect_hosted(lost());
    // Stops one millisecond short of the first attempt. With 1500 the clock stands at 1499 here,
    // and the next advance of 4501 brings it to 6000, exactly the fourth attempt.
    loop.advance(milliseconds(c.interval_ms - 1));
    EXPECT_TRUE(stream.connects.empty()) << "nothing before the first interval has passed";
    loop.advance(milliseconds(3 * c.interval_ms + 1));
    ASSERT_EQ(stream.connect_times.size(), 4u);
    // Times are measured from the drop, not from the previous attempt, so a delay creeping in
    // between attempts would add up and show. With 1500 the expected values are 1500, 3000, 4500
    // and 6000.
    for (std::size_t i = 0; i < 4; ++i)
      EXPECT_EQ(ms_since(dropped, stream.connect_times[i]), static_cast<std::int64_t>(i + 1) * c.interval_ms);
    EXPECT_FALSE(loop_result.is_ready()) << "no attempt limit";
    EXPECT_EQ(snapshot().get("hosted-reconnecting?"_kw), Value(true));
    // Lifts the refusals, so the fifth attempt, one interval later, gets through and completes the
    // future.
    stream.answer_all(Value());
    loop.advance(milliseconds(c.interval_ms));
    ASSERT_TRUE(loop_result.is_ready());
    EXPECT_EQ(loop_result.get().get("success"_kw), Value(true));
  }
}

TEST_F(ReconnectTest, ASecondRequestJoinsTheRunningLoop) {
  lost_on_soniox();
  // A single scripted answer: it refuses the first attempt only, and the second one connects.
  stream.answer(ScriptedStream::refusal("asr-provider-unavailable", "Refused."));
  log::Capture capture;
  const async::Future<Value> first = reconnect_hosted(lost());
  const async::Future<Value> second = reconnect_hosted(error("other", "Another failure."));
  // Two default intervals of 5000 ms: the refused attempt falls at 5000 and the successful one at
  // 10000.
  loop.advance(milliseconds(10000));
  ASSERT_TRUE(first.is_ready());
  ASSERT_TRUE(second.is_ready());
  // Identity, not equality: both callers must receive the very same result value, which two
  // separate loops could not give them.
  EXPECT_TRUE(second.get().identical(first.get()));
  EXPECT_EQ(first.get().get("success"_kw), Value(true)) << edn::print(first.get());
  EXPECT_EQ(stream.connects.size(), 2u) << "one loop: a refusal, then the connection is back";
  const auto retries = capture.lines_starting("[ASR] Retrying speech connection.");
  ASSERT_EQ(retries.size(), 2u);
  // The second attempt reports the reopen's own error.
  EXPECT_NE(retries[1].find(":reason \"Refused.\""), std::string::npos) << retries[1];
  EXPECT_EQ(capture.lines_starting("[ASR] Speech connection restored."),
            std::vector<std::string>({"[ASR] Speech connection restored. {:provider :soniox}"}));
  const Value s = snapshot();
  EXPECT_EQ(s.get("hosted-reconnecting?"_kw), Value(false));
  EXPECT_TRUE(s.get("connection-failure"_kw).is_nil());
  // Both keys must be gone after success. A leftover future would make a finished loop look like
  // the running one.
  EXPECT_FALSE(runtime().contains("hosted-reconnect-future"_kw));
  EXPECT_FALSE(runtime().contains("hosted-reconnect-session-id"_kw));
  // The reopened run asked for the recovery provider and keeps the reopen's options.
  EXPECT_EQ(run_context().get("recover-without-soniox-fallback?"_kw), Value(true));
  // One teardown per attempt: the refused reopen and the successful one have each closed the
  // stream once.
  EXPECT_EQ(stream.closes.size(), 2u);
}

TEST_F(ReconnectTest, StoppingListeningEndsTheLoop) {
  {
    SCOPED_TRACE("during the wait");
    lost_on_soniox();
    log::Capture capture;
    const async::Future<Value> result = reconnect_hosted(lost());
    EXPECT_EQ(snapshot().get("connection-failure"_kw), "backend"_kw);
    // The stop falls inside the wait, at 2000 of 5000 ms. The second advance completes the
    // interval, by which time the loop has to have ended without connecting.
    loop.advance(milliseconds(2000));
    listening = false;
    loop.advance(milliseconds(3000));
    ASSERT_TRUE(result.is_ready());
    EXPECT_EQ(result.get(), cancelled());
    // A stop noticed after the wait ends the loop silently. The log line belongs to the check made
    // ahead of an attempt, which the next block covers.
    EXPECT_TRUE(capture.lines_starting("[ASR] Reconnect cancelled").empty());
    EXPECT_EQ(snapshot().get("connection-failure"_kw), "backend"_kw) << "the mark stays";
    EXPECT_EQ(snapshot().get("hosted-reconnecting?"_kw), Value(false));
    EXPECT_TRUE(stream.connects.empty());
  }
  {
    SCOPED_TRACE("before the attempt");
    fresh();
    lost_on_soniox();
    // Listening is already off when the reconnect is requested, so the loop meets the stop at its
    // first check and not after a wait.
    listening = false;
    log::Capture capture;
    EXPECT_EQ(settle(reconnect_hosted(lost())), cancelled());
    // Compares the whole log, so the order counts as well: the retry is announced first, then
    // cancelled, and nothing else is written.
    EXPECT_EQ(capture.lines(),
              std::vector<std::string>(
                  {"[ASR] Retrying speech connection. {:provider :soniox, :connection-failure :backend, :reason "
                   "\"ASR stream closed.\", :fallback-reason nil}",
                   "[ASR] Reconnect cancelled because listening stopped. {:provider :soniox}"}));
  }
}

TEST_F(ReconnectTest, AnotherSessionsStartRetiresTheLoop) {
  lost_on_soniox();
  log::Capture capture;
  // This loop starts at 0 ms and is due at 5000. The new session's loop starts at 1000 and is due
  // at 6000, which leaves a stretch where the old one has woken and the new one is still waiting.
  const async::Future<Value> old_loop = reconnect_hosted(lost());
  loop.advance(milliseconds(1000));
  const Value started = start(context("soniox"_kw, {{"session-id"_kw, "session-2"}}));
  EXPECT_EQ(started.get("success"_kw), Value(true));
  // Starting the other session clears the old loop's marks at once, while that loop is still
  // waiting out its interval.
  EXPECT_EQ(snapshot().get("hosted-reconnecting?"_kw), Value(false));
  EXPECT_TRUE(snapshot().get("connection-failure"_kw).is_nil());
  EXPECT_FALSE(runtime().contains("hosted-reconnect-future"_kw));
  // The new run loses its own connection; the old loop must leave the new loop and its mark alone.
  const async::Future<Value> new_loop = reconnect_hosted(error("upstream-unavailable", "Gone."));
  // Brings the clock to 5000 ms, where the old loop wakes, sees another session and gives up.
  loop.advance(milliseconds(4000));
  ASSERT_TRUE(old_loop.is_ready());
  EXPECT_EQ(old_loop.get(), cancelled());
  EXPECT_EQ(capture.lines_starting("[ASR] Reconnect cancelled because the session changed."),
            std::vector<std::string>({"[ASR] Reconnect cancelled because the session changed. {:provider :soniox}"}));
  // The two errors were chosen with different kinds: the old loop's is :backend, the new one's
  // :speech. Reading :speech here proves that the retiring loop did not overwrite the newer mark.
  EXPECT_EQ(snapshot().get("connection-failure"_kw), "speech"_kw);
  EXPECT_EQ(snapshot().get("hosted-reconnecting?"_kw), Value(true));
  EXPECT_EQ(runtime().get("hosted-reconnect-session-id"_kw), Value("session-2"));
  EXPECT_EQ(stream.connects.size(), 1u) << "only the new run's start";
  loop.advance(milliseconds(1000));
  ASSERT_TRUE(new_loop.is_ready());
  EXPECT_EQ(new_loop.get().get("success"_kw), Value(true));
  EXPECT_EQ(get_in(stream.connects.back(), {"run-context"_kw, "session-id"_kw}), Value("session-2"));
}

TEST_F(ReconnectTest, TheRecoveryProviderFollowsTheRememberedReason) {
  struct Case {
    bool custom;
    Value remembered;
    Value requested;
  };
  // With the custom provider on, recovery goes to :custom unless the remembered reason is about
  // performance, which leads to :soniox. With it off, :soniox is the choice.
  const std::vector<Case> cases = {
      {true, Value(), "custom"_kw},
      {true, "transport"_kw, "custom"_kw},
      {true, "performance"_kw, "soniox"_kw},
      {false, Value(), "soniox"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_edn(c.remembered) + (c.custom ? ", custom on" : ", custom off"));
    fresh();
    // The switch is set after fresh() and holds until the end of this round, so the start, the
    // wait and the attempt all see the same provider order.
    CustomProvider scoped(c.custom);
    lost_on_soniox();
    // The reason is planted once the run is up and before the reconnect is requested, so it is
    // there when the attempt picks its provider.
    if (!c.remembered.is_nil())
      swap_runtime([&](const Value& rt) { return rt.assoc("asr-fallback-reason"_kw, c.remembered); });
    const async::Future<Value> result = reconnect_hosted(lost());
    loop.advance(milliseconds(5000));
    ASSERT_TRUE(result.is_ready());
    ASSERT_EQ(stream.connects.size(), 1u);
    EXPECT_EQ(get_in(stream.connects[0], {"run-context"_kw, "requested-provider"_kw}), c.requested);
    EXPECT_EQ(stream.connects[0].get("asr-provider"_kw), c.requested);
  }
}

TEST_F(ReconnectTest, TheConnectionFailureKindOfTheError) {
  struct Case {
    Value error;
    Value kind;
    Value reason;  // the service's own words, kept for the listen control
  };
  // The reason is filled only where the message is worth showing, and it is trimmed first. A blank
  // message, a plain text and nil leave it nil, and so do the two codes that describe the
  // connection itself.
  const std::vector<Case> cases = {
      {error("upstream-unavailable", "Gone."), "speech"_kw, Value()},
      {error("asr-stream-connection-failed", "Socket."), "backend"_kw, Value()},
      {error("asr-provider-unavailable", " No speech model is configured for the development backend. "), "backend"_kw,
       Value("No speech model is configured for the development backend.")},
      {error("weird", "Unclassified."), "backend"_kw, Value("Unclassified.")},
      {error("weird", "  "), "backend"_kw, Value()},
      {"a text", "backend"_kw, Value()},
      {Value(), "backend"_kw, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_edn(c.error));
    fresh();
    lost_on_soniox();
    EXPECT_EQ(connection_failure_kind(c.error), c.kind);
    // The clock is not advanced, so these marks must be set by the request itself, before the
    // first interval. The returned future is not needed.
    reconnect_hosted(c.error);
    EXPECT_EQ(snapshot().get("connection-failure"_kw), c.kind);
    EXPECT_EQ(snapshot().get("connection-failure-reason"_kw), c.reason);
  }
}

TEST_F(ReconnectTest, ARequestForASupersededRunChangesNothing) {
  lost_on_soniox();
  // Makes the run report itself as no longer current, which the controller asks through the
  // function in the run context.
  swap_runtime([](const Value& rt) {
    return rt.assoc(
        "run-context"_kw,
        rt.get("run-context"_kw).assoc("run-current?"_kw, make_fn("run-current?", [](std::span<const Value>) {
                                         return Value(false);
                                       })));
  });
  const Value before = snapshot();
  EXPECT_EQ(settle(reconnect_hosted(lost())), cancelled());
  // The same snapshot object, not merely an equal one: a superseded request must not even write
  // back unchanged values.
  EXPECT_TRUE(snapshot().identical(before));
  EXPECT_FALSE(runtime().contains("hosted-reconnect-future"_kw));
}

TEST_F(ReconnectTest, AnExceptionEndsTheLoopAndReleasesItsKeys) {
  lost_on_soniox();
  const async::Future<Value> result = reconnect_hosted(lost());
  // Put in place after the loop has begun, so the exception comes from a later step of a running
  // loop and not from the request.
  swap_runtime([](const Value& rt) {
    return rt.assoc(
        "run-context"_kw,
        rt.get("run-context"_kw).assoc("listening?"_kw, make_fn("listening?", [](std::span<const Value>) -> Value {
                                         throw Error("Listening state unreadable.");
                                       })));
  });
  loop.advance(milliseconds(5000));
  ASSERT_TRUE(result.is_ready());
  // The future completes with a failure value instead of rethrowing, and the exception's text
  // becomes the message.
  EXPECT_EQ(result.get(), Value::map({{"success"_kw, false},
                                      {"error"_kw, Value::map({{"code"_kw, "asr-hosted-reconnect-failed"_kw},
                                                               {"message"_kw, "Listening state unreadable."}})}}));
  EXPECT_FALSE(runtime().contains("hosted-reconnect-future"_kw));
  EXPECT_EQ(snapshot().get("hosted-reconnecting?"_kw), Value(false));
  EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).is_nil());
}

}  // namespace asr_lifecycle_controller_reconnect_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
