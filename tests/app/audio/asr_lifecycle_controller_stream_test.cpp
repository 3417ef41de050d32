// The speech stream's reports and the failure of a run: which recovery each report starts.
#include <string>
#include <vector>

#include "asr_lifecycle_controller_fixture.h"
#include "core/error.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_stream_test {

using testing::ControllerTest;
using testing::error;
using testing::event;
using testing::make_current;
using testing::snapshot_with;

// The value is captured by copy, so the answer is settled when the function is made:
// context(false) gives a `listening?` that answers false however often it is called and with
// whatever arguments.
Value fn_answering(Value v) {
  return make_fn("answer", [v](std::span<const Value>) { return v; });
}

// The tests keep one order: run_in sets the snapshot, context the runtime, then a report goes to
// handle_stream_event and outcome() reads what it left behind. The tables call
// detail::reset_for_testing() before each row, because a reconnect slot left by one row would be
// read as the outcome of the next.
class StreamEventTest : public ControllerTest {
 protected:
  // Run 5 in the phase, with the provider active (nil for none) on transport generation 2.
  static void run_in(const char* phase, Value provider) {
    make_current(snapshot_with(
        {{"phase"_kw, Value::keyword(phase)},
         {"run-id"_kw, "asr-run-5-100"},
         {"generation"_kw, 5},
         {"active-provider"_kw, provider},
         {"transport"_kw, Value::map({{"generation"_kw, 2}, {"authenticated?"_kw, true}, {"phase"_kw, "ready"_kw}})}}));
  }
  static void context(bool listening, bool current = true, Value session = "session-1") {
    swap_runtime([&](const Value& rt) {
      return rt.assoc("run-context"_kw, Value::map({{"listening?"_kw, fn_answering(listening)},
                                                    {"run-current?"_kw, fn_answering(current)},
                                                    {"session-id"_kw, session}}));
    });
  }
  // What the report started: :reconnect, :switch, :fail (the run failed) or :none. A started
  // reconnect holds its loop slot and a started switch the reset barrier until the loop runs.
  static Value outcome() {
    const bool reconnect = !runtime().get("hosted-reconnect-future"_kw).is_nil();
    const bool reset = !runtime().get("provider-reset-barrier"_kw).is_nil();
    const bool failed = snapshot().get("phase"_kw) == "failed"_kw;
    // The bools add up as 0 or 1, so a reconnect together with a failed run gives 2. No table
    // expects `several`, so a report that starts two recoveries fails its row instead of being
    // hidden by the order of the checks below.
    if (reconnect + reset + failed > 1) return "several"_kw;
    if (reconnect) return "reconnect"_kw;
    if (reset) return "switch"_kw;
    if (failed) return "fail"_kw;
    return "none"_kw;
  }
};

TEST_F(StreamEventTest, AReportOfAnOlderTransportChangesNothing) {
  run_in("preparing", Value());
  context(true);
  // Kept to compare by identity: a handler that wrote back an equal snapshot would pass an
  // equality check, but not this one.
  const Value before = snapshot();
  const Value ready = event("ready", {{"transport-generation"_kw, 1}, {"asr-provider"_kw, "soniox"_kw}});
  EXPECT_TRUE(handle_stream_event(ready).identical(ready));
  EXPECT_TRUE(snapshot().identical(before));

  // Without a recorded transport generation any report passes.
  make_current(snapshot_with({{"phase"_kw, "preparing"_kw}, {"run-id"_kw, "asr-run-5-100"}, {"generation"_kw, 5}}));
  // Generation 1 was turned away above while the run recorded 2. Here the snapshot is given no
  // `transport`, so there is nothing to compare the number with.
  const Value authenticated = event("authenticated", {{"transport-generation"_kw, 1}});
  EXPECT_EQ(handle_stream_event(authenticated), authenticated);
  EXPECT_EQ(snapshot().get("transport"_kw).get("authenticated?"_kw), Value(true));
}

