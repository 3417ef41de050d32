// Ordered audio intake and the pump (local_asr_manager_intake.cpp), and flush, stop and drain
// (local_asr_manager_stop.cpp) of the local recognition manager.
#include "local_asr_manager_fixture.h"

namespace zorva::app::audio::local_asr_manager::testing {
namespace local_asr_manager_intake_test {

using Intake = ManagerTest;

// The shape of an adapter that answers but refuses the chunk, as opposed to one that raises. The
// manager passes the message on to the submitter, so a test can give each refusal its own text and
// tell which one came back.
Value failed_submission(const char* message = "decoder refused") {
  return Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "x"_kw}, {"message"_kw, message}})}});
}

TEST_F(Intake, ChunksAreNumberedAndSubmittedOneAtATimeInOrder) {
  ManagerRef m = active();
  // Holding leaves a submission unanswered until the test releases it. Without that the first
  // chunk could finish at once, and the test could not show that the second waits for it.
  adapter.hold_all("submit-audio!");
  async::Future<Value> first = submit_audio(m, chunk(80));
  async::Future<Value> second = submit_audio(m, chunk(80));
  loop.run_until_idle();
  ASSERT_EQ(adapter.calls_of("submit-audio!").size(), 1u);
  EXPECT_EQ(adapter.calls_of("submit-audio!")[0].arg.get("sequence"_kw), Value(0));
  // The manager adds this limit to the chunk. At 16000 ms it lies one second beyond the 15000 ms
  // stall watch tested below, so the manager's own watch runs out first.
  EXPECT_EQ(adapter.calls_of("submit-audio!")[0].arg.get("submit-timeout-ms"_kw), Value(16000));
  adapter.release("submit-audio!", Value::map({{"success"_kw, true}, {"audio-backlog-ms"_kw, 40}}));
  loop.run_until_idle();
  EXPECT_EQ(first.get(), Value::map({{"success"_kw, true}, {"audio-backlog-ms"_kw, 40}}));
  // The first answer lets the pump hand over the second chunk, but that submission is held too, so
  // its future stays open until the next release.
  EXPECT_FALSE(second.is_ready());
  ASSERT_EQ(adapter.calls_of("submit-audio!").size(), 2u);
  EXPECT_EQ(adapter.calls_of("submit-audio!")[1].arg.get("sequence"_kw), Value(1));
  adapter.release("submit-audio!");
  EXPECT_TRUE(is_success(settle(second)));
  EXPECT_EQ(m->state.accepted_audio_ms, 160);
  EXPECT_EQ(m->state.next_sequence, 2);
  // The first answer set the backlog to 40 ms. The second release passes no backlog of its own,
  // and the state ends at 0 rather than keeping the older figure.
  EXPECT_EQ(m->state.audio_backlog_ms, 0);
  EXPECT_FALSE(m->audio_pumping);
}

TEST_F(Intake, AGapOrRepeatIsRefusedAndKeepsTheExpectedNumber) {
  ManagerRef m = active();
  // Chunks without a number take the next one, here 0, 1 and 2, so the manager expects 3 from now
  // on.
  for (int i = 0; i < 3; ++i) settle(submit_audio(m, chunk()));
  Value r = settle(submit_audio(m, chunk(80, 5)));
  EXPECT_EQ(r, failure("audio-chunk-out-of-order"_kw, "Local ASR audio chunks must be submitted in order.",
                       Value::map({{"dropped?"_kw, true}, {"received-sequence"_kw, 5}, {"expected-sequence"_kw, 3}})));
  // Number 2 was already used. A repeat is refused with the same code as the gap before it, and
  // neither refusal moves the expected number, which is why the 3 on the next line is accepted.
  EXPECT_EQ(code_of(settle(submit_audio(m, chunk(80, 2)))), "audio-chunk-out-of-order"_kw);
  EXPECT_TRUE(is_success(settle(submit_audio(m, chunk(80, 3)))));
  // An explicit number advances the count just as an assigned one does: after the accepted 3, this
  // unnumbered chunk gets 4.
  settle(submit_audio(m, chunk()));
  EXPECT_EQ(adapter.calls_of("submit-audio!").back().arg.get("sequence"_kw), Value(4));
}

