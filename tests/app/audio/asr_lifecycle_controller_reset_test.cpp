// The provider order under either switch setting, the fallback vocabulary, the reset barrier and
// the provider reset itself.
#include <string>
#include <vector>

#include "asr_lifecycle_controller_run_fixture.h"
#include "core/async_value.h"
#include "core/error.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_reset_test {

using testing::ControllerTest;
using testing::error;

using testing::CustomProvider;
using testing::make_current;
using testing::RunTest;
using testing::ScriptedStream;

// Covers what happens when a speech provider is given up, from choosing the next one to restarting
// the run on it. The first tests check the parts: the order under the custom switch, the wording
// of a fallback, the remembered reason and the barrier. The later ones run
// shutdown_provider_and_restart as a whole: it claims the barrier, closes the provider, picks the
// next one, connects again and releases the barrier. Calls that arrive meanwhile share the
// barrier's future and so its result. The scripted stream records closes and connects, which tells
// one reset from two.
TEST_F(ControllerTest, TheProviderOrderFollowsTheSwitch) {
  struct Case {
    bool custom;
    Value order;
    Value after_local;
    Value after_custom;
    Value recovery_for_transport;
  };
  // With the switch off, :custom is not in the order at all, so nothing follows it. With it on, it
  // sits between the other two and also takes over recovery after a transport failure.
  const std::vector<Case> cases = {
      {false, Value::vector({"local"_kw, "soniox"_kw}), "soniox"_kw, Value(), "soniox"_kw},
      {true, Value::vector({"local"_kw, "custom"_kw, "soniox"_kw}), "custom"_kw, "soniox"_kw, "custom"_kw},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.custom ? "custom on" : "custom off");
    // Holds the setting for one round only; the check after the loop relies on it being undone
    // when the scope ends.
    CustomProvider scoped(c.custom);
    EXPECT_EQ(provider_order(), c.order);
    EXPECT_EQ(next_provider("local"_kw), c.after_local);
    EXPECT_EQ(next_provider("custom"_kw), c.after_custom);
    EXPECT_TRUE(next_provider("soniox"_kw).is_nil());
    EXPECT_TRUE(next_provider(Value()).is_nil());
    EXPECT_EQ(recovery_provider("transport"_kw), c.recovery_for_transport);
    // A performance reason leads to :soniox under both settings, unlike the transport reason
    // above.
    EXPECT_EQ(recovery_provider("performance-reset"_kw), "soniox"_kw);
  }
  EXPECT_EQ(provider_order(), Value::vector({"local"_kw, "soniox"_kw})) << "the switch is back to its setting";
}

TEST_F(ControllerTest, FallbackDetailsAndMessages) {
  const Value diagnostics = Value::map({{"trigger"_kw, "stall"_kw}});
  struct Case {
    const char* name;
    Value options;
    Value reason;
    Value details;
    Value message;
  };
  // Options may be a bare reason or a map. A reason that is missing or not a keyword becomes
  // :provider-runtime-failure. The message joins code and text with a colon, uses whichever of
  // them is there, and drops the code's namespace, so :asr/stalled reads "stalled". A trigger goes
  // into the details but makes no message.
  const std::vector<Case> cases = {
      {"a closed stream",
       Value::map({{"error"_kw, error("asr-stream-closed", "ASR stream closed unexpectedly.")},
                   {"reason"_kw, "provider-runtime-failure"_kw}}),
       "provider-runtime-failure"_kw,
       Value::map({{"code"_kw, "asr-stream-closed"_kw}, {"message"_kw, "ASR stream closed unexpectedly."}}),
       "asr-stream-closed: ASR stream closed unexpectedly."},
      {"a bare reason", "performance-latency"_kw, "performance-latency"_kw, Value(), Value()},
      {"an error as text", Value::map({{"error"_kw, "Worker gone."}}), "provider-runtime-failure"_kw,
       Value::map({{"message"_kw, "Worker gone."}}), "Worker gone."},
      {"a namespaced code alone", Value::map({{"error"_kw, Value::map({{"code"_kw, "asr/stalled"_kw}})}}),
       "provider-runtime-failure"_kw, Value::map({{"code"_kw, "asr/stalled"_kw}}), "stalled"},
      {"a trigger and a text reason", Value::map({{"reason"_kw, "slow"}, {"diagnostics"_kw, diagnostics}}),
       "provider-runtime-failure"_kw, Value::map({{"trigger"_kw, "stall"_kw}}), Value()},
      {"a number as error", Value::map({{"error"_kw, 7}}), "provider-runtime-failure"_kw,
       Value::map({{"message"_kw, "7"}}), "7"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fallback_reason_keyword(c.options), c.reason);
    EXPECT_EQ(fallback_log_details(c.options), c.details);
    EXPECT_EQ(fallback_message(c.options), c.message);
  }
}

