// Starting and stopping listening over scripted neighbours in fake time: the transition gate, the
// single start, hand-over between sessions, the failures a start can meet and the stops.
#include <chrono>

#include "recording_fixture.h"

namespace zorva::app::action::recording::testing {
namespace recording_listening_test {

using namespace std::chrono_literals;
namespace tx = app::state::transactions;

// Drives the start, stop and toggle entry points against the fixture's scripted neighbours and
// compares the returned map, the call log, the ui values and the run snapshot. A start goes
// through policy, session stream, authentication, wake detector and microphone in that order, so
// the log shows how far a failed one got. The start itself does not turn on ui/listening?; the
// readiness published by the input runtime does, hence the publish calls between steps. Scripted
// answers are ready at once unless a test holds one and completes it later. Tests that loop over
// cases call TearDown and SetUp by hand for each.
Value edn(const char* text) { return edn::read(text); }

TEST_F(ListeningTest, AStartBringsUpTheStreamDetectorRunAndMicrophoneInOrder) {
  const Value started = settle(start_listening("session-1"));

  EXPECT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  EXPECT_EQ(started.get("session-id"_kw), Value("session-1"));
  EXPECT_EQ(started.get("participant-id"_kw), Value("user-ada"));
  EXPECT_EQ(started.get("active-provider"_kw), "soniox"_kw);
  EXPECT_EQ(started.get("background-service?"_kw), Value(true));
  // The whole log is compared, so an extra or repeated call fails as surely as a wrong order. The
  // identity, local recognizer and reconnect scripts do not write to it and so cannot appear here.
  EXPECT_EQ(log, (std::vector<std::string>{"policy", "session-connect", "session-authentication", "wake-start",
                                           "microphone-start", "background-on", "inactivity-notifier"}));
  ASSERT_EQ(stream.connects.size(), 1u);
  EXPECT_EQ(stream.connects[0].get("session-id"_kw), Value("session-1"));
  EXPECT_EQ(stream.connects[0].get("participant-id"_kw), Value("user-ada"));
  EXPECT_EQ(stream.connects[0].get("language"_kw), Value("en"));
  EXPECT_EQ(ctl::wake_vad(), vad) << "the detector is registered with the run";
  EXPECT_EQ(ctl::run_context().get("wake-vad-available?"_kw), Value(true));
  EXPECT_TRUE(reconnects.empty());
  // The run's :listening? follows the start while it runs and the microphone afterwards.
  EXPECT_EQ(call_fn(ctl::run_context().get("listening?"_kw), {}), Value(true));
  // The readiness observer follows the runtime: on while it captures.
  EXPECT_EQ(ui("ui/listening?"), Value(false));
  // A capture that has not yet delivered audio already counts as listening.
  publish(zorva::audio::ListeningReadiness::awaitingFirstPcm);
  EXPECT_EQ(ui("ui/listening?"), Value(true));
  EXPECT_EQ(ui("ui/listening-readiness").get("readiness"_kw), "awaitingFirstPcm"_kw);
}

TEST_F(ListeningTest, TheReadinessObserverKeepsListeningOnWhileStoppingAndOffAfterwards) {
  listen();
  // Stopping still counts as on, because the capture has not ended until the runtime publishes
  // off.
  publish(zorva::audio::ListeningReadiness::stopping);
  EXPECT_EQ(ui("ui/listening?"), Value(true));
  publish(zorva::audio::ListeningReadiness::off);
  EXPECT_EQ(ui("ui/listening?"), Value(false));
  EXPECT_EQ(ui("ui/listening-readiness").get("readiness"_kw), "off"_kw);
  EXPECT_EQ(runtime->subscriptions, 1) << "one observer for the runtime, however many starts";
}

TEST_F(ListeningTest, AToggleWhileATransitionRunsIsRefusedAndChangesNothing) {
  // Holding the microphone's answer keeps the first toggle, and the gate with it, in the middle of
  // its start.
  microphone_hold = true;
  const async::Future<Value> first = toggle_listening();
  loop.run_until_idle();
  // Also guarantees the entry in microphone_pending that is completed further down.
  ASSERT_EQ(count("microphone-start"), 1);
  EXPECT_EQ(ui("ui/listening-transitioning?"), Value(true));

  // settle() lets no time pass and expects a ready future, so the refusal has to come at once
  // instead of waiting for the first toggle.
  const Value second = settle(toggle_listening());
  EXPECT_EQ(second, edn("{:success false :ignored? true :error {:code :transition-in-flight "
                        ":message \"Listening transition already in progress.\"}}"));
  EXPECT_EQ(count("microphone-start"), 1);
  EXPECT_EQ(count("policy"), 1);

  // Unlike a ready answer, a held one does not set microphone_active in the fixture. The test
  // publishes readiness afterwards to show listening as on.
  microphone_pending.front().complete(edn("{:success true}"));
  EXPECT_EQ(settle(first).get("success"_kw), Value(true));
  EXPECT_EQ(ui("ui/listening-transitioning?"), Value(false));
  // The gate is free again: the next toggle stops, since listening is now on.
  publish(zorva::audio::ListeningReadiness::active);
  settle(toggle_listening());
  EXPECT_EQ(count("microphone-stop"), 1);
}

TEST_F(ListeningTest, TwoStartsInARowRunOneStartBody) {
  // The policy is the first neighbour in the log of a start, so holding it parks the first start
  // before anything else is up.
  policy.hold();
  const async::Future<Value> first = start_listening("session-1");
  // The second call succeeds without waiting for the first; already-starting? tells the caller
  // that listening is not up yet.
  const Value second = settle(start_listening("session-1"));
  EXPECT_EQ(second, edn("{:session-id \"session-1\" :success true :already-starting? true}"));

  policy.pending.front().complete(edn("{:asr-policy {}}"));
  EXPECT_EQ(settle(first).get("success"_kw), Value(true));
  EXPECT_EQ(policy.calls, 1);
  EXPECT_EQ(count("microphone-start"), 1);
  // The flag is down again: a later start runs (and finds the microphone capturing).
  EXPECT_EQ(settle(start_listening("session-1")).get("already-active?"_kw), Value(true));
}

TEST_F(ListeningTest, AStartWhileCapturingForTheSameSessionClearsTheLeftoversAndStartsNothing) {
  listen();
  tx::set_listening_error("Something failed.");
  tx::set_ui_value("ui/session-inactivity-notice"_kw, "Listening stopped.");
  // The loss carries the number 7, and the start has to hand that same number back when it
  // dismisses the loss.
  runtime->lose(7, "Built-in Microphone");
  loop.run_until_idle();

  const Value again = settle(start_listening("session-1"));
  EXPECT_EQ(again, edn("{:session-id \"session-1\" :already-active? true :active-provider :soniox :success true}"));
  EXPECT_EQ(ui("ui/listening-error-message"), Value());
  EXPECT_EQ(ui("ui/session-inactivity-notice"), Value());
  EXPECT_EQ(runtime->dismissals, std::vector<std::int64_t>{7});
  // Both counts are still the 1 left by listen(), so the second start opened nothing.
  EXPECT_EQ(count("microphone-start"), 1);
  EXPECT_EQ(stream.connects.size(), 1u);
}

TEST_F(ListeningTest, AStartForAnotherSessionHandsTheRunOverAndKeepsTheMicrophone) {
  listen();
  // The current session changes while the run still belongs to session-1, and that difference is
  // what turns the next start into a hand-over.
  tx::set_ui_value("ui/current-session-id"_kw, "session-2");

  const Value moved = settle(start_listening("session-2"));
  EXPECT_EQ(moved.get("success"_kw), Value(true)) << edn::print(moved);
  EXPECT_EQ(moved.get("session-id"_kw), Value("session-2"));
  ASSERT_FALSE(stream.closes.empty());
  // The reason tells a hand-over from a full stop, which closes the stream with listening-stopped.
  EXPECT_EQ(stream.closes.front(), "provider-switch"_kw);
  EXPECT_EQ(count("microphone-stop"), 0);
  EXPECT_EQ(count("microphone-start"), 1) << "the capture goes on";
  ASSERT_EQ(stream.connects.size(), 2u);
  EXPECT_EQ(stream.connects[1].get("session-id"_kw), Value("session-2"));
  EXPECT_EQ(ctl::run_session_id(), Value("session-2"));
  // The new run is current; the next start for session-2 finds it running.
  EXPECT_EQ(settle(start_listening(Value())).get("already-active?"_kw), Value(true));
}

TEST_F(ListeningTest, AStartWithoutAnySessionIsReportedAndStopsNothing) {
  // A nil argument falls back to the current session, so both have to be missing to reach this
  // error.
  tx::set_ui_value("ui/current-session-id"_kw, Value());
  const Value result = settle(start_listening(Value()));
  EXPECT_EQ(result, edn("{:success false :error {:code :missing-session-id "
                        ":message \"Cannot start listening before joining a session.\"}}"));
  EXPECT_EQ(reported_codes(), std::vector<Value>{"missing-session-id"_kw});
  EXPECT_EQ(ctl::snapshot().get("status-message"_kw).is_string(), true);
  EXPECT_TRUE(log.empty()) << "nothing was started, so nothing is stopped";
}

TEST_F(ListeningTest, FailuresAfterTheSessionStreamStopEverythingBeforeTheyAreReported) {
  struct Row {
    const char* name;
    std::function<void()> script;
    const char* code;
    std::vector<std::string> started;  // the start steps that ran, in order, before the stop
  };
  const std::vector<Row> rows = {
      {"the session stream does not connect",
       [this] { session.answer(edn("{:success false :error {:code :ws-failed :message \"No.\"}}")); },
       "ws-failed",
       {"policy", "session-connect"}},
      {"the session stream does not authenticate in time",
       [this] { authenticated.answer(false); },
       "session-stream-authentication-timeout",
       {"policy", "session-connect", "session-authentication"}},
      {"the microphone does not start",
       [this] { microphone_answer = edn("{:success false :error {:code :input-start-failed :message \"Busy.\"}}"); },
       "input-start-failed",
       {"policy", "session-connect", "session-authentication", "wake-start", "microphone-start"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The framework has already called SetUp once. Without TearDown first, SetUp would build the
    // new slot scopes while the old ones were still alive, and the old ones would end after the
    // new ones began.
    TearDown();
    SetUp();
    // Has to follow SetUp, which resets the scripts and would wipe an answer set earlier.
    row.script();
    // The level and the listening flag are raised first, so the zero and false below come from the
    // clean-up and not from a fresh store.
    state::signals::set_microphone_input_level(Value(0.4));
    tx::set_listening(true);

    const Value result = settle(start_listening("session-1"));
    EXPECT_EQ(result.get("error"_kw).get("code"_kw), Value::keyword(row.code)) << edn::print(result);
    std::vector<std::string> expected = row.started;
    // A failed start cleans up with these two steps; the background-off that stop_listening logs
    // first is not among them.
    for (const char* step : {"microphone-stop", "wake-stop"}) expected.push_back(step);
    EXPECT_EQ(log, expected);
    EXPECT_EQ(ui("ui/listening?"), Value(false));
    EXPECT_EQ(ctl::wake_vad(), Value());
    EXPECT_EQ(ctl::snapshot().get("phase"_kw), "failed"_kw);
    EXPECT_EQ(reported_codes(), std::vector<Value>{Value::keyword(row.code)});
    EXPECT_EQ(level(), 0.0);
    // wake-start marks how far a start must get before the run connects. The microphone row
    // reaches it and has 1 connect, while the two session stream rows end earlier and have 0.
    const bool run_started = std::find(row.started.begin(), row.started.end(), "wake-start") != row.started.end();
    EXPECT_EQ(stream.connects.size(), run_started ? 1u : 0u);
  }
}

TEST_F(ListeningTest, ACancelledOrMissingDeviceEndsQuietlyWithTheLevelAtZero) {
  for (const char* code : {"input-endpoint-missing", "input-start-cancelled"}) {
    SCOPED_TRACE(code);
    TearDown();
    SetUp();
    microphone_answer =
        Value::map({{"success"_kw, false},
                    {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, "Gone."}})}});
    state::signals::set_microphone_input_level(Value(0.7));

    const Value result = settle(start_listening("session-1"));
    // The microphone's own answer comes back unchanged, so the caller can still read the code even
    // though nothing is reported.
    EXPECT_EQ(result, microphone_answer);
    EXPECT_EQ(level(), 0.0);
    EXPECT_TRUE(reported_codes().empty()) << "no failure reaches the status line";
    // Quiet concerns the status line alone: the microphone is still stopped.
    EXPECT_EQ(count("microphone-stop"), 1);
    EXPECT_EQ(ui("ui/listening?"), Value(false));
  }
}

TEST_F(ListeningTest, AWakeDetectorThatIsUnavailableLeavesItOutOfTheRun) {
  // A skipped detector still answers with success. wake_available = false makes the scripted
  // wake_vad return nil to match, so success by itself does not mean there is a detector.
  wake.answer(edn("{:success true :skipped? true :reason :wake-vad-unavailable}"));
  wake_available = false;
  const Value started = settle(start_listening("session-1"));
  EXPECT_EQ(started.get("success"_kw), Value(true));
  EXPECT_EQ(ctl::run_context().get("wake-vad-available?"_kw), Value(false));
  // The flag is checked in the stream's connect options too, since they are handed over separately
  // from the run context.
  EXPECT_EQ(stream.connects[0].get("wake-vad-available?"_kw), Value(false));
  EXPECT_EQ(ctl::wake_vad(), Value());
}

TEST_F(ListeningTest, ARunThatFailsToStartWhileTheMicrophoneStartsKeepsListeningAndReconnects) {
  // The refusal meets the run's stream, while the microphone still starts normally.
  stream.answer(ctl::testing::ScriptedStream::refusal("asr-stream-start-timeout", "Timed out."));
  const Value started = settle(start_listening("session-1"));
  EXPECT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  EXPECT_EQ(count("microphone-start"), 1);
  // A failed run is no reason to drop the capture: recovery goes to reconnect_hosted, which
  // receives the run's error.
  EXPECT_EQ(count("microphone-stop"), 0);
  ASSERT_EQ(reconnects.size(), 1u);
  EXPECT_EQ(reconnects[0].get("code"_kw), "asr-stream-start-timeout"_kw);
}

TEST_F(ListeningTest, APolicyReplyAfterTheBoundLeavesThePolicyAsItWas) {
  policy.hold();
  const async::Future<Value> started = start_listening("session-1");
  loop.run_until_idle();
  EXPECT_EQ(count("session-connect"), 0);
  // The bound is tested from both sides: 1 ms before it the start still waits, and the last
  // millisecond lets it go on without a reply.
  loop.advance(kPolicyRefreshLimit - 1ms);
  EXPECT_EQ(count("session-connect"), 0) << "the start waits for the policy up to its bound";
  loop.advance(1ms);
  EXPECT_EQ(settle(started).get("success"_kw), Value(true));

  const Value before = ctl::policy();
  // Completes the future after the start has given up on it, so this reply must not be merged.
  policy.pending.front().complete(edn("{:asr-policy {:reconnect-interval-ms 777} :source :backend}"));
  loop.run_until_idle();
  EXPECT_EQ(ctl::policy(), before);
  // 777 comes from the late reply alone, so finding it here would mean that the reply had been
  // merged after all.
  EXPECT_NE(ctl::policy().get("reconnect-interval-ms"_kw), Value(777));
}

TEST_F(ListeningTest, APolicyReplyInTimeIsMergedOverTheDefaults) {
  policy.answer(edn("{:asr-policy {:reconnect-interval-ms 777} :source :backend}"));
  settle(start_listening("session-1"));
  EXPECT_EQ(ctl::policy().get("reconnect-interval-ms"_kw), Value(777));
  // The cohort key is the id of the signed-in user, which the fixture sets to user-ada.
  EXPECT_EQ(ctl::runtime_context(), edn("{:platform :linux :cohort-key \"user-ada\"}"));
}

TEST_F(ListeningTest, StopWithNothingRunningStillResetsEverything) {
  // Leftover values are planted without any start, so the stop has to clear them even though
  // nothing runs.
  state::signals::set_microphone_input_level(Value(0.3));
  tx::set_listening(true);
  const Value stopped = settle(stop_listening());
  EXPECT_EQ(stopped.get("success"_kw), Value(true)) << edn::print(stopped);
  EXPECT_EQ(level(), 0.0);
  EXPECT_EQ(ui("ui/listening?"), Value(false));
  // The steps run without asking first whether there is anything to stop.
  EXPECT_EQ(log, (std::vector<std::string>{"background-off", "microphone-stop", "wake-stop"}));
}

TEST_F(ListeningTest, EveryStopStepRunsWhenAnEarlierOneFails) {
  listen();
  // A copy of the scripted set with two steps replaced; the rest keep writing to the same log.
  Neighbours failing = scripted();
  failing.stop_microphone = [this] {
    log.push_back("microphone-stop");
    // The future fails with an exception instead of answering success false, so an uncaught one
    // would skip the steps after it.
    return async::Future<Value>::failed(std::make_exception_ptr(Error("The device vanished.")));
  };
  failing.set_listening_active = [](bool) {
    return async::Future<bool>::failed(std::make_exception_ptr(Error("No portal.")));
  };
  // Installed after listen(), so the start meets working neighbours. As a local it ends with the
  // test body, before TearDown releases the fixture's own scope.
  SlotScope<Neighbours> scope(neighbours_slot(), failing);
  const Value stopped = settle(stop_listening());
  // Both failures are absorbed: the result still reports success, and the phase below is idle
  // rather than failed.
  EXPECT_EQ(stopped.get("success"_kw), Value(true)) << edn::print(stopped);
  EXPECT_EQ(count("wake-stop"), 1);
  EXPECT_EQ(ctl::wake_vad(), Value());
  EXPECT_EQ(ui("ui/listening?"), Value(false));
  EXPECT_EQ(ctl::snapshot().get("phase"_kw), "idle"_kw);
  EXPECT_EQ(stream.closes.back(), "listening-stopped"_kw);
}

TEST_F(ListeningTest, SignOutEndsInAFullStopWhileAToggleHoldsTheGatePastTheLimit) {
  microphone_hold = true;
  const async::Future<Value> toggle = toggle_listening();
  loop.run_until_idle();
  ASSERT_EQ(count("microphone-start"), 1);

  const async::Task<Value> signed_out = stop_listening_for_sign_out();
  loop.run_until_idle();
  // Fifty attempts, 100 ms apart: the last is refused 4.9 s after the first.
  loop.advance(kControlStopRetryDelay * (kControlStopMaxAttempts - 1) - 1ms);
  // One millisecond before the last attempt no stop step has run, because the toggle still holds
  // the gate.
  EXPECT_EQ(count("microphone-stop"), 0);
  EXPECT_FALSE(signed_out.is_ready());
  loop.advance(1ms);
  // The held microphone answer is never completed, so the toggle still has the gate here. Once the
  // attempts are used up, the stop goes ahead regardless.
  EXPECT_EQ(count("microphone-stop"), 1);
  EXPECT_EQ(settle(signed_out.future()).get("success"_kw), Value(true));
  EXPECT_EQ(ui("ui/listening?"), Value(false));
}

TEST_F(ListeningTest, TheStopForControlStopsOnlyWhileListening) {
  // Returns bare success and runs no step, whereas stop_listening goes through its steps even when
  // nothing is running.
  EXPECT_EQ(settle(stop_listening_for_control()), edn("{:success true}"));
  EXPECT_TRUE(log.empty());
  listen();
  EXPECT_EQ(settle(stop_listening_for_control()).get("success"_kw), Value(true));
  EXPECT_EQ(count("microphone-stop"), 1);
}

TEST_F(ListeningTest, ACaptureThatFailsIsReportedAndStopsListening) {
  listen();
  // This is the handler that the start passed in the microphone's options; calling it plays the
  // part of a capture that breaks.
  const Value on_error = microphone_options.back().get("on-error"_kw);
  call_fn(on_error, {Value("The capture stream failed.")});
  // Read before the loop runs again, so the error has to be recorded within the handler's call,
  // while the stop may follow later.
  const Value errors = ctl::snapshot().get("errors"_kw);
  ASSERT_EQ(errors, edn("[{:code :microphone-stream-failed :message \"The capture stream failed.\"}]"));
  loop.run_until_idle();
  EXPECT_EQ(count("microphone-stop"), 1);
  EXPECT_EQ(ui("ui/listening?"), Value(false));
  EXPECT_EQ(ui("ui/listening-error-message"), Value()) << "only the permission gate writes the listening error";
}

TEST_F(ListeningTest, TheRunContextFollowsTheCurrentSession) {
  settle(start_listening("session-1"));
  // A function, not a stored flag: the one fetched here is called again after each change and has
  // to answer for the state at that moment.
  const Value current = ctl::run_context().get("run-current?"_kw);
  EXPECT_EQ(call_fn(current, {}), Value(true));
  tx::set_ui_value("ui/moving"_kw, true);
  EXPECT_EQ(call_fn(current, {}), Value(false)) << "a session move in progress";
  // Cleared so that the next false can come from the changed session alone.
  tx::set_ui_value("ui/moving"_kw, Value());
  tx::set_ui_value("ui/current-session-id"_kw, "session-9");
  EXPECT_EQ(call_fn(current, {}), Value(false));
  tx::set_ui_value("ui/current-session-id"_kw, Value());
  // A missing current session does not end the run; a different one does.
  EXPECT_EQ(call_fn(current, {}), Value(true));
}

TEST(ListeningRules, HandOffAndStaleCapture) {
  EXPECT_TRUE(is_session_handoff_required("b", "a", true));
  EXPECT_FALSE(is_session_handoff_required("b", "a", "yes")) << "only the boolean true";
  // The two ids must differ and both be present: an equal pair, an empty first id or a nil second
  // one rules the hand-off out.
  EXPECT_FALSE(is_session_handoff_required("a", "a", true));
  EXPECT_FALSE(is_session_handoff_required("", "a", true));
  EXPECT_FALSE(is_session_handoff_required("b", Value(), true));
  // Stale means that the first argument is true, the second is false or nil, and the phase is idle
  // or failed. The phases preparing and active rule it out, as does a true second argument.
  EXPECT_TRUE(is_stale_capture(true, false, "idle"_kw));
  EXPECT_TRUE(is_stale_capture(true, Value(), "failed"_kw));
  EXPECT_FALSE(is_stale_capture(true, false, "preparing"_kw));
  EXPECT_FALSE(is_stale_capture(true, false, "active"_kw));
  EXPECT_FALSE(is_stale_capture(true, true, "idle"_kw));
  // The number 1 does not stand in for the boolean true here either.
  EXPECT_FALSE(is_stale_capture(1, false, "idle"_kw));
}

}  // namespace recording_listening_test
}  // namespace zorva::app::action::recording::testing