TEST_F(Intake, RefusalsAnswerAtOnceWithTheirShapes) {
  ManagerRef m = active();
  // The state is set by hand so that one condition is tested at a time. The phase is still active
  // here, which shows that an open circuit refuses a chunk by itself.
  m->state.circuit_open = true;
  EXPECT_EQ(settle(submit_audio(m, chunk())),
            failure("local-asr-circuit-open"_kw, "Local ASR is temporarily unavailable.",
                    Value::map({{"dropped?"_kw, true}})));
  m->state.circuit_open = false;
  m->state.phase = Phase::flushing;
  EXPECT_EQ(settle(submit_audio(m, chunk())),
            failure("audio-submit-invalid-phase"_kw, "The local ASR manager stream is not active.",
                    Value::map({{"dropped?"_kw, true}, {"phase"_kw, "flushing"_kw}})));
  // Neither refusal reached the adapter or used up a number, so the next accepted chunk would
  // still be number 0.
  EXPECT_TRUE(adapter.calls_of("submit-audio!").empty());
  EXPECT_EQ(m->state.next_sequence, 0);
}

TEST_F(Intake, TwoFailuresInARowOpenTheCircuitOnceAndASuccessResetsTheCount) {
  ManagerRef m = active();
  // The scripted answers are used up in order, one a submission: failure, success, failure. The
  // count of failures in a row therefore goes 1, 0, 1.
  adapter.answer("submit-audio!", failed_submission());
  adapter.answer("submit-audio!", Value::map({{"success"_kw, true}}));
  adapter.answer("submit-audio!", failed_submission());
  Value r1 = settle(submit_audio(m, chunk(80)));
  EXPECT_EQ(message_of(r1), Value("decoder refused"));
  EXPECT_EQ(m->state.consecutive_failures, 1);
  settle(submit_audio(m, chunk(80)));
  EXPECT_EQ(m->state.consecutive_failures, 0);
  settle(submit_audio(m, chunk(80)));
  // Two submissions have failed by now, but a success lay between them, so the count stands at 1
  // and the circuit stays closed.
  EXPECT_EQ(m->state.phase, Phase::active);

  // The next failure is the second in a row. Holding it keeps the 40 ms chunk in the queue, so
  // that the circuit opens with audio still waiting.
  adapter.hold_all("submit-audio!");
  async::Future<Value> tripping = submit_audio(m, chunk(80));
  async::Future<Value> behind = submit_audio(m, chunk(40));
  loop.run_until_idle();
  adapter.release("submit-audio!", failed_submission("again"));
  loop.run_until_idle();
  EXPECT_EQ(message_of(tripping.get()), Value("again"));
  // The chunk that tripped the circuit gets the adapter's own error, while the one behind it,
  // never submitted, is cancelled with the circuit's reason.
  EXPECT_EQ(behind.get(), cancelled_audio_result("local-runtime-circuit-open"_kw));
  EXPECT_EQ(m->state.phase, Phase::cooldown);
  auto failed = sunk_of("provider-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].get("reason"_kw), "local-runtime-circuit-open"_kw);
  EXPECT_EQ(get_in(failed[0], {"error"_kw, "message"_kw}), Value("again"));
  // Failed audio and the detached chunk behind it are retained; all of it counts as dropped.
  EXPECT_EQ(m->state.retained_audio_ms, 80 + 80 + 80 + 40);
  // The first, third and tripping chunks give 80 ms each and the waiting one 40, together 280. The
  // second chunk succeeded and is the 80 ms in the accepted total.
  EXPECT_EQ(m->state.dropped_audio_ms, 80 + 80 + 80 + 40);
  EXPECT_EQ(m->state.accepted_audio_ms, 80);
  // Every failure emitted a diagnostic; the tripping one says the circuit opened.
  auto diags = sunk_of("runtime-diagnostic");
  EXPECT_EQ(get_in(diags.back(), {"health"_kw, "circuit-open?"_kw}), Value(true));
  EXPECT_EQ(get_in(diags.back(), {"health"_kw, "consecutive-failures"_kw}), Value(2));
}

TEST_F(Intake, ASubmissionThatRaisesFailsWithItsTextAndCountsAsAFailure) {
  ManagerRef m = active();
  // An exception takes another path than a refusal: its text becomes the message and is repeated
  // under :exception. It still counts as a failure, yet one alone does not open the circuit.
  adapter.raise("submit-audio!", "worker stopped");
  Value r = settle(submit_audio(m, chunk(80)));
  EXPECT_EQ(r, failure("audio-submit-failed"_kw, "worker stopped",
                       Value::map({{"exception"_kw, Value::map({{"message"_kw, "worker stopped"}})}})));
  EXPECT_EQ(m->state.consecutive_failures, 1);
  EXPECT_EQ(m->state.dropped_audio_ms, 80);
  EXPECT_EQ(m->state.retained_audio_ms, 80);
  EXPECT_EQ(get_in(sunk_of("runtime-diagnostic").back(), {"error"_kw, "message"_kw}), Value("worker stopped"));
}

TEST_F(Intake, AnAnswerForASupersededGenerationIsCancelledAsStale) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> f = submit_audio(m, chunk(80));
  loop.run_until_idle();
  // The generation must move after the adapter has the chunk. The loop ran first for that reason;
  // otherwise the submission would still be in the queue and not in flight.
  next_generation(*m);  // a new initialization began while the chunk was with the adapter
  adapter.release("submit-audio!");
  EXPECT_EQ(settle(f), cancelled_audio_result("stale-local-generation"_kw));
  // The release reports success, but for an older generation, so the 80 ms are credited neither as
  // accepted nor as dropped.
  EXPECT_EQ(m->state.accepted_audio_ms, 0);
  EXPECT_EQ(m->state.dropped_audio_ms, 0);
  // Regression: the answered entry no longer stays in flight, where it held a later drain until
  // the drain timed out and counted it as dropped a second time.
  EXPECT_EQ(m->audio_in_flight, nullptr);
  EXPECT_EQ(producer_health(*m).get("queue-size"_kw), Value(0));
}