TEST_F(ControllerTest, TheFallbackLineAndTheRememberedReason) {
  log::Capture capture;
  // The caller names only the provider being left and the reason. The line still says :to :soniox,
  // and nil details are printed, not omitted.
  log_asr_fallback("local"_kw, "performance-latency"_kw, Value());
  EXPECT_EQ(capture.lines(),
            std::vector<std::string>{
                "[asr-fallback] {:from :local, :to :soniox, :reason :performance-latency, :details nil}"});

  // The stored word differs from the one passed in: a runtime failure is kept as :transport, while
  // :capacity is kept unchanged.
  EXPECT_EQ(remember_fallback_reason("provider-runtime-failure"_kw).get("asr-fallback-reason"_kw), "transport"_kw);
  remember_fallback_reason("capacity"_kw);
  EXPECT_EQ(runtime().get("asr-fallback-reason"_kw), "capacity"_kw);
  // An unknown reason overwrites the remembered one.
  remember_fallback_reason("performance-latency"_kw);
  // Without the overwrite, :capacity from the step before would still steer the next choice of a
  // recovery provider.
  EXPECT_TRUE(runtime().get("asr-fallback-reason"_kw).is_nil());
}

TEST_F(ControllerTest, TheResetBarrierIsSharedAndReleasedByItsOwnerOnly) {
  const Value first = claim_provider_reset();
  ASSERT_TRUE(detail::is_true(first.get("owner?"_kw)));
  // The second claim finds the barrier taken. It gets the same future to wait on, but not the
  // ownership that would let it run a reset of its own.
  const Value second = claim_provider_reset();
  EXPECT_FALSE(detail::is_true(second.get("owner?"_kw)));
  EXPECT_TRUE(second.get("future"_kw).identical(first.get("future"_kw)));
  // The clean-up barrier is a different one.
  EXPECT_TRUE(detail::is_true(claim_cleanup_barrier().get("owner?"_kw)));

  call_fn(first.get("completer"_kw), {"done"_kw});
  // Completing twice is harmless: the first value, :done, stays and the second is ignored.
  call_fn(first.get("completer"_kw), {"again"_kw});
  EXPECT_EQ(async::as_future(second.get("future"_kw))->get(), "done"_kw);

  clear_provider_reset("someone-else"_kw);
  // Completing the future did not take the barrier out of the runtime. That needs a clear call
  // with this very future, so someone else's late clean-up cannot release it.
  EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).identical(first.get("future"_kw)));
  EXPECT_TRUE(clear_provider_reset(first.get("future"_kw)).is_nil());
  EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).is_nil());
  // Once cleared, the next claim is an owner again.
  EXPECT_TRUE(detail::is_true(claim_provider_reset().get("owner?"_kw)));
}

class ResetTest : public RunTest {
 protected:
  // Run 1 active on the provider (nil for none), with a listening run context for session-1.
  void active_on(const Value& provider) {
    make_current(testing::snapshot_with({{"phase"_kw, "active"_kw},
                                         {"run-id"_kw, "asr-run-1-100"},
                                         {"generation"_kw, 1},
                                         {"active-provider"_kw, provider}}));
    // Asks for :auto, so a specific provider requested after the restart must have come from the
    // reset and not from these options.
    const Value c = context("auto"_kw);
    swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, c); });
  }
  static Value closed_options() {
    return Value::map({{"error"_kw, error("asr-stream-closed", "ASR stream closed unexpectedly.")},
                       {"reason"_kw, "provider-runtime-failure"_kw}});
  }
  static Value cancelled() {
    // Compared with a plain cancellation this has :provider-restart-cancelled? as well, and it
    // still counts as a success.
    return Value::map({{"provider-restart-cancelled?"_kw, true}, {"cancelled?"_kw, true}, {"success"_kw, true}});
  }
};