TEST_F(StreamEventTest, ReadyActivatesAHostedProviderWhilePreparingOrActive) {
  struct Case {
    const char* phase;
    Value provider;
    bool activates;
  };
  // Two conditions must hold together: the phase is preparing or active, and the provider is a
  // hosted one, here soniox or custom. Each false row breaks just one of them: `stopping` the
  // phase, `local` and nil the provider.
  const std::vector<Case> cases = {
      {"preparing", "soniox"_kw, true}, {"active", "custom"_kw, true}, {"stopping", "soniox"_kw, false},
      {"preparing", "local"_kw, false}, {"preparing", Value(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.phase) + " " + to_edn(c.provider));
    detail::reset_for_testing();
    run_in(c.phase, Value());
    context(true);
    handle_stream_event(event(
        "ready", {{"transport-generation"_kw, 2}, {"asr-provider"_kw, c.provider}, {"provider-generation"_kw, 9}}));
    const Value s = snapshot();
    // The transport is recorded as ready in every row, even where nothing is activated. The
    // provider and its generation move together: for soniox while stopping, both stay nil.
    EXPECT_EQ(s.get("transport-phase"_kw), "ready"_kw);
    EXPECT_EQ(s.get("active-provider"_kw), c.activates ? c.provider : Value());
    EXPECT_EQ(s.get("provider-generation"_kw), c.activates ? Value(9) : Value());
  }
}