TEST_F(Intake, ALateResultAfterADetachChangesNothing) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> f = submit_audio(m, chunk(80));
  loop.run_until_idle();
  // The abort answers the submitter without waiting for the adapter. The adapter's own answer is
  // still to come, and the copy of the state taken below shows whether it changes anything.
  abort_local_intake(*m, Value());
  loop.run_until_idle();
  const Value answered = f.get();
  EXPECT_EQ(answered, cancelled_audio_result("local-intake-aborted"_kw));
  const ManagerState before = m->state;
  // A failure is the telling case: if it were still counted, consecutive_failures would rise to 1
  // and the audio could be dropped a second time.
  adapter.release("submit-audio!", failed_submission());
  loop.run_until_idle();
  EXPECT_EQ(f.get(), answered);
  EXPECT_EQ(m->state.consecutive_failures, before.consecutive_failures);
  EXPECT_EQ(m->state.accepted_audio_ms, before.accepted_audio_ms);
  EXPECT_EQ(m->state.dropped_audio_ms, before.dropped_audio_ms);
  // An abort throws its audio away, whereas an opened circuit keeps it as retained audio.
  EXPECT_EQ(m->state.retained_audio_ms, 0);
  EXPECT_EQ(m->state.phase, Phase::active);
  EXPECT_FALSE(m->audio_pumping);
  // The fence holds until the next stream.
  EXPECT_EQ(code_of(settle(submit_audio(m, chunk()))), "audio-submit-invalid-phase"_kw);
}

TEST_F(Intake, PumpDiagnosticsAreRateLimitedWhileSubmissionsSucceed) {
  ManagerRef m = active();
  for (int i = 0; i < 30; ++i) {  // three seconds, a chunk every 100 ms
    settle(submit_audio(m, chunk(100)));
    advance_ms(100);
  }
  auto diags = sunk_of("runtime-diagnostic");
  // The chunks arrive at 0, 100 and so on up to 2900 ms. With one diagnostic a second, those at 0,
  // 1000 and 2000 ms report.
  ASSERT_EQ(diags.size(), 3u);
  EXPECT_EQ(diags[0].get("audio-seconds-received"_kw), Value(0.1));
  // The chunk at 1000 ms is the eleventh, and eleven chunks of 100 ms make 1.1 seconds received.
  EXPECT_EQ(diags[1].get("audio-seconds-received"_kw), Value(1.1));
  EXPECT_EQ(diags[0].get("inference-latency-ms"_kw), Value(0));
  EXPECT_EQ(diags[0].get("health"_kw), Value::map({{"circuit-open?"_kw, false}, {"consecutive-failures"_kw, 0}}));
}

