// The wake-up detector within a run: its events mirrored into the snapshot, its removal from a run,
// the restart without it, and the rules for sending wake hints.
#include <string>
#include <vector>

#include "asr_lifecycle_controller_wake_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller::testing {
namespace asr_lifecycle_controller_wake_test {

using WakeTest = WakeRunTest;

TEST_F(WakeTest, OnlyTheRegisteredDetectorsEventsCount) {
  const Value mine = registered_vad();
  RecordingVad other_model;
  const Value other = other_model.create();
  // Read after both detectors exist, so the counter can move only if the stray event itself causes
  // a write.
  const int before = transactions;
  const Value e = Value::map({{"speech-active?"_kw, true}, {"speech-probability"_kw, 0.9}, {"occurred-at-ms"_kw, 5}});
  EXPECT_TRUE(handle_wake_event(other, e).is_nil());
  EXPECT_TRUE(runtime().get("last-wake-event"_kw).is_nil());
  EXPECT_EQ(transactions, before);
  EXPECT_EQ(snapshot().get("wake-vad-speech-active?"_kw), Value(false));

  // An equal detector is not the same one.
  EXPECT_TRUE(handle_wake_event(mine.assoc("copy"_kw, true).dissoc("copy"_kw), e).is_nil());

  EXPECT_EQ(handle_wake_event(mine, e), e);
  EXPECT_EQ(runtime().get("last-wake-event"_kw), e);
  EXPECT_EQ(snapshot().get("wake-vad-speech-active?"_kw), Value(true));
  EXPECT_EQ(snapshot().get("wake-vad-speech-probability"_kw), Value(0.9));
  EXPECT_EQ(snapshot().get("wake-vad-last-event-at-ms"_kw), Value(5));
}

TEST_F(WakeTest, MissingEventKeysReadAsNowAndNotSpeaking) {
  struct Case {
    const char* name;
    Value event;
    Value active;
    Value at;
  };
  // The missing time expects now(), read once here before any case runs, so the check relies on
  // now() answering the same when the event is handled. The flag must be exactly true: "yes" reads
  // as not speaking, and so does a missing flag.
  const std::vector<Case> cases = {
      {"no time", Value::map({{"speech-active?"_kw, true}}), Value(true), Value(now())},
      {"no speech flag", Value::map({{"occurred-at-ms"_kw, 9}}), Value(false), Value(9)},
      {"a truthy flag that is not true", Value::map({{"speech-active?"_kw, "yes"}, {"occurred-at-ms"_kw, 9}}),
       Value(false), Value(9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    // From the opposite state, so that the change shows.
    make_current(snapshot_with({{"wake-vad-speech-active?"_kw, c.active == Value(true) ? Value(false) : Value(true)}}));
    const Value v = registered_vad();
    handle_wake_event(v, c.event);
    EXPECT_EQ(snapshot().get("wake-vad-speech-active?"_kw), c.active);
    EXPECT_EQ(snapshot().get("wake-vad-last-event-at-ms"_kw), c.at);
    EXPECT_EQ(stored().get("wake-vad-speech-active?"_kw), c.active);
  }
}

TEST_F(WakeTest, DisablingRemovesTheDetectorOnce) {
  for (const bool with_context : {true, false}) {
    SCOPED_TRACE(with_context ? "with a run context" : "without a run context");
    fresh_run();
    if (with_context) swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, context("soniox"_kw)); });
    const Value v = registered_vad();
    // Filled in so that their removal can be seen. A hand-off left behind would matter later: the
    // hint rules below let a custom hint out once `wake-handoff-available?` is true.
    swap_runtime([](const Value& rt) {
      return rt.assoc("wake-handoff-available?"_kw, true)
          .assoc("wake-handoff"_kw, Value::map({{"id"_kw, "h-1"}}))
          .assoc("last-wake-event"_kw, Value::map());
    });
    // The first call finds v registered and removes it. The second finds nothing to remove and
    // answers false, so a caller can tell whether its own call did the removal.
    EXPECT_TRUE(disable_wake_vad_for_run(v));
    EXPECT_FALSE(disable_wake_vad_for_run(v));
    const Value rt = runtime();
    EXPECT_TRUE(rt.get("wake-vad"_kw).is_nil());
    EXPECT_TRUE(rt.get("last-wake-event"_kw).is_nil());
    EXPECT_TRUE(rt.get("wake-handoff"_kw).is_nil());
    EXPECT_EQ(rt.get("wake-handoff-available?"_kw), Value(false));
    // Of the two context keys checked, the availability flag changes and the session stays. Where
    // there was no context, none is created just to hold the flag.
    if (with_context) {
      EXPECT_EQ(run_context().get("wake-vad-available?"_kw), Value(false));
      EXPECT_EQ(run_context().get("session-id"_kw), Value("session-1"));
    } else {
      EXPECT_TRUE(run_context().is_nil());
    }
    EXPECT_EQ(wake_up_vad::snapshot(v).get("phase"_kw), "active"_kw) << "disabling never stops it";
  }
}