TEST_F(StreamEventTest, AnUnexpectedCloseChoosesItsRecovery) {
  struct Case {
    const char* name;
    const char* phase;
    Value provider;
    Value reason;
    bool recoverable;
    bool listening;
    bool current;
    Value outcome;
  };
  // An expected reason, a superseded run or a run still preparing starts nothing, even if the
  // close is not recoverable. A run that is not listening fails although custom could reconnect.
  // Otherwise the provider decides: a recoverable close reconnects custom and soniox, an
  // unrecoverable one switches custom but fails soniox, and local fails even when the close is
  // recoverable.
  const std::vector<Case> cases = {
      {"custom, recoverable", "active", "custom"_kw, Value(), true, true, true, "reconnect"_kw},
      {"custom, not recoverable", "active", "custom"_kw, Value(), false, true, true, "switch"_kw},
      {"soniox, recoverable", "active", "soniox"_kw, Value(), true, true, true, "reconnect"_kw},
      {"soniox, not recoverable", "active", "soniox"_kw, Value(), false, true, true, "fail"_kw},
      {"local", "active", "local"_kw, Value(), true, true, true, "fail"_kw},
      {"not listening", "active", "custom"_kw, Value(), true, false, true, "fail"_kw},
      {"superseded", "active", "custom"_kw, Value(), true, true, false, "none"_kw},
      {"expected reason", "active", "custom"_kw, "listening-stopped"_kw, false, true, true, "none"_kw},
      {"performance reset", "active", "soniox"_kw, "performance-reset"_kw, true, true, true, "none"_kw},
      {"while preparing", "preparing", "custom"_kw, Value(), false, true, true, "none"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::reset_for_testing();
    run_in(c.phase, c.provider);
    context(c.listening, c.current);
    log::Capture capture;
    handle_stream_event(
        event("closed", {{"transport-generation"_kw, 2}, {"reason"_kw, c.reason}, {"recoverable?"_kw, c.recoverable}}));
    EXPECT_EQ(outcome(), c.outcome);
    // A failed run drops its transport; otherwise the close is recorded.
    EXPECT_EQ(snapshot().get("transport-phase"_kw), c.outcome == "fail"_kw ? "disconnected"_kw : "closed"_kw);
    // The close itself is recorded in the snapshot alone, never logged; only a recovery logs.
    if (c.outcome == "fail"_kw || c.outcome == "none"_kw) {
      EXPECT_TRUE(capture.lines().empty());
    }
  }
}

TEST_F(StreamEventTest, ACloseWithoutAnErrorCarriesTheFixedOne) {
  const Value closed = error("asr-stream-closed", "ASR stream closed unexpectedly.");
  {
    // The switch away from :custom carries the error on to the :soniox start.
    detail::custom_provider_switch() = true;
    run_in("active", "custom"_kw);
    context(true);
    // The report has neither `error` nor `recoverable?`. The missing flag reads as not
    // recoverable, which is why custom switches here and soniox fails below, as in the table of
    // closes.
    handle_stream_event(event("closed", {{"transport-generation"_kw, 2}}));
    loop.run_until_idle();
    EXPECT_EQ(run_context().get("asr-fallback-message"_kw),
              Value("asr-stream-closed: ASR stream closed unexpectedly."));
    EXPECT_EQ(run_context().get("asr-fallback-reason"_kw), "transport"_kw);
  }

  detail::reset_for_testing();
  run_in("active", "soniox"_kw);
  context(true);
  handle_stream_event(event("closed", {{"transport-generation"_kw, 2}}));
  const Value s = snapshot();
  EXPECT_EQ(s.get("phase"_kw), "failed"_kw);
  EXPECT_EQ(s.get("error"_kw), closed);
}

TEST_F(StreamEventTest, AFailureChoosesItsRecovery) {
  struct Case {
    const char* name;
    Value provider;
    bool recoverable;
    bool terminal;
    bool listening;
    Value outcome;
  };
  // Local switches here, though a close fails it, and a run with no provider yet reconnects even
  // when the failure is not recoverable. `terminal?` outweighs `recoverable?`: in the terminal
  // rows both are true and the run fails. Not listening also ends in failure, with custom as well
  // as with no provider.
  const std::vector<Case> cases = {
      {"local, recoverable", "local"_kw, true, false, true, "switch"_kw},
      {"local", "local"_kw, false, false, true, "switch"_kw},
      {"custom, recoverable", "custom"_kw, true, false, true, "reconnect"_kw},
      {"custom", "custom"_kw, false, false, true, "switch"_kw},
      {"soniox, recoverable", "soniox"_kw, true, false, true, "reconnect"_kw},
      {"soniox", "soniox"_kw, false, false, true, "fail"_kw},
      {"none yet, recoverable", Value(), true, false, true, "reconnect"_kw},
      {"none yet", Value(), false, false, true, "reconnect"_kw},
      {"terminal, local", "local"_kw, true, true, true, "fail"_kw},
      {"terminal, none yet", Value(), true, true, true, "fail"_kw},
      {"not listening, custom", "custom"_kw, true, false, false, "fail"_kw},
      {"not listening, none yet", Value(), true, false, false, "fail"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::reset_for_testing();
    run_in("active", c.provider);
    context(c.listening);
    handle_stream_event(event(
        "failed", {{"transport-generation"_kw, 2}, {"recoverable?"_kw, c.recoverable}, {"terminal?"_kw, c.terminal}}));
    EXPECT_EQ(outcome(), c.outcome);
    if (c.outcome == "fail"_kw) {
      EXPECT_EQ(snapshot().get("error"_kw), error("asr-stream-failed", "ASR stream failed."));
    }
  }
}

TEST_F(StreamEventTest, ASupersededRunRecordsTheFailureWithoutItsError) {
  run_in("active", "soniox"_kw);
  context(true, /*current=*/false);
  // Generation 3 is newer than the recorded 2, so the report is let through and the transport
  // takes over the 3. A terminal failure would fail a current run, but `run-current?` answers
  // false, so the run stays active and `boom` is not recorded.
  handle_stream_event(
      event("failed", {{"transport-generation"_kw, 3}, {"error"_kw, error("boom", "Boom.")}, {"terminal?"_kw, true}}));
  const Value s = snapshot();
  EXPECT_EQ(s.get("transport-phase"_kw), "failed"_kw);
  EXPECT_EQ(s.get("transport"_kw).get("generation"_kw), Value(3));
  EXPECT_EQ(s.get("phase"_kw), "active"_kw);
  EXPECT_TRUE(s.get("error"_kw).is_nil());
  EXPECT_EQ(outcome(), "none"_kw);
}

TEST_F(StreamEventTest, AnEventTypeOutsideTheContractRaises) {
  run_in("active", "soniox"_kw);
  try {
    handle_stream_event(event("rebooted", {{"transport-generation"_kw, 2}}));
    FAIL() << "no error";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(std::string(e.what()), "No matching clause: :rebooted");
  }
  // Reported from a socket callback, it ends at the loop's boundary, which logs it.
  log::Capture capture;
  // Scheduled rather than called directly, the error has no caller in the test to catch it.
  // run_until_idle must return normally for the checks below to be reached.
  async::Loop::current().schedule([] { handle_stream_event(event("rebooted", {{"transport-generation"_kw, 2}})); });
  loop.run_until_idle();
  std::size_t logged = 0;
  for (const std::string& line : capture.lines())
    logged += line.find("No matching clause: :rebooted") != std::string::npos;
  EXPECT_EQ(logged, 1u);
  EXPECT_EQ(snapshot().get("phase"_kw), "active"_kw);
}

TEST_F(StreamEventTest, FailNormalisesOddInput) {
  const Value capacity = Value::map({{"code"_kw, "hosted-refused"_kw},
                                     {"message"_kw, "Refused."},
                                     {"details"_kw, Value::map({{"reason"_kw, "per-user-hosted-cap"_kw}})}});
  // What marks this error is the reason inside `details`, not its code. Only code and message are
  // replaced, so the reason can still be read afterwards.
  const Value capacity_normalised =
      capacity.assoc("code"_kw, "capacity-exhausted"_kw).assoc("message"_kw, kCapacityMessage);
  struct Case {
    const char* name;
    Value errors;
    Value expected;
  };
  // A nil entry vanishes, a text becomes the message of a map, and other values are printed: 42
  // gives "42" and the keyword gives ":oops" with its colon. The errors come back as a vector even
  // for nil or a list. A capacity error is known by its `details` or by its `error-key`; in the
  // second case the missing code and message are added.
  const std::vector<Case> cases = {
      {"nil and a text", Value::vector({Value(), "Microphone lost."}),
       Value::vector({Value::map({{"message"_kw, "Microphone lost."}})})},
      {"an empty list", Value::vector(), Value::vector()},
      {"nil", Value(), Value::vector()},
      {"another value", Value::list({42, "oops"_kw}),
       Value::vector({Value::map({{"message"_kw, "42"}}), Value::map({{"message"_kw, ":oops"}})})},
      {"a capacity error by details", Value::vector({capacity}), Value::vector({capacity_normalised})},
      {"a capacity error by key", Value::vector({Value::map({{"error-key"_kw, "capacity-exhausted"_kw}})}),
       Value::vector({Value::map({{"error-key"_kw, "capacity-exhausted"_kw},
                                  {"code"_kw, "capacity-exhausted"_kw},
                                  {"message"_kw, kCapacityMessage}})})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::reset_for_testing();
    run_in("active", "soniox"_kw);
    context(true);
    EXPECT_EQ(fail(c.errors), Value::map({{"success"_kw, false}, {"errors"_kw, c.expected}}));
    const Value s = snapshot();
    EXPECT_EQ(s.get("phase"_kw), "failed"_kw);
    // The first normalised error becomes the error of the run. With an empty list nth falls back
    // to nil, yet the run still fails: fail() needs no error to end a run.
    EXPECT_EQ(s.get("error"_kw), c.expected.nth(0, Value()));
    EXPECT_EQ(outcome(), "fail"_kw);
  }
}

TEST_F(StreamEventTest, ALostSpeechConnectionReconnectsOnceForTheSession) {
  // `connection-failure` is a key that the errors in the test above lack; those fail a listening
  // soniox run without starting a reconnect.
  const Value lost = error("speech-lost", "Speech connection lost.").assoc("connection-failure"_kw, "speech"_kw);
  struct Case {
    const char* name;
    bool listening;
    Value running_for;  // the session of a running reconnect; absent when none runs
    bool retry;
  };
  // A retry needs listening and no reconnect already running for the same session. The context's
  // session is session-1, so a loop running for session-1 blocks a second one, while a loop for
  // session-2 does not.
  const std::vector<Case> cases = {
      {"listening, none running", true, Value(), true},
      {"not listening", false, Value(), false},
      {"running for this session", true, "session-1", false},
      {"running for another session", true, "session-2", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    detail::reset_for_testing();
    run_in("active", "soniox"_kw);
    context(c.listening);
    const bool running = !c.running_for.is_nil();
    if (running)
      swap_runtime([&](const Value& rt) {
        return rt.assoc("hosted-reconnect-future"_kw, "future"_kw)
            .assoc("hosted-reconnect-session-id"_kw, c.running_for);
      });
    log::Capture capture;
    fail(Value::vector({lost}));
    const bool already = running && c.running_for == "session-1";
    const auto lines = capture.lines_starting("[ASR] Speech connection failed.");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0],
              "[ASR] Speech connection failed. " + to_edn(Value::map({{"will-retry"_kw, c.retry},
                                                                      {"listening?"_kw, c.listening},
                                                                      {"message"_kw, "Speech connection lost."},
                                                                      {"retry-already-running?"_kw, already}})));
    // A started loop reports the error it reconnects for.
    const auto retries = capture.lines_starting("[ASR] Retrying speech connection.");
    // The loop has not been run, so the retry line must be logged before fail() returns. It ties
    // `will-retry` to what happens: a promised retry gives one line, a refused one none.
    EXPECT_EQ(retries.size(), c.retry ? 1u : 0u);
    if (c.retry) {
      EXPECT_NE(retries[0].find(":reason \"Speech connection lost.\""), std::string::npos) << retries[0];
    }
  }
}

}  // namespace asr_lifecycle_controller_stream_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