TEST_F(Intake, AnsweredChunksLeaveNoStallWatchToWakeTheLoop) {
  // Regression: each chunk left two 15 s timers behind, so listening woke the loop twice a block
  // for nothing.
  ManagerRef m = active();
  // The count is compared with this baseline instead of zero, because a started stream may have
  // timers of its own.
  const std::size_t before = loop.active_timers();
  adapter.hold_all("submit-audio!");
  async::Future<Value> first = submit_audio(m, chunk(80));
  submit_audio(m, chunk(80));
  loop.run_until_idle();
  EXPECT_EQ(loop.active_timers(), before + 2) << "the first chunk's submission watch, the second's queue watch";
  adapter.release("submit-audio!");
  loop.run_until_idle();
  // When the second chunk leaves the queue, its queue watch gives way to a submission watch, so
  // the total falls by the first chunk's watch alone.
  EXPECT_EQ(loop.active_timers(), before + 1) << "the second chunk's submission";
  adapter.release("submit-audio!");
  loop.run_until_idle();
  EXPECT_EQ(loop.active_timers(), before);
  adapter.answer_all("submit-audio!");
  // With answers coming at once, twenty chunks must not add a single timer. A leftover of one a
  // chunk would show as before + 20.
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(is_success(settle(submit_audio(m, chunk(80)))));
  EXPECT_EQ(loop.active_timers(), before);
  EXPECT_TRUE(is_success(first.get()));
}

TEST_F(Intake, AStalledSubmissionOpensTheCircuitAndItsLateAnswerIsStale) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> stuck = submit_audio(m, chunk(80));
  advance_ms(1000);
  async::Future<Value> queued = submit_audio(m, chunk(80));
  // The clock now stands at 1000 + 13999 = 14999 ms, one short of the limit counted from the first
  // submission. The second chunk, queued at 1000, would reach its own limit at 16000.
  advance_ms(13999);
  EXPECT_EQ(m->state.phase, Phase::active);
  advance_ms(1);
  EXPECT_EQ(m->state.phase, Phase::cooldown);
  auto failed = sunk_of("provider-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].get("reason"_kw), "local-provider-stall"_kw);
  EXPECT_EQ(failed[0].get("error"_kw), Value::map({{"code"_kw, "local-provider-stall"_kw},
                                                   {"message"_kw, "Local speech recognition provider stalled."},
                                                   {"timeout-ms"_kw, 15000}}));
  EXPECT_EQ(stuck.get(), cancelled_audio_result("local-provider-stall"_kw));
  EXPECT_EQ(queued.get(), cancelled_audio_result("local-provider-stall"_kw));
  // Both chunks are retained, the stuck one and the queued one, 80 ms each.
  EXPECT_EQ(m->state.retained_audio_ms, 160);
  // The adapter answers after the circuit has opened. The late success neither adds accepted audio
  // nor replaces the result the submitter already has.
  adapter.release("submit-audio!");
  loop.run_until_idle();
  EXPECT_EQ(m->state.accepted_audio_ms, 0);
  EXPECT_EQ(stuck.get(), cancelled_audio_result("local-provider-stall"_kw));
}