TEST_F(ResetTest, EachProviderGivenUpLeadsToTheNextUnderEitherOrder) {
  const Value message = "asr-stream-closed: ASR stream closed unexpectedly.";
  struct Case {
    bool custom;
    Value given_up;
    Value requested;        // the restart's :requested-provider; nil when no provider is left
    Value fallback_reason;  // the restarted run's, and the payload's
    Value fallback_message;
    Value remembered;  // :asr-fallback-reason of the runtime afterwards
  };
  // Leaving :local with the switch on asks for :backend and carries no fallback reason. A move to
  // :soniox carries both reason and message, but the reason is remembered only when :custom was
  // left. With the switch off, :custom has no successor, the same as :soniox and nil.
  const std::vector<Case> cases = {
      {true, "local"_kw, "backend"_kw, Value(), Value(), Value()},
      {false, "local"_kw, "soniox"_kw, "transport"_kw, message, Value()},
      {true, "custom"_kw, "soniox"_kw, "transport"_kw, message, "transport"_kw},
      {false, "custom"_kw, Value(), Value(), Value(), Value()},
      {true, "soniox"_kw, Value(), Value(), Value(), Value()},
      {false, "soniox"_kw, Value(), Value(), Value(), Value()},
      {true, Value(), Value(), Value(), Value(), Value()},
      {false, Value(), Value(), Value(), Value(), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(to_edn(c.given_up) + (c.custom ? ", custom on" : ", custom off"));
    fresh();
    // Declared after fresh() and alive until the round ends, so the choice of the next provider
    // inside settle still sees this setting.
    CustomProvider scoped(c.custom);
    active_on(c.given_up);
    log::Capture capture;
    const Value result = settle(shutdown_provider_and_restart(closed_options()));
    // Holds for the exhausted cases too: the old provider is closed even when no other one is left
    // to try.
    EXPECT_EQ(stream.closes.front(), "performance-reset"_kw) << "the provider is torn down first";
    EXPECT_EQ(runtime().get("asr-fallback-reason"_kw), c.remembered);
    // Checked for both outcomes, since a barrier left behind would stand in the way of the next
    // reset.
    EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).is_nil());
    if (c.requested.is_nil()) {
      // The error names the provider given up, which may be nil, and the reason. The same map must
      // be in the result and in the snapshot, and :terminal? tells the caller that no restart
      // follows.
      const Value exhausted = Value::map({{"code"_kw, "asr-provider-chain-exhausted"_kw},
                                          {"message"_kw, "Speech recognition is unavailable."},
                                          {"provider"_kw, c.given_up},
                                          {"reason"_kw, "provider-runtime-failure"_kw}});
      EXPECT_EQ(result, Value::map({{"error"_kw, exhausted}, {"terminal?"_kw, true}, {"success"_kw, false}}));
      EXPECT_TRUE(stream.connects.empty());
      EXPECT_EQ(snapshot().get("error"_kw), exhausted);
      continue;
    }
    EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
    EXPECT_EQ(result.get("provider-restarted-from"_kw), c.given_up);
    EXPECT_EQ(result.get("provider-restart-reason"_kw), "provider-runtime-failure"_kw);
    ASSERT_EQ(stream.connects.size(), 1u);
    const Value payload = stream.connects[0];
    const Value restarted = payload.get("run-context"_kw);
    EXPECT_EQ(restarted.get("requested-provider"_kw), c.requested);
    // Marks the restart as coming from the holder of the barrier, so the start can be told apart
    // from one that has to wait for the reset.
    EXPECT_EQ(restarted.get("provider-reset-owner?"_kw), Value(true));
    EXPECT_EQ(payload.get("asr-fallback-reason"_kw), c.fallback_reason);
    EXPECT_EQ(payload.get("asr-fallback-message"_kw), c.fallback_message);
    // When there is no fallback reason the key itself is absent; the get above would read nil for
    // a nil value as well.
    EXPECT_EQ(payload.contains("asr-fallback-reason"_kw), !c.fallback_reason.is_nil());
    // Only a move to :soniox is logged.
    EXPECT_EQ(capture.lines_starting("[asr-fallback]").size(), c.requested == "soniox"_kw ? 1u : 0u);
    EXPECT_TRUE(run_context().identical(restarted)) << "the restart's options are the run's from now on";
  }
}

TEST_F(ResetTest, TwoFailuresInOneTurnShareOneReset) {
  active_on("local"_kw);
  // Neither call is settled before the other is made, so the second finds the barrier of the first
  // still in place.
  const async::Future<Value> first = shutdown_provider_and_restart(closed_options());
  const async::Future<Value> second = shutdown_provider_and_restart("local-provider-failure"_kw);
  const Value result = settle(first);
  // Both futures give the same value object. The second caller's own reason is dropped, as the
  // next check shows.
  EXPECT_TRUE(settle(second).identical(result));
  EXPECT_EQ(result.get("provider-restart-reason"_kw), "provider-runtime-failure"_kw) << "the first caller's options";
  EXPECT_EQ(stream.connects.size(), 1u);
  EXPECT_EQ(stream.closes.size(), 1u);
}

TEST_F(ResetTest, AResetDuringAHostedReopenTakesTheReopensResult) {
  active_on("soniox"_kw);
  // Keeps the connection unanswered, so the reopen stays underway, with its barrier held, while
  // the reset is requested.
  stream.hold();
  const async::Future<Value> reopen = reopen_hosted_stream();
  loop.run_until_idle();
  ASSERT_EQ(stream.connects.size(), 1u);
  const async::Future<Value> reset = shutdown_provider_and_restart(closed_options());
  loop.run_until_idle();
  // Running the loop dry leaves the reset pending: it waits for the reopen instead of starting a
  // restart.
  EXPECT_FALSE(reset.is_ready());
  // Answers the held connection. The reopen completes, and its result also becomes that of the
  // waiting reset.
  stream.release(ScriptedStream::reply("soniox"_kw));
  const Value reopened = settle(reopen);
  EXPECT_EQ(reopened.get("success"_kw), Value(true)) << edn::print(reopened);
  EXPECT_TRUE(settle(reset).identical(reopened));
  EXPECT_EQ(stream.connects.size(), 1u);
  EXPECT_EQ(stream.closes.size(), 1u) << "only the reopen tore the provider down";
}