TEST_F(WakeTest, TheRestartIsCancelledOnceListeningStopped) {
  struct Case {
    const char* name;
    std::function<void()> stop;
  };
  const std::vector<Case> cases = {
      {"the user stopped", [this] { settle(stop_asr()); }},
      {"listening? answers false", [this] { listening = false; }},
      {"no run context", [] { swap_runtime([](const Value& rt) { return rt.assoc("run-context"_kw, Value()); }); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
    c.stop();
    // Counted after the stop, since stop_asr may close the stream itself and only a close made by
    // the restart would be wrong. The single connect expected below is that of the start above.
    const std::size_t closes = stream.closes.size();
    EXPECT_EQ(settle(restart_without_wake_vad()),
              action_result::failure("asr-wake-vad-fallback-cancelled"_kw,
                                     "Wake-VAD fallback was cancelled because listening stopped."));
    EXPECT_EQ(stream.connects.size(), 1u) << "no start";
    EXPECT_EQ(stream.closes.size(), closes) << "no stop";
  }
}

TEST_F(WakeTest, TheRestartKeepsTheRunContextAndStartsAgain) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  const Value v = registered_vad();
  // This comes before the restart because it sets `wake-vad-available?` to false in the run
  // context, and the second connect must show that flag along with the unchanged session.
  ASSERT_TRUE(disable_wake_vad_for_run(v));
  const Value result = settle(restart_without_wake_vad());
  EXPECT_EQ(result.get("success"_kw), Value(true)) << edn::print(result);
  // The first stream is closed once, with a reason of its own. This stop must not count as the
  // user's, which is checked at the end, because a stop by the user cancels the restart.
  EXPECT_EQ(stream.closes, std::vector<Value>({"wake-vad-failed"_kw}));
  ASSERT_EQ(stream.connects.size(), 2u);
  EXPECT_EQ(stream.connects[1].get("wake-vad-available?"_kw), Value(false));
  EXPECT_EQ(stream.connects[1].get("session-id"_kw), Value("session-1"));
  EXPECT_EQ(run_ids.size(), 2u);
  EXPECT_FALSE(is_user_stopped());
}

TEST_F(WakeTest, AFailedStopIsAnsweredAndNothingStarts) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  // The close is scripted to fail, so the first run's stream cannot be taken as gone. The restart
  // hands the failure back instead of connecting again, and the connect count stays at 1.
  stream.answer_close(Value::map({{"success"_kw, false}, {"error"_kw, error("asr-close-failed", "socket stuck")}}));
  const Value result = settle(restart_without_wake_vad());
  EXPECT_EQ(result.get("success"_kw), Value(false));
  EXPECT_EQ(stream.connects.size(), 1u);
}