TEST_F(Intake, TheQueueAgeCheckReportsSizeBacklogAndAge) {
  ManagerRef m = active();
  // A pump stuck on an earlier stream's submission keeps the new stream's chunks queued.
  adapter.hold("submit-audio!");
  submit_audio(m, chunk(80));
  loop.run_until_idle();
  abort_local_intake(*m, Value());
  settle(stop_session(m, Value::map()));
  // Stopping and starting again gives a new stream but not a new pump: the old one still awaits
  // the held answer, which keeps audio_pumping true below.
  settle(start_session(m, Value::map()));
  advance_to_ms(2000);
  async::Future<Value> a = submit_audio(m, chunk(80));
  submit_audio(m, chunk(40));
  EXPECT_TRUE(m->audio_pumping);
  EXPECT_EQ(m->audio_queue.size(), 2u);
  // The first chunk was queued at 2000 ms, so at 17000 ms it is 15000 ms old. The backlog adds
  // both chunks, 80 + 40 = 120.
  advance_ms(15000);
  auto failed = sunk_of("provider-failed");
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].get("error"_kw),
            Value::map({{"code"_kw, "local-provider-stall"_kw},
                        {"message"_kw, "Local speech recognition provider stalled while audio was queued."},
                        {"queue-size"_kw, 2},
                        {"backlog-ms"_kw, 120},
                        {"queue-age-ms"_kw, 15000}}));
  EXPECT_EQ(a.get(), cancelled_audio_result("local-provider-stall"_kw));
  // The old submission's answer, when it comes, lets the pump go idle.
  adapter.release("submit-audio!");
  loop.run_until_idle();
  EXPECT_FALSE(m->audio_pumping);
}

TEST_F(Intake, AFailureInsideThePumpAnswersItsEntryAndThePumpGoesOn) {
  // The manager's clock holds a reference to this flag, so it is declared before the manager and
  // outlives the local handle.
  bool broken = false;
  ManagerRef m = create_manager(
      Value::map({{"adapter"_kw, adapter.adapter()},
                  {"event-sink"_kw, Value::map({{"accept-event!"_kw, detail::make_fn1("sink",
                                                                                      [this](const Value& e) {
                                                                                        sunk.push_back(e);
                                                                                        return Value();
                                                                                      })}})},
                  {"clock-ms"_kw, make_fn("clock", [&broken](std::span<const Value>) -> Value {
                     if (broken) {
                       // The flag is cleared before the throw so that one reading fails and the
                       // next works. The pump needs a working clock again to report the failure
                       // and submit the second chunk.
                       broken = false;
                       throw Error("clock broke");
                     }
                     return Value(0);
                   })}}));
  settle(initialize(m, Value::map()));
  settle(start_session(m, Value::map()));
  adapter.hold_all("submit-audio!");
  async::Future<Value> first = submit_audio(m, chunk(80));
  async::Future<Value> second = submit_audio(m, chunk(80));
  loop.run_until_idle();
  broken = true;  // the pump's next reading of the time, right after the answer, fails
  adapter.release("submit-audio!");
  loop.run_until_idle();
  EXPECT_EQ(
      first.get(),
      failure("local-audio-pump-failed"_kw, "Local speech recognition audio processing failed.",
              Value::map({{"dropped?"_kw, true}, {"exception"_kw, Value::map({{"message"_kw, "clock broke"}})}})));
  auto diags = sunk_of("runtime-diagnostic");
  ASSERT_EQ(diags.size(), 1u);
  EXPECT_EQ(diags[0].get("error"_kw),
            Value::map({{"code"_kw, "local-audio-pump-failed"_kw}, {"message"_kw, "clock broke"}}));
  // The second chunk has already gone to the adapter, although the first ended in an exception:
  // the failure cost one entry, not the pump.
  EXPECT_EQ(adapter.calls_of("submit-audio!").size(), 2u);
  adapter.release("submit-audio!");
  EXPECT_TRUE(is_success(settle(second)));
  EXPECT_EQ(m->audio_in_flight, nullptr);
}

TEST_F(Intake, AnInjectedClockStillLimitsDiagnosticsToOneAnInterval) {
  // Regression: the interval compares two readings of the same clock, never the wall clock with
  // an injected one.
  ManagerRef m = active();  // the fixture's clock counts from 0, far from the wall clock
  // Ten chunks from 0 to 900 ms all fall within a second of the first diagnostic, so one is
  // expected. Measured against the wall clock, the gap would look huge and more would be sent.
  for (int i = 0; i < 10; ++i) {
    settle(submit_audio(m, chunk(100)));
    advance_ms(100);
  }
  EXPECT_EQ(sunk_of("runtime-diagnostic").size(), 1u);
}

// --- flush, drain and stop ------------------------------------------------------------------------