TEST_F(ResetTest, ABareLatencyReasonCarriesNoFallbackReason) {
  active_on("local"_kw);
  // A bare keyword brings no error, so there is no message, and :performance-latency has no
  // remembered form either. The restart moves to :soniox all the same, and the payload leaves out
  // both fallback keys.
  const Value result = settle(shutdown_provider_and_restart("performance-latency"_kw));
  EXPECT_EQ(result.get("provider-restart-reason"_kw), "performance-latency"_kw);
  ASSERT_EQ(stream.connects.size(), 1u);
  EXPECT_EQ(stream.connects[0].get("asr-provider"_kw), "soniox"_kw);
  EXPECT_FALSE(stream.connects[0].contains("asr-fallback-reason"_kw));
  EXPECT_FALSE(stream.connects[0].contains("asr-fallback-message"_kw));
}

TEST_F(ResetTest, AUserStopDuringTheRestartWaitsForTheReset) {
  active_on("local"_kw);
  // Stops the reset halfway: the old provider is closed and the new connection is asked for but
  // not yet answered.
  stream.hold();
  const async::Future<Value> reset = shutdown_provider_and_restart(closed_options());
  loop.run_until_idle();
  ASSERT_EQ(stream.connects.size(), 1u);
  const async::Future<Value> user_stop = stop_asr();
  loop.run_until_idle();
  EXPECT_EQ(stream.closes, std::vector<Value>({"performance-reset"_kw})) << "the user's stop waits for the reset";
  stream.release(ScriptedStream::reply("soniox"_kw));
  // The connection came through, yet the reset reports a cancellation, because the user stopped
  // while it was waiting.
  EXPECT_EQ(settle(reset), cancelled());
  EXPECT_EQ(settle(user_stop).get("success"_kw), Value(true));
  // The reset took its new provider down without waiting, then the user's stop ran.
  EXPECT_EQ(stream.closes,
            std::vector<Value>({"performance-reset"_kw, "listening-stopped"_kw, "listening-stopped"_kw}));
  // After the stop neither run options nor a run remain, so nothing is left that could be
  // restarted.
  EXPECT_TRUE(run_context().is_nil());
  EXPECT_EQ(snapshot().get("phase"_kw), "idle"_kw);
}

TEST_F(ResetTest, WithoutRunOptionsTheChainIsExhaustedWithoutFailingTheRun) {
  // Built by hand rather than with active_on, which would add a run context; its absence is the
  // point here.
  make_current(testing::snapshot_with({{"phase"_kw, "active"_kw},
                                       {"run-id"_kw, "asr-run-1-100"},
                                       {"generation"_kw, 1},
                                       {"active-provider"_kw, "local"_kw}}));
  const Value result = settle(shutdown_provider_and_restart(closed_options()));
  EXPECT_EQ(get_in(result, {"error"_kw, "code"_kw}), "asr-provider-chain-exhausted"_kw);
  // Unlike the exhausted cases above, the run stays active and no provider is closed. Only the
  // result reports that the chain is at its end.
  EXPECT_EQ(snapshot().get("phase"_kw), "active"_kw);
  EXPECT_TRUE(stream.closes.empty());
}

TEST_F(ResetTest, AnExceptionBecomesAResultAndReleasesTheBarrier) {
  active_on("local"_kw);
  swap_runtime([](const Value& rt) {
    // The context holds nothing but a :listening? that throws, so the reset fails as soon as it
    // asks whether listening goes on.
    return rt.assoc("run-context"_kw,
                    Value::map({{"listening?"_kw, make_fn("listening?", [](std::span<const Value>) -> Value {
                                   throw Error("Listening state unreadable.");
                                 })}}));
  });
  const async::Future<Value> first = shutdown_provider_and_restart(closed_options());
  // Joins before the failure shows. A caller that only waits must also get the failure value, not
  // a future that never completes.
  const async::Future<Value> joined = shutdown_provider_and_restart(closed_options());
  const Value expected = Value::map({{"success"_kw, false},
                                     {"error"_kw, Value::map({{"code"_kw, "asr-provider-reset-failed"_kw},
                                                              {"message"_kw, "Listening state unreadable."}})}});
  EXPECT_EQ(settle(first), expected);
  EXPECT_EQ(settle(joined), expected);
  EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).is_nil());
}

}  // namespace asr_lifecycle_controller_reset_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
