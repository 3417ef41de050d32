// Stream sessions of the local recognition manager: starting a stream, recognizer events and the
// latency deadlines (local_asr_manager_stream.cpp).
#include "local_asr_manager_fixture.h"

namespace zorva::app::audio::local_asr_manager::testing {
namespace local_asr_manager_stream_test {

using Streams = ManagerTest;

Value partial() { return Value::map({{"event-type"_kw, "transcript-partial"_kw}, {"text"_kw, "hel"}}); }
// A nil latency leaves the key out entirely instead of storing nil, so final_event() makes the
// manager look for a latency elsewhere, while final_event(100) hands it one.
Value final_event(Value latency = Value()) {
  Value e = Value::map({{"event-type"_kw, "transcript-final"_kw}, {"text"_kw, "hello"}});
  if (!latency.is_nil()) e = std::move(e).assoc("finalization-latency-ms"_kw, std::move(latency));
  return e;
}

TEST_F(Streams, AStartHandsTheAdapterItsOptionsCallbacksAndLimits) {
  ManagerRef m = ready();
  // Moving the clock off its start gives the times below distinct values: the session starts at
  // 1000 and the warm-up lasts 30000 ms, so it ends at 31000.
  advance_to_ms(1000);
  const Value options = Value::map({{"session-id"_kw, "s"}, {"segment-id"_kw, "s-p"}});
  Value r = settle(start_session(m, options));
  EXPECT_TRUE(is_success(r));
  const Value arg = adapter.calls_of("start-stream!").at(0).arg;
  EXPECT_EQ(arg.get("control-timeout-ms"_kw), Value(121000));
  EXPECT_EQ(arg.get("runtime-config"_kw), Value::map({{"language"_kw, "en"}}));
  EXPECT_EQ(arg.get("provider"_kw), "local"_kw);
  // Both numbers are 1 because ready() has initialized the manager once and this is its first
  // stream. Later callbacks are matched against this pair.
  EXPECT_EQ(arg.get("generation"_kw), Value(1));
  EXPECT_EQ(arg.get("stream-generation"_kw), Value(1));
  EXPECT_EQ(arg.get("segment-id"_kw), Value("s-p"));
  EXPECT_EQ(m->state.phase, Phase::active);
  // The state keeps the options exactly as the caller gave them, without the limits and
  // generations that were added for the adapter.
  EXPECT_EQ(m->state.stream, options);
  EXPECT_EQ(m->state.session_started_at_ms, 1000);
  EXPECT_EQ(m->state.finalization_latency_warmup_until_ms, 31000);
  EXPECT_EQ(snapshot(*m).get("finalization-latency-warmup-active?"_kw), Value(true));
  auto started = events_of("stream-started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].get("stream"_kw), options);
  EXPECT_EQ(started[0].get("stream-generation"_kw), Value(1));
  // A started stream is announced to the event callback but not to the sink.
  EXPECT_TRUE(sunk.empty());

  // The options' own runtime configuration wins.
  settle(stop_session(m, Value::map()));
  // The stop has to come first, since a start is accepted only in the ready phase. This second
  // start is entry 1 in the adapter's call list, and its "fr" replaces the manager's "en".
  settle(start_session(m, Value::map({{"runtime-config"_kw, Value::map({{"language"_kw, "fr"}})}})));
  EXPECT_EQ(adapter.calls_of("start-stream!").at(1).arg.get("runtime-config"_kw), Value::map({{"language"_kw, "fr"}}));
}

TEST_F(Streams, AFailedOrSupersededStartLeavesFailed) {
  {
    ManagerRef m = ready();
    // The exception does not escape from start_session: it comes back as a failed result under the
    // start's own code, with the thrown text as its message.
    adapter.raise("start-stream!", "no worker");
    Value r = settle(start_session(m, Value::map()));
    EXPECT_EQ(code_of(r), "stream-start-failed"_kw);
    EXPECT_EQ(message_of(r), Value("no worker"));
    EXPECT_EQ(m->state.phase, Phase::failed);
  }
  {
    // An error reported while the start is pending opens the circuit and supersedes the stream.
    ManagerRef m = ready();
    // Holding the answer keeps the manager in the starting phase, and running the loop lets the
    // start reach the adapter, so its callbacks exist before they are used below.
    adapter.hold("start-stream!");
    async::Future<Value> f = start_session(m, Value::map());
    loop.run_until_idle();
    recognizer(partial());  // dropped: still :starting
    EXPECT_TRUE(events_of("transcript-partial").empty());
    // Opening the circuit moves the stream generation on, so the start that is still waiting now
    // belongs to an outdated stream.
    detail::call1(stream_on_error(), Value::map({{"code"_kw, "gone"_kw}}));
    EXPECT_EQ(m->state.phase, Phase::cooldown);
    adapter.release("start-stream!");
    Value r = settle(f);
    // The late answer is refused even though the adapter did not fail. The result names the
    // generations the start began with, 1 and 1, not the current ones, and the phase goes from
    // cooldown to failed.
    EXPECT_EQ(r, failure("stale-stream-generation"_kw, "The local ASR stream started after it was superseded.",
                         Value::map({{"generation"_kw, 1}, {"stream-generation"_kw, 1}})));
    EXPECT_EQ(m->state.phase, Phase::failed);
    // One reported error gives the sink two events: the error itself and the provider failure from
    // the circuit. The stale start adds no further one.
    EXPECT_EQ(sunk_of("stream-error").size(), 1u);
    EXPECT_EQ(sunk_of("provider-failed").size(), 1u);
  }
}

TEST_F(Streams, FinalsAreFlaggedAsWarmUpUntilItEnds) {
  ManagerRef m = ready();
  advance_to_ms(1000);
  settle(start_session(m, Value::map()));
  // The end of the warm-up is exclusive. The stream started at 1000, so a final at 30999 is still
  // ignored for latency, and one at 31000 counts.
  advance_to_ms(30999);
  recognizer(final_event(100));
  advance_to_ms(31000);
  recognizer(final_event(100));
  auto finals = sunk_of("transcript-final");
  ASSERT_EQ(finals.size(), 2u);
  EXPECT_EQ(finals[0].get("finalization-latency-ignored-for-warmup?"_kw), Value(true));
  EXPECT_EQ(finals[1].get("finalization-latency-ignored-for-warmup?"_kw), Value(false));
  // The state holds the flag of the latest final only, so the second one has overwritten the first
  // one's true.
  EXPECT_EQ(m->state.last_finalization_ignored_for_warmup, false);
  EXPECT_EQ(snapshot(*m).get("finalization-latency-warmup-active?"_kw), Value(false));
}

TEST_F(Streams, FinalizationLatencyAndItsLimit) {
  ManagerRef m = active();
  struct Case {
    Value event_latency;
    Value in_diagnostics;
    std::int64_t latency;
    bool slow;
  };
  // The limit of 6000 ms is itself still acceptable, so 6000 is not slow and 6001 is. A latency
  // found under the diagnostics serves when the event has none of its own, and fractions are cut
  // off: 7000.7 becomes 7000.
  const Case cases[] = {{6000, Value(), 6000, false},
                        {6001, Value(), 6001, true},
                        {Value(), 7000.7, 7000, true},
                        {Value(), 12, 12, false}};
  for (const Case& c : cases) {
    Value e = final_event(c.event_latency);
    // The diagnostics map is added only for the cases that use it, so the first two rows prove
    // that the event's own key is enough.
    if (!c.in_diagnostics.is_nil())
      e = std::move(e).assoc("diagnostics"_kw, Value::map({{"finalization-latency-ms"_kw, c.in_diagnostics}}));
    recognizer(e);
    EXPECT_EQ(sunk.back().get("finalization-latency-ms"_kw), Value(c.latency));
    EXPECT_EQ(m->state.last_finalization_latency_ms, c.latency);
    EXPECT_EQ(m->state.last_finalization_slow, c.slow);
  }
}

TEST_F(Streams, LatencyFromTheEndOfSpeechAndNoneWithoutIt) {
  ManagerRef m = active();
  advance_to_ms(4000);
  speech(true);
  advance_to_ms(5000);
  // The end of speech is stamped with the clock, 5000. Without a latency from the recognizer, the
  // final at 5700 is measured from here: 5700 - 5000 = 700.
  speech(false);
  EXPECT_EQ(m->state.last_vad_speech_ended_at_ms, 5000);
  advance_to_ms(5700);
  recognizer(final_event());
  EXPECT_EQ(sunk.back().get("finalization-latency-ms"_kw), Value(700));
  EXPECT_EQ(m->state.last_finalization_latency_ms, 700);
  EXPECT_EQ(m->state.last_finalization_at_ms, 5700);
  // The final uses up the end of speech. If the mark stayed, the next final would be measured from
  // an utterance that is already over.
  EXPECT_FALSE(m->state.last_vad_speech_ended_at_ms.has_value());
  // No end of speech now: the final carries nil and the last finalization stays.
  advance_to_ms(9000);
  recognizer(final_event());
  EXPECT_TRUE(sunk.back().get("finalization-latency-ms"_kw).is_nil());
  // get answers nil for a missing key as well, so this second check is needed to show that the key
  // is present and holds nil.
  EXPECT_TRUE(sunk.back().contains("finalization-latency-ms"_kw));
  EXPECT_EQ(m->state.last_finalization_latency_ms, 700);
  EXPECT_EQ(m->state.last_finalization_at_ms, 5700);
}

TEST_F(Streams, AMissedFinalIsReportedOnceAndItsFinalMarkedCounted) {
  ManagerRef m = ready();
  settle(start_session(m, Value::map()));
  advance_to_ms(40000);  // past the warm-up
  settle(submit_audio(m, chunk()));
  // Read after the submit, because the first chunk of an utterance is what gives it its number.
  // The miss has to be booked under this same number.
  const std::int64_t u = m->state.utterance_generation;
  speech(true);
  advance_to_ms(41000);
  speech(false);
  // The deadline runs 10000 ms from the end of speech at 41000. At 50999 nothing has happened yet,
  // and the next millisecond triggers it.
  advance_ms(9999);
  EXPECT_FALSE(m->state.final_deadline_missed);
  advance_ms(1);
  EXPECT_TRUE(m->state.final_deadline_missed);
  // With no final to measure, the deadline's own length is recorded as the latency. 10000 is above
  // the 6000 limit, so it also counts as slow.
  EXPECT_EQ(m->state.last_finalization_latency_ms, 10000);
  EXPECT_EQ(m->state.last_finalization_slow, true);
  // Remembering which utterance was counted is what keeps a second miss, or the late final, from
  // being counted again.
  EXPECT_EQ(m->state.finalization_performance_counted_utterance_generation, u);
  auto perf = events_of("performance-latency");
  ASSERT_EQ(perf.size(), 1u);
  EXPECT_EQ(perf[0].get("latency-kind"_kw), "finalization"_kw);
  EXPECT_EQ(perf[0].get("finalization-latency-ms"_kw), Value(10000));
  EXPECT_EQ(perf[0].get("finalization-latency-already-counted?"_kw), Value(true));
  EXPECT_TRUE(sunk_of("performance-latency").empty());  // never reaches the sink
  // Speech comes and goes again in the same utterance: the deadline misses again, but the
  // utterance was reported already.
  speech(true);
  speech(false);
  advance_ms(10000);
  EXPECT_EQ(events_of("performance-latency").size(), 1u);
  recognizer(final_event());
  // The late final still reaches the sink, flagged so that a consumer does not count the same
  // utterance's latency twice.
  EXPECT_EQ(sunk_of("transcript-final").back().get("finalization-latency-already-counted?"_kw), Value(true));
  // The next utterance starts uncounted.
  settle(submit_audio(m, chunk()));
  EXPECT_FALSE(m->state.final_deadline_missed);
  recognizer(final_event());
  EXPECT_EQ(sunk_of("transcript-final").back().get("finalization-latency-already-counted?"_kw), Value(false));
}

TEST_F(Streams, AMissedFinalDuringTheWarmUpIsRecordedButNotReported) {
  ManagerRef m = active();
  settle(submit_audio(m, chunk()));
  speech(true);
  speech(false);
  // The clock is only 10000 ms past the start of the stream, well inside the 30000 ms warm-up, so
  // the miss goes into the state and no event follows.
  advance_ms(10000);
  EXPECT_TRUE(m->state.final_deadline_missed);
  EXPECT_EQ(m->state.last_finalization_ignored_for_warmup, true);
  EXPECT_TRUE(events_of("performance-latency").empty());
  // The utterance stays uncounted because no latency was reported for it.
  EXPECT_FALSE(m->state.finalization_performance_counted_utterance_generation.has_value());
}

TEST_F(Streams, FirstPartialAndGapDeadlines) {
  ManagerRef m = active();
  settle(submit_audio(m, chunk()));
  // Partials while speech is unknown or inactive schedule no gap deadline.
  recognizer(partial());
  speech(false);
  recognizer(partial());
  // 20000 ms is far beyond both 5000 ms limits, so either deadline would have shown itself if it
  // had been scheduled.
  advance_ms(20000);
  EXPECT_FALSE(m->state.partial_gap_deadline_missed);
  EXPECT_FALSE(m->state.first_partial_deadline_missed);

  // Next utterance: speech starts with no partial, so the first-partial deadline runs.
  recognizer(final_event());
  // The final closed the first utterance, so this chunk opens a new one that has no partial yet.
  // That is the condition for the first-partial deadline.
  settle(submit_audio(m, chunk()));
  speech(true);
  advance_ms(4999);
  EXPECT_FALSE(m->state.first_partial_deadline_missed);
  advance_ms(1);
  EXPECT_TRUE(m->state.first_partial_deadline_missed);

  // A partial while speech is active arms the gap deadline; a newer partial supersedes it.
  recognizer(partial());
  // Counted from the first partial, its gap deadline would fall at 5000. The second partial at
  // 3000 moves it to 8000, so nothing is missed at 5000 and the miss comes at 8000.
  advance_ms(3000);
  recognizer(partial());
  advance_ms(2000);
  EXPECT_FALSE(m->state.partial_gap_deadline_missed);
  advance_ms(3000);
  EXPECT_TRUE(m->state.partial_gap_deadline_missed);
  // Two partials from each utterance arrive, including those after the missed first-partial
  // deadline: a miss is noted but does not close the stream.
  EXPECT_TRUE(sunk_of("transcript-partial").size() == 4u);
}

TEST_F(Streams, ACriticalThermalStateOpensTheCircuitAndTheDiagnosticStaysBack) {
  // The thermal state may be a string or a keyword, and serious is enough. Nil stands for the case
  // without a thermal state, where the resource-pressure flag alone opens the circuit.
  for (const Value& thermal : {Value("critical"), "serious"_kw, Value()}) {
    SCOPED_TRACE(edn::print(thermal));
    // The sink's list is shared by the managers of all rounds, so it is emptied to let each round
    // expect exactly one provider failure.
    sunk.clear();
    ManagerRef m = active();
    Value diag = Value::map({{"event-type"_kw, "runtime-diagnostic"_kw}, {"audio-backlog-ms"_kw, 320}});
    if (thermal.is_nil())
      diag = std::move(diag).assoc("diagnostics"_kw, Value::map({{"resource-pressure?"_kw, true}}));
    else
      diag = std::move(diag).assoc("diagnostics"_kw, Value::map({{"thermal-state"_kw, thermal}}));
    recognizer(diag);
    EXPECT_EQ(m->state.phase, Phase::cooldown);
    EXPECT_TRUE(sunk_of("runtime-diagnostic").empty());
    auto failed = sunk_of("provider-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].get("reason"_kw), "local-resource-pressure"_kw);
    EXPECT_EQ(failed[0].get("error"_kw),
              Value::map({{"code"_kw, "local-resource-pressure"_kw},
                          {"message"_kw, "The device cannot currently sustain local speech recognition."}}));
    // The diagnostic is withheld from the sink, but its backlog and the whole event are still
    // recorded in the state.
    EXPECT_EQ(m->state.audio_backlog_ms, 320);
    EXPECT_EQ(m->state.last_diagnostic, diag);
  }
  // A fair state passes the diagnostic on.
  ManagerRef m = active();
  // Here the thermal state sits on the event itself and not under its diagnostics.
  recognizer(Value::map({{"event-type"_kw, "runtime-diagnostic"_kw}, {"thermal-state"_kw, "fair"_kw}}));
  EXPECT_EQ(m->state.phase, Phase::active);
  EXPECT_EQ(sunk_of("runtime-diagnostic").size(), 1u);
}

TEST_F(Streams, StreamErrorsOpenTheCircuitWithTheirError) {
  ManagerRef m = active();
  recognizer(Value::map({{"event-type"_kw, "stream-error"_kw}, {"code"_kw, "decoder"_kw}, {"message"_kw, "bad"}}));
  auto failed = sunk_of("provider-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].get("reason"_kw), "local-runtime-error"_kw);
  // The error is built from four fixed keys, and those the event lacks are present as nil. An
  // exact comparison therefore has to list them.
  EXPECT_EQ(failed[0].get("error"_kw), Value::map({{"code"_kw, "decoder"_kw},
                                                   {"message"_kw, "bad"},
                                                   {"diagnostics"_kw, Value()},
                                                   {"recoverable?"_kw, Value()}}));
  EXPECT_EQ(sunk_of("stream-error").size(), 1u);
  // The old stream's callbacks are dead now.
  recognizer(partial());
  detail::call1(stream_on_error(), Value::map());
  EXPECT_EQ(sunk_of("transcript-partial").size(), 0u);
  EXPECT_EQ(sunk_of("stream-error").size(), 1u);
}

TEST_F(Streams, EventsOutsideActiveAndFlushingOrOfAnotherStreamAreDropped) {
  ManagerRef m = active();
  const std::int64_t g = m->state.generation;
  const std::int64_t s = m->state.stream_generation;
  // A nil answer means the event was dropped. Both generations must match, so being one off in
  // either is enough to lose the event.
  EXPECT_TRUE(handle_event(*m, g, s + 1, partial()).is_nil());
  EXPECT_TRUE(handle_event(*m, g + 1, s, partial()).is_nil());
  // Setting the phase by hand avoids a real flush. Late recognizer events are still wanted while
  // flushing, but no longer once the stream is stopping.
  m->state.phase = Phase::flushing;
  Value other = Value::map({{"event-type"_kw, "custom"_kw}});
  EXPECT_EQ(handle_event(*m, g, s, other).get("event-type"_kw), "custom"_kw);
  m->state.phase = Phase::stopping;
  EXPECT_TRUE(handle_event(*m, g, s, other).is_nil());
  // Only the event handled while flushing was emitted, and an event type the manager does not know
  // stays away from the sink.
  EXPECT_EQ(events_of("custom").size(), 1u);
  EXPECT_TRUE(sunk_of("custom").empty());
}

}  // namespace local_asr_manager_stream_test
}  // namespace zorva::app::audio::local_asr_manager::testing