using Ending = ManagerTest;

TEST_F(Ending, AFlushDrainsTheQueueFirstAndReturnsToItsPhase) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> a = submit_audio(m, chunk(80));
  async::Future<Value> b = submit_audio(m, chunk(80));
  // The flush begins while both chunks wait, so it has to see them through before it may call the
  // adapter.
  async::Future<Value> f = flush(m, Value::map({{"reason"_kw, "stopped"_kw}}));
  loop.run_until_idle();
  EXPECT_EQ(m->state.phase, Phase::flushing);
  EXPECT_EQ(code_of(settle(submit_audio(m, chunk()))), "audio-submit-invalid-phase"_kw);
  // The pump keeps going while flushing, and the stall watch stays silent.
  advance_ms(50);
  adapter.release("submit-audio!");
  advance_ms(50);
  adapter.release("submit-audio!");
  // The short advance gives the drain time to notice that nothing is waiting any more.
  advance_ms(20);
  EXPECT_TRUE(adapter.calls_of("flush!").size() == 1u);
  // The caller's options are passed on with a control time limit added by the manager.
  EXPECT_EQ(adapter.calls_of("flush!")[0].arg,
            Value::map({{"reason"_kw, "stopped"_kw}, {"control-timeout-ms"_kw, 11000}}));
  EXPECT_TRUE(is_success(settle(f)));
  EXPECT_TRUE(is_success(a.get()));
  EXPECT_TRUE(is_success(b.get()));
  EXPECT_EQ(m->state.phase, Phase::active);
  EXPECT_EQ(m->state.accepted_audio_ms, 160);
}

TEST_F(Ending, ACircuitOpenedDuringAFlushIsNotUndoneByIt) {
  // Regression: the flush used to put back :active over an open circuit and a fenced intake.
  ManagerRef m = active();
  // The held chunk keeps the flush draining, so that the stream error arrives in the middle of it.
  adapter.hold_all("submit-audio!");
  submit_audio(m, chunk(80));
  async::Future<Value> f = flush(m, Value::map());
  loop.run_until_idle();
  recognizer(
      Value::map({{"event-type"_kw, "stream-error"_kw}, {"code"_kw, "decoder"_kw}}));  // still handled while flushing
  EXPECT_EQ(m->state.phase, Phase::cooldown);
  adapter.release("submit-audio!");
  advance_ms(10);
  // The flush itself still succeeds. It just does not restore the phase it began in, since the
  // circuit has opened meanwhile.
  EXPECT_TRUE(is_success(settle(f)));
  EXPECT_EQ(m->state.phase, Phase::cooldown);
  EXPECT_TRUE(m->state.circuit_open);
  EXPECT_EQ(snapshot(*m).get("phase"_kw), "cooldown"_kw);
}

TEST_F(Ending, AFlushWithNothingQueuedCallsTheAdapterAtOnceAndClearsRetainedAudio) {
  ManagerRef m = active();
  AudioEntry e;
  e.duration_ms = 300;
  // Retaining an entry directly gives the flush something to clear without a failed submission
  // first.
  retain_audio_entry(*m, e);
  Value r = settle(flush(m, Value::map()));
  EXPECT_TRUE(is_success(r));
  // The test clock has not moved: with nothing to drain, the flush does not wait even one
  // interval.
  EXPECT_EQ(loop.now() - origin, std::chrono::milliseconds(0));
  EXPECT_EQ(m->state.retained_audio_ms, 0);
  EXPECT_EQ(m->state.phase, Phase::active);
  // A failing adapter flush leaves :failed, from which a further flush is accepted.
  adapter.raise("flush!", "flush broke");
  Value failed = settle(flush(m, Value::map()));
  EXPECT_EQ(code_of(failed), "stream-flush-failed"_kw);
  EXPECT_EQ(message_of(failed), Value("flush broke"));
  EXPECT_EQ(m->state.phase, Phase::failed);
  EXPECT_TRUE(is_success(settle(flush(m, Value::map()))));
  // A successful flush returns to the phase it started from, here :failed. It does not make the
  // manager usable again.
  EXPECT_EQ(m->state.phase, Phase::failed);
}