// Which hints go out, as (active provider, detector, availability, hand-off, hint) → sent?
TEST_F(WakeTest, WhichHintsAreSent) {
  const Value speech_hint = Value::map({{"event-type"_kw, "wake-hint"_kw}, {"logical-audio-sequence"_kw, 4}});
  const Value activity =
      Value::map({{"speech-probability"_kw, 0.2}, {"speech-active?"_kw, false}, {"activity-only?"_kw, true}});
  struct Case {
    const char* name;
    const char* provider;
    bool detector;
    bool available;
    bool handoff;
    Value hint;
    bool sent;
  };
  // For soniox a speech hint is held back when the detector is unavailable, while an activity-only
  // hint goes out even then, or with no detector at all. For custom the hand-off decides: without
  // it both kinds are held back although the detector is registered and available, and with it the
  // speech hint goes out.
  const std::vector<Case> cases = {
      {"soniox gated", "soniox", true, true, false, speech_hint, true},
      {"soniox, detector unavailable: speech hint", "soniox", true, false, false, speech_hint, false},
      {"soniox, detector unavailable: activity-only hint", "soniox", true, false, false, activity, true},
      {"soniox, no detector: activity-only hint", "soniox", false, true, false, activity, true},
      {"custom, no hand-off", "custom", true, true, false, speech_hint, false},
      {"custom, activity-only, no hand-off", "custom", true, true, false, activity, false},
      {"custom, hand-off offered", "custom", true, true, true, speech_hint, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    CustomProvider on(true);
    // The provider is a char pointer, so one side is made a std::string; comparing two pointers
    // would compare addresses rather than text.
    ASSERT_EQ(start(context(c.provider == std::string("custom") ? "custom"_kw : "soniox"_kw,
                            {{"wake-vad-available?"_kw, c.available}}))
                  .get("success"_kw),
              Value(true));
    if (c.detector) registered_vad();
    if (c.handoff) swap_runtime([](const Value& rt) { return rt.assoc("wake-handoff-available?"_kw, true); });
    const Value result = settle(send_wake_hint(c.hint));
    EXPECT_EQ(hints_sent.size(), c.sent ? 1u : 0u);
    if (!c.sent) {
      // A hint held back is still answered as a success, so a caller has to look at `ignored?` to
      // learn that nothing was sent.
      EXPECT_EQ(result,
                Value::map({{"success"_kw, true}, {"ignored?"_kw, true}, {"reason"_kw, "no-waiting-handoff"_kw}}));
    }
  }
  // Without the operation nothing is sent, whatever holds.
  fresh_run();
  // Registered after fresh_run(), which puts the full adapter back and would undo this.
  register_stream_adapter(adapter_without("send-wake-hint!"_kw));
  swap_runtime([](const Value& rt) { return rt.assoc("wake-handoff-available?"_kw, true); });
  EXPECT_EQ(settle(send_wake_hint(speech_hint)).get("ignored?"_kw), Value(true));
}

TEST_F(WakeTest, TheHintIdComesFromTheHint) {
  ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
  registered_vad();
  // The id is taken in this order: the hint's own `wake-hint-id`, then its `event-id`, then
  // "wake-" followed by the logical audio sequence. So sequence 12 gives "wake-12", and a hint
  // with none of the three gets the bare "wake-".
  const std::vector<std::pair<Value, Value>> cases = {
      {Value::map({{"wake-hint-id"_kw, "w-1"}, {"event-id"_kw, "e-1"}, {"logical-audio-sequence"_kw, 3}}),
       Value("w-1")},
      {Value::map({{"event-id"_kw, "e-1"}, {"logical-audio-sequence"_kw, 3}}), Value("e-1")},
      {Value::map({{"logical-audio-sequence"_kw, 12}}), Value("wake-12")},
      {Value::map({{"activity-only?"_kw, true}}), Value("wake-")},
  };
  for (const auto& [hint, id] : cases) {
    // One run serves all the cases, so the previous hint has to be cleared for the count of 1 to
    // hold.
    hints_sent.clear();
    settle(send_wake_hint(hint));
    ASSERT_EQ(hints_sent.size(), 1u) << edn::print(hint);
    EXPECT_EQ(hints_sent[0], hint.assoc("wake-hint-id"_kw, id));
  }
}

TEST_F(WakeTest, AnAcceptedHintUsesUpTheHandoff) {
  const Value hint = Value::map({{"logical-audio-sequence"_kw, 1}});
  struct Case {
    const char* name;
    Value answer;
    Value provider_generation;  // after the hint
    bool handoff_left;
  };
  // The run begins at provider generation 1. Only a success that is not ignored counts as
  // accepted: it uses up the hand-off and records the generation if the answer brings one. The
  // ignored and failed answers carry 7 too, yet the snapshot stays at 1 and the hand-off remains.
  const std::vector<Case> cases = {
      {"accepted with a provider generation", Value::map({{"success"_kw, true}, {"provider-generation"_kw, 7}}),
       Value(7), false},
      {"accepted without one", Value::map({{"success"_kw, true}}), Value(1), false},
      {"ignored by the stream",
       Value::map({{"success"_kw, true}, {"ignored?"_kw, true}, {"provider-generation"_kw, 7}}), Value(1), true},
      {"failed", Value::map({{"success"_kw, false}, {"provider-generation"_kw, 7}}), Value(1), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fresh_run();
    ASSERT_EQ(start(context("soniox"_kw)).get("success"_kw), Value(true));
    ASSERT_EQ(snapshot().get("provider-generation"_kw), Value(1));
    swap_runtime([](const Value& rt) {
      return rt.assoc("wake-handoff-available?"_kw, true).assoc("wake-handoff"_kw, Value::map({{"id"_kw, "h"}}));
    });
    // Queued before the send: with an empty queue the adapter answers a plain success, which would
    // turn every case into the second one.
    hint_answers.push_back(c.answer);
    EXPECT_EQ(settle(send_wake_hint(hint)), c.answer);
    EXPECT_EQ(snapshot().get("provider-generation"_kw), c.provider_generation);
    EXPECT_EQ(snapshot().get("active-provider"_kw), "soniox"_kw);
    EXPECT_EQ(runtime().get("wake-handoff-available?"_kw), Value(c.handoff_left));
    EXPECT_EQ(runtime().get("wake-handoff"_kw).is_nil(), !c.handoff_left);
  }
}

}  // namespace asr_lifecycle_controller_wake_test
}  // namespace zorva::app::audio::asr_lifecycle_controller::testing