TEST_F(Ending, AFlushFromCooldownWaitsForTheSubmissionStillInFlight) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  submit_audio(m, chunk(80));
  loop.run_until_idle();
  // Opening the circuit does not call back the chunk the adapter already holds, so the flush must
  // wait for that answer even though the submitter's audio is detached.
  open_circuit(*m, "local-runtime-error"_kw, Value());
  async::Future<Value> f = flush(m, Value::map());
  advance_ms(500);
  EXPECT_FALSE(f.is_ready());
  EXPECT_TRUE(adapter.calls_of("flush!").empty());
  adapter.release("submit-audio!");
  advance_ms(10);
  EXPECT_TRUE(is_success(settle(f)));
  EXPECT_EQ(m->state.phase, Phase::cooldown);
}

TEST_F(Ending, TheDrainGivesUpAtItsLimitCountingTheEntryInFlight) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> a = submit_audio(m, chunk(80));
  async::Future<Value> b = submit_audio(m, chunk(80));
  async::Future<Value> c = submit_audio(m, chunk(80));
  async::Future<Value> f = flush(m, Value::map());
  // The drain limit is 10000 ms, below the 15000 ms of the stall watch. One millisecond short of
  // it the flush is still waiting.
  advance_ms(9999);
  EXPECT_FALSE(f.is_ready());
  advance_ms(1);
  ASSERT_TRUE(f.is_ready());
  EXPECT_EQ(f.get(), failure("audio-drain-timeout"_kw, "Timed out waiting for queued local ASR audio.",
                             Value::map({{"queue-size"_kw, 3}})));
  EXPECT_EQ(m->state.phase, Phase::failed);
  EXPECT_TRUE(adapter.calls_of("flush!").empty());
  EXPECT_EQ(c.get(), cancelled_audio_result("audio-drain-timeout"_kw));
  EXPECT_EQ(m->state.retained_audio_ms, 0);
  // The entry in flight counts along with the two queued ones: three entries, 240 ms. A drain that
  // times out drops them without retaining any.
  EXPECT_EQ(m->state.dropped_audio_ms, 240);
  EXPECT_TRUE(m->state.runtime_fenced);
}

TEST_F(Ending, AStopDropsWhatIsQueuedAndEmitsOneStreamStopped) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> a = submit_audio(m, chunk(80));
  async::Future<Value> b = submit_audio(m, chunk(80));
  loop.run_until_idle();
  // Unlike a flush, a stop does not wait for the queue. It finishes although the adapter never
  // answers the held submission, and the 160 ms cover that chunk and the queued one.
  Value r = settle(stop_session(m, Value::map({{"discard?"_kw, true}, {"reason"_kw, "listening-stopped"_kw}})));
  EXPECT_EQ(
      r,
      Value::map({{"success"_kw, true}, {"fenced?"_kw, true}, {"discarded?"_kw, true}, {"dropped-audio-ms"_kw, 160}}));
  EXPECT_EQ(a.get(), cancelled_audio_result("stream-stopped"_kw));
  EXPECT_EQ(b.get(), cancelled_audio_result("stream-stopped"_kw));
  EXPECT_EQ(m->state.phase, Phase::ready);
  auto stopped = events_of("stream-stopped");
  ASSERT_EQ(stopped.size(), 1u);
  EXPECT_EQ(stopped[0].get("reason"_kw), "listening-stopped"_kw);
  EXPECT_EQ(
      adapter.calls_of("stop-stream!")[0].arg,
      Value::map({{"discard?"_kw, true}, {"reason"_kw, "listening-stopped"_kw}, {"control-timeout-ms"_kw, 11000}}));
  EXPECT_TRUE(m->state.stream.is_nil());
  EXPECT_FALSE(m->state.session_started_at_ms.has_value());
  EXPECT_FALSE(m->state.finalization_latency_warmup_until_ms.has_value());
}

TEST_F(Ending, AStopAfterTheCircuitOpenedOrAnAbortDetachesNothingMore) {
  for (bool circuit : {true, false}) {
    SCOPED_TRACE(circuit ? "circuit" : "abort");
    ManagerRef m = active();
    adapter.hold_all("submit-audio!");
    submit_audio(m, chunk(80));
    if (circuit)
      open_circuit(*m, "local-runtime-error"_kw, Value());
    else
      abort_local_intake(*m, "listening-stopped"_kw);
    Value r = settle(stop_session(m, Value::map({{"reason"_kw, "x"_kw}})));
    // The circuit or the abort has already detached the chunk, so the stop finds nothing to drop
    // and does not count the 80 ms again.
    EXPECT_EQ(r.get("dropped-audio-ms"_kw), Value(0));
    EXPECT_EQ(r.get("discarded?"_kw), Value(false));
    EXPECT_EQ(m->state.phase, Phase::ready);
    EXPECT_EQ(m->state.retained_audio_ms, 0);  // what the circuit retained is gone after a stop
    adapter.answer_all("submit-audio!");
  }
}

TEST_F(Ending, AFailedStopStillLeavesNoStreamAndNoRetainedAudio) {
  ManagerRef m = active();
  AudioEntry e;
  e.duration_ms = 100;
  retain_audio_entry(*m, e);
  adapter.raise("stop-stream!", "worker stopped");
  Value r = settle(stop_session(m, Value::map({{"reason"_kw, "x"_kw}})));
  EXPECT_EQ(code_of(r), "stream-stop-failed"_kw);
  EXPECT_EQ(message_of(r), Value("worker stopped"));
  // The adapter's failure does not reopen the intake: the result still reports the fence, and the
  // stream is cleared as after a successful stop.
  EXPECT_EQ(r.get("fenced?"_kw), Value(true));
  // Retained audio had left the queue earlier, so clearing its 100 ms is not reported as dropped
  // by this stop.
  EXPECT_EQ(r.get("dropped-audio-ms"_kw), Value(0));
  EXPECT_TRUE(r.contains("exception"_kw));
  EXPECT_EQ(m->state.phase, Phase::failed);
  EXPECT_TRUE(m->state.stream.is_nil());
  EXPECT_EQ(m->state.retained_audio_ms, 0);
  EXPECT_TRUE(events_of("stream-stopped").empty());
}

TEST_F(Ending, AnAbortFencesTheIntakeWithoutChangingThePhase) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> a = submit_audio(m, chunk(80));
  async::Future<Value> b = submit_audio(m, chunk(80));
  // Called without a reason, the abort uses its default, local-intake-aborted, which the waiting
  // submitters receive.
  Value r = abort_local_intake(*m);
  EXPECT_EQ(r.get("dropped-audio-ms"_kw), Value(160));
  loop.run_until_idle();
  EXPECT_EQ(b.get(), cancelled_audio_result("local-intake-aborted"_kw));
  EXPECT_EQ(m->state.phase, Phase::active);
  // The phase in the refusal reads active, which shows that the fence alone turned the chunk away.
  EXPECT_EQ(settle(submit_audio(m, chunk())),
            failure("audio-submit-invalid-phase"_kw, "The local ASR manager stream is not active.",
                    Value::map({{"dropped?"_kw, true}, {"phase"_kw, "active"_kw}})));
  EXPECT_EQ(abort_local_intake(*m, "listening-stopped"_kw).get("dropped?"_kw), Value(false));
}

TEST_F(Ending, ADisposedManagerRefusesInitialization) {
  ManagerRef m = active();
  adapter.hold_all("submit-audio!");
  async::Future<Value> a = submit_audio(m, chunk(80));
  dispose(*m);
  loop.run_until_idle();
  EXPECT_EQ(a.get(), cancelled_audio_result("manager-disposed"_kw));
  EXPECT_EQ(settle(initialize(m, Value::map())),
            failure("manager-disposed"_kw, "The local ASR manager has been disposed.", Value::map()));
  EXPECT_EQ(m->state.phase, Phase::disposed);
  // Disposing the manager answers its submitters but leaves the adapter alone: it neither unloads
  // the model nor disposes the adapter.
  EXPECT_TRUE(adapter.calls_of("unload-model!").empty());
  EXPECT_TRUE(adapter.calls_of("dispose!").empty());
}

}  // namespace local_asr_manager_intake_test
}  // namespace zorva::app::audio::local_asr_manager::testing
