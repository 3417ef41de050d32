// The local recognition manager's record, adapter contract, results and events
// (local_asr_manager.cpp), its initialization and circuit breaker (local_asr_manager_init.cpp),
// producer health and retained audio (local_asr_manager_producer.cpp), and the phase table of
// every lifecycle operation.
#include "core/log.h"
#include "local_asr_manager_fixture.h"

namespace zorva::app::audio::local_asr_manager::testing {
namespace local_asr_manager_test {

using Contract = ManagerTest;

TEST_F(Contract, CreationRefusesAnAdapterThatIsNoMapOrLacksAnOperation) {
  try {
    create_manager(Value::map({{"adapter"_kw, "nope"}}));
    FAIL() << "expected an error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Local ASR manager requires an adapter map.");
    // The error's data holds the rejected value, so a caller can see what was passed as the
    // adapter.
    EXPECT_EQ(e.data(), Value::map({{"adapter"_kw, "nope"}}));
  }
  // Each of the nine, :dispose! included although the manager never calls it.
  for (const Value& op : required_adapter_operations().items()) {
    // Only one operation is removed at a time, so the error has to name exactly that one and not
    // just the first in the list.
    Value lacking = adapter.adapter().dissoc(op);
    try {
      create_manager(Value::map({{"adapter"_kw, lacking}}));
      // ADD_FAILURE records the problem and lets the loop go on to the remaining operations, where
      // FAIL would leave the test at once.
      ADD_FAILURE() << "accepted an adapter without " << edn::print(op);
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Local ASR adapter is missing an operation.");
      EXPECT_EQ(e.data().get("operation"_kw), op);
      EXPECT_EQ(e.data().get("required-operations"_kw), required_adapter_operations());
    }
  }
  // The loop above would pass without checking anything if the list were empty, so its length is
  // pinned separately.
  EXPECT_EQ(required_adapter_operations().count(), 9u);
}

TEST_F(Contract, DefaultsOfAFreshManagerAndItsSnapshot) {
  // Nothing but the adapter is given, so the callbacks, provider, clock and configuration below
  // are all defaults.
  ManagerRef m = create_manager(Value::map({{"adapter"_kw, adapter.adapter()}}));
  EXPECT_EQ(m->callbacks, Value::map());
  EXPECT_EQ(m->provider, "local"_kw);
  // Without :clock-ms the loop's wall clock: the fake clock starts at 2024-01-01T00:00:00Z.
  EXPECT_EQ(now_ms(*m), 1704067200000);
  advance_ms(1500);
  EXPECT_EQ(now_ms(*m), 1704067201500);

  Value s = snapshot(*m);
  EXPECT_EQ(s.get("phase"_kw), "uninitialized"_kw);
  EXPECT_EQ(s.get("finalization-latency-warmup-active?"_kw), Value(false));
  EXPECT_EQ(s.get("config"_kw), default_config());
  // The failure diagnostics are left out of the snapshot until there are some, unlike the last
  // inference time, which is present from the beginning with a nil value.
  EXPECT_FALSE(s.contains("last-failure-diagnostics"_kw));
  EXPECT_EQ(s.get("generation"_kw), Value(0));
  EXPECT_EQ(s.get("dropped-audio-ms"_kw), Value(0));
  EXPECT_TRUE(s.contains("last-inference-ms"_kw));
  EXPECT_TRUE(s.get("last-inference-ms"_kw).is_nil());
}

TEST_F(Contract, AnInjectedClockIsMadeAnInteger) {
  ManagerRef m = create_manager(
      Value::map({{"adapter"_kw, adapter.adapter()},
                  {"clock-ms"_kw, make_fn("c", [](std::span<const Value>) { return Value(12345.9); })}}));
  // The fraction is cut off, not rounded: 12345.9 gives 12345.
  EXPECT_EQ(now_ms(*m), 12345);
}

TEST_F(Contract, ApplyConfigOverridesEverythingButTheRuntimeConfig) {
  ManagerRef m = make(Value::map({{"max-consecutive-failures"_kw, 3}}));
  Value effective = apply_config(
      *m, Value::map({{"final-deadline-ms"_kw, 8000}, {"runtime-config"_kw, Value::map({{"language"_kw, "de"}})}}));
  // The new setting is laid over the manager's configuration. The limit of 3 given at creation
  // survives because the call does not mention it, and the "de" runtime configuration is ignored
  // in favour of "en".
  EXPECT_EQ(effective.get("final-deadline-ms"_kw), Value(8000));
  EXPECT_EQ(effective.get("max-consecutive-failures"_kw), Value(3));
  EXPECT_EQ(effective.get("runtime-config"_kw), Value::map({{"language"_kw, "en"}}));
  // The merged configuration is stored in the manager as well as returned, so later reads see
  // 8000.
  EXPECT_EQ(config_value(*m, "final-deadline-ms"_kw), Value(8000));
  // A nil configuration changes nothing and simply answers the current one.
  EXPECT_EQ(apply_config(*m, Value()), effective);
}

TEST_F(Contract, InvokeAdapterTurnsEveryAnswerIntoAResult) {
  ManagerRef m = make();
  struct Case {
    const char* name;
    std::function<void()> script;
    Value expected;  // nil: a failure with the code and "boom"
  };
  // A map is taken as the adapter's own result and passed through, even without :success, while
  // any other value is wrapped as a success: 42 becomes success true with value 42. Futures are
  // awaited first and then treated the same way.
  const Case cases[] = {
      {"plain value", [&] { adapter.answer("flush!", 42); }, Value::map({{"success"_kw, true}, {"value"_kw, 42}})},
      {"map without :success",
       [&] {
         adapter.answer("flush!", Value::map({{"ok"_kw, 1}}));
       },
       Value::map({{"ok"_kw, 1}})},
      {"future of a value", [&] { adapter.answer("flush!", async::future_value(async::Future<Value>::ready(7))); },
       Value::map({{"success"_kw, true}, {"value"_kw, 7}})},
      {"throw", [&] { adapter.raise("flush!", "boom"); }, Value()},
      {"failed future", [&] { adapter.fail_future("flush!", "boom"); }, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // The last argument is the code a failure will carry. It is used only when the adapter throws
    // or its future fails, which both end in the same shape.
    Value r = settle(invoke_adapter(m, "flush!"_kw, Value::map(), "stream-flush-failed"_kw));
    if (!c.expected.is_nil()) {
      EXPECT_EQ(r, c.expected);
    } else {
      EXPECT_EQ(r.get("success"_kw), Value(false));
      EXPECT_EQ(code_of(r), "stream-flush-failed"_kw);
      EXPECT_EQ(message_of(r), Value("boom"));
      // The exception is kept as data beside the error, so its text can be read in two places.
      EXPECT_EQ(get_in(r, {"exception"_kw, "message"_kw}), Value("boom"));
    }
  }
  // The calls went through on an uninitialized manager and left its phase alone, failures
  // included. Checking and changing the phase is up to the operations that call invoke_adapter.
  EXPECT_EQ(m->state.phase, Phase::uninitialized);
}

TEST_F(Contract, SuccessAndFailureShapes) {
  // success only fills in a missing :success, so a map that already says false keeps it.
  EXPECT_EQ(success(Value::map({{"success"_kw, false}, {"a"_kw, 1}})),
            Value::map({{"success"_kw, false}, {"a"_kw, 1}}));
  EXPECT_EQ(success(), Value::map({{"success"_kw, true}}));
  // failure works the other way round: its own :success and :error replace those in the extra map,
  // here true and 1, and only unrelated keys such as k survive.
  EXPECT_EQ(
      failure("x"_kw, "m", Value::map({{"success"_kw, true}, {"error"_kw, 1}, {"k"_kw, 2}})),
      Value::map(
          {{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "x"_kw}, {"message"_kw, "m"}})}, {"k"_kw, 2}}));
}

TEST_F(Contract, OnlyProviderEventsReachTheSinkAndOnlyTheSinksCopyCarriesTheManager) {
  ManagerRef m = make();
  Value started = emit(*m, Value::map({{"event-type"_kw, "stream-started"_kw}}));
  emit(*m, Value::map({{"event-type"_kw, "performance-latency"_kw}}));
  // The manager's provider is only a default, so an event that names its own keeps it. The started
  // event above has none and gets "local".
  Value final_event = emit(*m, Value::map({{"event-type"_kw, "transcript-final"_kw}, {"provider"_kw, "other"_kw}}));
  ASSERT_EQ(events.size(), 3u);
  ASSERT_EQ(sunk.size(), 1u);
  // The sink's copy carries the manager and still equals the returned event, so the attached
  // manager takes no part in comparisons.
  EXPECT_EQ(sunk[0], final_event);
  EXPECT_EQ(final_event.get("provider"_kw), "other"_kw);
  EXPECT_EQ(started.get("provider"_kw), "local"_kw);
  EXPECT_EQ(started.get("manager-generation"_kw), Value(0));
  EXPECT_EQ(started.get("manager-stream-generation"_kw), Value(0));
  EXPECT_TRUE(event_manager(sunk[0]).identical(m->as_value()));
  // The event callback's copy and the returned event stay without the manager. Only the sink can
  // get back from an event to the manager that sent it.
  EXPECT_TRUE(event_manager(events[2]).is_nil());
  EXPECT_TRUE(event_manager(final_event).is_nil());
}

// --- the phase table: every operation from every phase ---------------------------------------

struct PhaseRow {
  Phase phase;
  // Flushing depends on this as well as on the phase: active and failed appear both with and
  // without a stream, and flush goes ahead only with one.
  bool stream_set;
  // What each operation answers: the refusal's code, or nil when the operation goes ahead.
  Value initialize;
  Value start;
  Value submit;
  Value flush;
  // False does not mean a refusal. The stop then still succeeds, but answers that the stream was
  // already stopped and leaves the adapter alone.
  bool stop_accepted;
};

TEST_F(Contract, EveryOperationFollowsThePhaseTable) {
  // This is a marker for the table only and not a code the manager returns.
  const Value busy = "already"_kw;  // initialize answered from the phase alone
  const Value no_start = "stream-start-invalid-phase"_kw;
  const Value no_submit = "audio-submit-invalid-phase"_kw;
  const Value no_flush = "stream-flush-invalid-phase"_kw;
  // To read a row, take active without a stream: initialize begins a new attempt, start is
  // refused, submit is accepted, flush is refused for lack of a stream, and stop is carried out.
  const PhaseRow rows[] = {
      {Phase::uninitialized, false, Value(), no_start, no_submit, no_flush, false},
      {Phase::probing, false, busy, no_start, no_submit, no_flush, false},
      {Phase::preparing_model, false, busy, no_start, no_submit, no_flush, false},
      {Phase::warming, false, busy, no_start, no_submit, no_flush, false},
      {Phase::ready, false, busy, Value(), no_submit, no_flush, false},
      {Phase::starting, false, Value(), no_start, no_submit, no_flush, true},
      {Phase::active, true, Value(), no_start, Value(), Value(), true},
      {Phase::active, false, Value(), no_start, Value(), no_flush, true},
      {Phase::flushing, true, Value(), no_start, no_submit, no_flush, true},
      {Phase::stopping, true, Value(), no_start, no_submit, no_flush, false},
      {Phase::cooldown, true, Value(), no_start, no_submit, Value(), true},
      {Phase::failed, true, Value(), no_start, no_submit, Value(), true},
      {Phase::failed, false, Value(), no_start, no_submit, no_flush, true},
      {Phase::disposed, false, "manager-disposed"_kw, no_start, no_submit, no_flush, false},
  };
  for (const PhaseRow& row : rows) {
    SCOPED_TRACE(edn::print(phase_keyword(row.phase)) + (row.stream_set ? " with a stream" : ""));
    // The operations change the phase, so each one gets a manager of its own. The phase is written
    // directly, which means no attempt or stream is really running behind it and the generation is
    // still 0.
    auto fresh = [&] {
      ManagerRef m = make();
      m->state.phase = row.phase;
      if (row.stream_set) m->state.stream = Value::map({{"session-id"_kw, "s"}});
      return m;
    };
    {
      ManagerRef m = fresh();
      Value r = settle(initialize(m, Value::map()));
      // The marker has to be tested before the nil check. It is not nil either, and would
      // otherwise be compared with an error code.
      if (row.initialize == busy) {
        EXPECT_TRUE(is_success(r));
        // Either key will do here: a ready manager says already-ready? and a warming one
        // already-initializing?.
        EXPECT_TRUE(r.get("already-ready?"_kw).truthy() || r.get("already-initializing?"_kw).truthy()) << edn::print(r);
        EXPECT_EQ(m->state.phase, row.phase);
        // An unchanged generation proves that no new attempt was begun behind the answer.
        EXPECT_EQ(m->state.generation, 0);
      } else if (!row.initialize.is_nil()) {
        EXPECT_EQ(code_of(r), row.initialize);
        EXPECT_EQ(m->state.phase, row.phase);
      } else {
        EXPECT_EQ(r.get("phase"_kw), "ready"_kw);
        // Going ahead takes the next generation, even from phases such as active or cooldown that
        // already had a stream.
        EXPECT_EQ(m->state.generation, 1);
      }
    }
    {
      ManagerRef m = fresh();
      Value r = settle(start_session(m, Value::map()));
      if (row.start.is_nil()) {
        EXPECT_TRUE(is_success(r));
        EXPECT_EQ(m->state.phase, Phase::active);
      } else {
        EXPECT_EQ(r, failure(row.start, "The local ASR manager is not ready for a stream.",
                             Value::map({{"phase"_kw, phase_keyword(row.phase)}})));
        EXPECT_EQ(m->state.phase, row.phase);
      }
    }
    {
      ManagerRef m = fresh();
      Value r = settle(submit_audio(m, chunk()));
      if (row.submit.is_nil()) {
        EXPECT_TRUE(is_success(r));
      } else {
        // The refusal says that the chunk was dropped, so the caller knows the manager has not
        // kept it for later.
        EXPECT_EQ(r, failure(row.submit, "The local ASR manager stream is not active.",
                             Value::map({{"dropped?"_kw, true}, {"phase"_kw, phase_keyword(row.phase)}})));
        EXPECT_EQ(m->state.phase, row.phase);
        // A refused chunk uses up no sequence number, so the numbering of accepted chunks has no
        // gaps from it.
        EXPECT_EQ(m->state.next_sequence, 0);
      }
    }
    {
      ManagerRef m = fresh();
      Value r = settle(flush(m, Value::map({{"reason"_kw, "stopped"_kw}})));
      if (row.flush.is_nil()) {
        EXPECT_TRUE(is_success(r));
        EXPECT_EQ(m->state.phase, row.phase);  // back where it began
      } else {
        EXPECT_EQ(r, failure(row.flush, "The local ASR manager stream is not active.",
                             Value::map({{"phase"_kw, phase_keyword(row.phase)}})));
        EXPECT_EQ(m->state.phase, row.phase);
      }
    }
    {
      ManagerRef m = fresh();
      // The adapter is shared by all rows and already holds the stops of earlier ones, so only the
      // difference from this count is meaningful.
      const std::size_t stops_before = adapter.calls_of("stop-stream!").size();
      Value r = settle(stop_session(m, Value::map({{"reason"_kw, "listening-stopped"_kw}})));
      // Stopping succeeds in every row, whether or not there was something to stop.
      EXPECT_TRUE(is_success(r));
      if (row.stop_accepted) {
        EXPECT_EQ(m->state.phase, Phase::ready);
        // An accepted stop leads to ready and reports that the stream was fenced, so a new start
        // is possible from there.
        EXPECT_EQ(r.get("fenced?"_kw), Value(true));
        EXPECT_EQ(adapter.calls_of("stop-stream!").size(), stops_before + 1);
      } else {
        EXPECT_EQ(
            r,
            Value::map({{"success"_kw, true}, {"already-stopped?"_kw, true}, {"phase"_kw, phase_keyword(row.phase)}}));
        EXPECT_EQ(m->state.phase, row.phase);
        EXPECT_EQ(adapter.calls_of("stop-stream!").size(), stops_before);
      }
    }
  }
}

// --- initialization ----------------------------------------------------------------------------

using Initialization = ManagerTest;

TEST_F(Initialization, ReachesReadyThroughProbeLoadAndWarmup) {
  ManagerRef m = make();
  // Holding all three answers stops the attempt at each step, which is the only way to see the
  // phases in between.
  adapter.hold("probe!");
  adapter.hold("load-model!");
  adapter.hold("warmup!");
  const Value model = Value::map({{"model-path"_kw, "/m.bin"}});
  async::Future<Value> f = initialize(m, model);
  // The attempt moves forward on the loop, so the loop has to run before each look at the phase
  // and the adapter's calls.
  loop.run_until_idle();
  EXPECT_EQ(m->state.phase, Phase::probing);
  // The probe gets the whole configuration, while loading and warm-up get only the runtime part of
  // it. The model goes to all three.
  EXPECT_EQ(adapter.calls_of("probe!")[0].arg, Value::map({{"config"_kw, manager_config(*m)}, {"model"_kw, model}}));
  adapter.release("probe!", Value::map({{"success"_kw, true}, {"probe"_kw, 1}}));
  loop.run_until_idle();
  EXPECT_EQ(m->state.phase, Phase::preparing_model);
  const Value load_arg = Value::map({{"runtime-config"_kw, Value::map({{"language"_kw, "en"}})}, {"model"_kw, model}});
  EXPECT_EQ(adapter.calls_of("load-model!")[0].arg, load_arg);
  adapter.release("load-model!");
  loop.run_until_idle();
  EXPECT_EQ(m->state.phase, Phase::warming);
  // The model is recorded once loading has succeeded, before the warm-up has proved it usable.
  EXPECT_EQ(m->state.model, model);
  EXPECT_EQ(adapter.calls_of("warmup!")[0].arg, load_arg);
  adapter.release("warmup!", Value::map({{"success"_kw, true}, {"warm"_kw, 2}}));
  Value r = settle(f);
  // The result hands back the full answers of the probe and the warm-up together with the model,
  // but not the answer of the loading step.
  EXPECT_EQ(r, Value::map({{"success"_kw, true},
                           {"phase"_kw, "ready"_kw},
                           {"probe"_kw, Value::map({{"success"_kw, true}, {"probe"_kw, 1}})},
                           {"warmup"_kw, Value::map({{"success"_kw, true}, {"warm"_kw, 2}})},
                           {"model"_kw, model}}));
  EXPECT_EQ(m->state.phase, Phase::ready);
  auto ready_events = events_of("manager-ready");
  ASSERT_EQ(ready_events.size(), 1u);
  EXPECT_EQ(ready_events[0].get("model"_kw), model);
  // Readiness is announced to the event callback only and does not reach the sink.
  EXPECT_TRUE(sunk.empty());
}

TEST_F(Initialization, ASecondCallIsAnsweredFromThePhaseAlone) {
  ManagerRef m = make();
  adapter.hold("warmup!");
  async::Future<Value> first = initialize(m, Value::map());
  loop.run_until_idle();
  ASSERT_EQ(m->state.phase, Phase::warming);
  // The second call settles while the warm-up is still held, so it does not wait for the first
  // one. Its success means only that an attempt is under way, and the phase in the answer tells
  // how far it is.
  Value second = settle(initialize(m, Value::map()));
  EXPECT_EQ(second, Value::map({{"success"_kw, true}, {"already-initializing?"_kw, true}, {"phase"_kw, "warming"_kw}}));
  adapter.release("warmup!");
  EXPECT_TRUE(is_success(settle(first)));
  // The count is taken after the first attempt is complete, so any further adapter call could only
  // come from the repeated initialize.
  const std::size_t calls = adapter.calls.size();
  EXPECT_EQ(settle(initialize(m, Value::map())), Value::map({{"success"_kw, true}, {"already-ready?"_kw, true}}));
  EXPECT_EQ(adapter.calls.size(), calls);
  // Three calls were made, but only the first one took a generation.
  EXPECT_EQ(m->state.generation, 1);
}

TEST_F(Initialization, EachFailingStepRecordsItsCode) {
  struct Case {
    const char* op;
    Value code;
    bool raise;
  };
  // The flag chooses between an adapter that answers with a failure and one that throws. Both have
  // to end under the code of the step.
  const Case cases[] = {{"probe!", "local-probe-failed"_kw, false},
                        {"probe!", "local-probe-failed"_kw, true},
                        {"load-model!", "model-load-failed"_kw, false},
                        {"warmup!", "model-warmup-failed"_kw, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.op) + (c.raise ? " raising" : " failing"));
    // The event list is shared by the cases, and a leftover failure would break the count of one
    // below.
    events.clear();
    ManagerRef m = make();
    // The adapter's own code is deliberately different from the step's. The result must replace
    // "own" with the step's code, yet keep the message and the extra key.
    const Value answer = Value::map({{"success"_kw, false},
                                     {"error"_kw, Value::map({{"code"_kw, "own"_kw}, {"message"_kw, "no runtime"}})},
                                     {"extra"_kw, 5}});
    if (c.raise)
      adapter.raise(c.op, "no runtime");
    else
      adapter.answer(c.op, answer);
    Value r = settle(initialize(m, Value::map({{"model-path"_kw, "/m"}})));
    EXPECT_EQ(code_of(r), c.code);
    EXPECT_EQ(message_of(r), Value("no runtime"));
    EXPECT_EQ(r.get("success"_kw), Value(false));
    if (!c.raise) {
      EXPECT_EQ(r.get("extra"_kw), Value(5));
    }  // the adapter's other keys stay
    EXPECT_EQ(m->state.phase, Phase::failed);
    EXPECT_EQ(m->state.last_error.get("code"_kw), c.code);
    EXPECT_EQ(m->state.last_error.get("message"_kw), Value("no runtime"));
    if (!c.raise) {
      // The details keep the adapter's answer untouched, its own code included. After a throw
      // there is no such answer, so they hold the failure built from the exception, which already
      // has the step's code.
      EXPECT_EQ(m->state.last_error.get("details"_kw), answer);
    } else
      EXPECT_EQ(get_in(m->state.last_error, {"details"_kw, "error"_kw, "code"_kw}), c.code);
    // The model is stored between loading and warm-up, so only a failed warm-up leaves one behind.
    // After the other failures it is nil.
    EXPECT_EQ(m->state.model.is_nil(), std::string(c.op) != "warmup!");
    auto failed = events_of("manager-failed");
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].get("code"_kw), c.code);
    // A retry takes the next generation and clears the error.
    Value again = settle(initialize(m, Value::map()));
    // The scripted failure served one call only, so the same adapter now lets the retry through
    // from the failed phase.
    EXPECT_TRUE(is_success(again));
    EXPECT_EQ(m->state.generation, 2);
    EXPECT_TRUE(m->state.last_error.is_nil());
  }
}

TEST_F(Initialization, AnAttemptOvertakenByANewerOneReportsItselfStale) {
  ManagerRef m = make();
  // Two holds are set, one for each attempt. They are released in the order of the calls, so the
  // first release below belongs to the older attempt.
  adapter.hold("warmup!");
  adapter.hold("warmup!");
  async::Future<Value> older = initialize(m, Value::map());
  loop.run_until_idle();
  // A failure elsewhere lets a second attempt start while the first still warms up.
  fail(*m, "model-load-failed"_kw, "x", Value());
  // The failure has put the manager in the failed phase, from which initialize goes ahead. It
  // takes generation 2, and the first attempt still holds 1.
  async::Future<Value> newer = initialize(m, Value::map());
  loop.run_until_idle();
  EXPECT_EQ(m->state.generation, 2);
  adapter.release("warmup!");
  Value r = settle(older);
  // After its warm-up the older attempt compares generations and finds 2 where it began with 1. It
  // answers with its own number and must touch neither the phase nor the error, which belong to
  // the newer attempt.
  EXPECT_EQ(r, failure("stale-manager-generation"_kw, "ASR initialization completed for a stale generation.",
                       Value::map({{"generation"_kw, 1}})));
  EXPECT_EQ(m->state.phase, Phase::warming);  // as the newer attempt set it
  adapter.release("warmup!");
  EXPECT_TRUE(is_success(settle(newer)));
  EXPECT_EQ(m->state.phase, Phase::ready);
}

// --- the circuit breaker -------------------------------------------------------------------------

using Circuit = ManagerTest;

TEST_F(Circuit, TwoOpeningsDetachReportAndEmitOnce) {
  ManagerRef m = active(Value(), /*with_abort=*/true);
  // With the answers held, the first chunk stays in flight and the second one waits in the queue,
  // so opening the circuit finds 80 + 40 = 120 ms to detach.
  adapter.hold_all("submit-audio!");
  async::Future<Value> a = submit_audio(m, chunk(80));
  async::Future<Value> b = submit_audio(m, chunk(40));
  loop.run_until_idle();
  // Read before the circuit opens, because opening it moves the number on.
  const std::int64_t failed_stream = m->state.stream_generation;
  const Value error = Value::map({{"code"_kw, "boom"_kw}});

  // The capture begins after the set-up, so the lines it counts come from the two openings alone.
  log::Capture capture;
  EXPECT_TRUE(open_circuit(*m, "local-runtime-error"_kw, error));
  // The second opening is refused because the circuit is already open, and its different reason is
  // lost. Everything below must look as if only the first had happened.
  EXPECT_FALSE(open_circuit(*m, "local-provider-stall"_kw, error));

  EXPECT_EQ(m->state.phase, Phase::cooldown);
  EXPECT_TRUE(m->state.circuit_open);
  EXPECT_TRUE(m->state.runtime_fenced);
  // The number has moved by one and not by two, so the refused opening did not detach again.
  EXPECT_EQ(m->state.stream_generation, failed_stream + 1);
  EXPECT_EQ(m->state.dropped_audio_ms, 120);
  EXPECT_EQ(m->state.retained_audio_ms, 120);  // a runtime error retains what it detached
  EXPECT_EQ(adapter.calls_of("abort!").size(), 1u);
  EXPECT_EQ(adapter.calls_of("abort!")[0].arg,
            Value::map({{"error"_kw, error}, {"reason"_kw, "local-runtime-error"_kw}}));
  EXPECT_EQ(capture.lines_starting("[ASR] Local provider failure reported.").size(), 1u);
  EXPECT_EQ(capture.lines().size(), 1u);

  auto failed = sunk_of("provider-failed");
  ASSERT_EQ(failed.size(), 1u);
  const Value& e = failed[0];
  // The audio is detached before the event is sent, so the event and its diagnostics carry the new
  // stream number and not that of the stream that failed.
  EXPECT_EQ(e.get("manager-stream-generation"_kw), Value(failed_stream + 1));
  EXPECT_EQ(get_in(e, {"diagnostics"_kw, "stream-generation"_kw}), Value(failed_stream + 1));
  EXPECT_EQ(get_in(e, {"diagnostics"_kw, "trigger"_kw}), "local-runtime-error"_kw);
  EXPECT_EQ(get_in(e, {"diagnostics"_kw, "dropped-audio-ms"_kw}), Value(120));
  // This is the producer's health from before the detach, with the chunk in flight and the queued
  // one. Taken afterwards, it would show an empty queue and say nothing about the cause.
  EXPECT_EQ(get_in(e, {"diagnostics"_kw, "producer-health-before-detach"_kw, "queue-size"_kw}), Value(2));
  EXPECT_EQ(get_in(e, {"diagnostics"_kw, "thresholds"_kw}), Value::map({{"provider-stall-timeout-ms"_kw, 15000},
                                                                        {"partial-gap-deadline-ms"_kw, 5000},
                                                                        {"first-partial-deadline-ms"_kw, 5000},
                                                                        {"max-finalization-latency-ms"_kw, 6000}}));
  // The backlog is also the one from before the detach, while the dropped total beside it already
  // includes the 120 ms just detached.
  EXPECT_EQ(get_in(e, {"health"_kw, "backlog-ms"_kw}), Value(120));
  EXPECT_EQ(get_in(e, {"health"_kw, "dropped-audio-ms"_kw}), Value(120));
  EXPECT_EQ(e.get("recoverable?"_kw), Value(true));
  EXPECT_EQ(e.get("error"_kw), error);
  // The state keeps the same diagnostics as the event, so they can still be read after the event
  // is gone.
  EXPECT_EQ(m->state.last_failure_diagnostics, e.get("diagnostics"_kw));

  loop.run_until_idle();
  // Both callers get an answer although the adapter gave none: the chunk in flight and the queued
  // one are settled as fenced, with the reason of the first opening.
  EXPECT_EQ(code_of(a.get()), "local-audio-fenced"_kw);
  EXPECT_EQ(b.get().get("reason"_kw), "local-runtime-error"_kw);
}

TEST_F(Circuit, AbortIsAskedOnlyWhenOfferedAndItsFailureIsPrinted) {
  ManagerRef without = active();
  // This adapter offers no abort, and the circuit opens all the same.
  open_circuit(*without, "local-runtime-error"_kw, Value());
  EXPECT_TRUE(adapter.calls_of("abort!").empty());

  ManagerRef with = active(Value(), true);
  adapter.raise("abort!", "abort broke");
  log::Capture capture;
  // The abort throws, but the circuit still opens and reports its failure. The exception ends up
  // in the log and not with the caller.
  EXPECT_TRUE(open_circuit(*with, "local-resource-pressure"_kw, Value()));
  auto lines = capture.lines_starting("[ASR] Local provider abort failed.");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("abort broke"), std::string::npos);
  // The sink is shared by both managers, so this is one failure from each.
  EXPECT_EQ(sunk_of("provider-failed").size(), 2u);
}

TEST_F(Circuit, AStreamStartClosesItAndInitializeDoesNot) {
  ManagerRef m = active();
  open_circuit(*m, "local-runtime-error"_kw, Value());
  // Cooldown allows a new attempt, which brings the manager back to ready with the circuit still
  // marked open. A prepared model does not yet show that a stream works.
  Value again = settle(initialize(m, Value::map()));
  EXPECT_TRUE(is_success(again));
  EXPECT_EQ(m->state.generation, 2);
  EXPECT_TRUE(m->state.circuit_open);
  EXPECT_TRUE(is_success(settle(start_session(m, Value::map()))));
  // The successful start is what clears the circuit, the fence and the failure count, so the next
  // failure can be reported again.
  EXPECT_FALSE(m->state.circuit_open);
  EXPECT_FALSE(m->state.runtime_fenced);
  EXPECT_EQ(m->state.consecutive_failures, 0);
}

// --- producer health and retained audio -----------------------------------------------------------

using Producer = ManagerTest;

TEST_F(Producer, HealthCountsTheEntryInFlightAndTheQueue) {
  ManagerRef m = active();
  // With nothing waiting the counts are 0, but the oldest time and age are nil, since there is no
  // entry they could describe.
  EXPECT_EQ(producer_health(*m), Value::map({{"queue-size"_kw, 0},
                                             {"backlog-ms"_kw, 0},
                                             {"oldest-enqueued-at-ms"_kw, Value()},
                                             {"oldest-age-ms"_kw, Value()}}));
  adapter.hold_all("submit-audio!");
  advance_to_ms(1000);
  // The first chunk goes straight to the adapter and is held in flight, so the two after it have
  // to queue. Its time, 1000, is the oldest of the three.
  submit_audio(m, chunk(80));
  advance_to_ms(1040);
  submit_audio(m, chunk(80));
  advance_to_ms(1080);
  submit_audio(m, chunk(80));
  // Published at the last enqueue; the next one changes the cells, not the copies.
  EXPECT_EQ(m->state.producer_queue_size, 3);
  EXPECT_EQ(m->state.producer_backlog_ms, 240);
  EXPECT_EQ(m->state.producer_oldest_enqueued_at_ms, 1000);
  advance_to_ms(1500);
  // The health is worked out at the moment of the call: 3 chunks of 80 ms make 240, and the oldest
  // has waited 1500 - 1000 = 500 ms.
  EXPECT_EQ(producer_health(*m), Value::map({{"queue-size"_kw, 3},
                                             {"backlog-ms"_kw, 240},
                                             {"oldest-enqueued-at-ms"_kw, 1000},
                                             {"oldest-age-ms"_kw, 500}}));
  m->audio_queue.push_back(std::make_shared<AudioEntry>());
  // The entry was pushed past submit_audio, so the published copy still says 3 while the queue
  // itself now makes 4. The snapshot reads the copy.
  EXPECT_EQ(snapshot(*m).get("producer-queue-size"_kw), Value(3));
  m->audio_queue.pop_back();
  // A clock behind the oldest enqueue gives age 0.
  m->audio_in_flight->enqueued_at_ms = 9000;
  // The queued entries have to move as well as the one in flight, or the oldest would still be
  // from 1040. The age would be 1500 - 9000 = -7500, which is raised to 0.
  for (auto& e : m->audio_queue) e->enqueued_at_ms = 9000;
  EXPECT_EQ(producer_health(*m).get("oldest-age-ms"_kw), Value(0));
}

TEST_F(Producer, RetainedAudioKeepsTheNewestChunksWithinTheLimit) {
  struct Case {
    std::vector<std::int64_t> durations;
    std::vector<std::int64_t> kept;
  };
  // The limit is 30000 ms, and chunks are dropped from the oldest end until the rest fits. 20000 +
  // 15000 + 10000 = 45000 loses the first and keeps 25000. The newest chunk stays even when it is
  // too long by itself, as with 40000.
  const Case cases[] = {
      {{20000, 15000, 10000}, {15000, 10000}}, {{40000}, {40000}}, {{10000, 40000}, {40000}},
      {{10000, 20000}, {10000, 20000}},  // exactly the limit is kept whole
      {{10000, 20000, 1}, {20000, 1}},
  };
  for (const Case& c : cases) {
    ManagerRef m = make();
    for (std::int64_t d : c.durations) {
      AudioEntry e;
      e.duration_ms = d;
      e.chunk = chunk(d);
      retain_audio_entry(*m, e);
    }
    std::vector<std::int64_t> kept;
    for (const RetainedChunk& r : m->retained_audio) kept.push_back(r.duration_ms);
    EXPECT_EQ(kept, c.kept);
    // The published total has to follow the list after each addition and removal, since it is
    // stored apart from the chunks.
    EXPECT_EQ(m->state.retained_audio_ms, retained_duration_ms(m->retained_audio));
    clear_retained_audio(*m);
    EXPECT_EQ(m->state.retained_audio_ms, 0);
    EXPECT_TRUE(m->retained_audio.empty());
  }
}

TEST_F(Producer, ADetachOfNothingStillFencesAndMovesTheStreamOn) {
  ManagerRef m = active();
  const std::int64_t s = m->state.stream_generation;
  Value r = detach_producer_audio(*m, "stream-stopped"_kw);
  // A detach that finds no audio is still a success. It reports dropped? as false, so callers can
  // tell it from one that lost something.
  EXPECT_EQ(r.get("dropped?"_kw), Value(false));
  EXPECT_EQ(r.get("dropped-audio-ms"_kw), Value(0));
  EXPECT_EQ(r.get("success"_kw), Value(true));
  EXPECT_EQ(get_in(r, {"health"_kw, "queue-size"_kw}), Value(0));
  // The stream number and the fence change even with an empty queue. Otherwise late answers of the
  // old stream would still match.
  EXPECT_EQ(m->state.stream_generation, s + 1);
  EXPECT_TRUE(m->state.runtime_fenced);
  // Audio for the fenced stream is refused with the same code as audio sent in a wrong phase.
  EXPECT_EQ(code_of(settle(submit_audio(m, chunk()))), "audio-submit-invalid-phase"_kw);
}

TEST_F(Producer, OnlyTheCircuitsReasonsRetainDetachedAudio) {
  // The flag says whether the detached audio is retained. The three failures of the local provider
  // keep it, while an ordinary stop, a drain timeout and an aborted intake let it go.
  const std::pair<const char*, bool> reasons[] = {{"local-provider-stall", true}, {"local-runtime-circuit-open", true},
                                                  {"local-runtime-error", true},  {"stream-stopped", false},
                                                  {"audio-drain-timeout", false}, {"local-intake-aborted", false}};
  for (const auto& [reason, retains] : reasons) {
    SCOPED_TRACE(reason);
    ManagerRef m = active();
    adapter.hold_all("submit-audio!");
    // This chunk is in flight when the detach comes, and its future shows what the caller is told.
    // The 50 ms chunk after it is still queued.
    async::Future<Value> f = submit_audio(m, chunk(100));
    submit_audio(m, chunk(50));
    Value r = detach_producer_audio(*m, Value::keyword(reason));
    EXPECT_EQ(r.get("dropped-audio-ms"_kw), Value(150));
    EXPECT_EQ(r.get("dropped?"_kw), Value(true));
    // Retained audio counts as dropped too: 100 + 50 = 150 is added to the dropped total for each
    // reason, and only the retained total depends on the flag.
    EXPECT_EQ(m->state.retained_audio_ms, retains ? 150 : 0);
    EXPECT_EQ(m->state.dropped_audio_ms, 150);
    // The waiting caller gets the cancelled result with the detach's own reason, whether or not
    // the audio was retained.
    EXPECT_EQ(settle(f), cancelled_audio_result(Value::keyword(reason)));
    // The adapter is shared by all the reasons, so the hold on its submits is lifted before the
    // next round.
    adapter.answer_all("submit-audio!");
  }
}

}  // namespace local_asr_manager_test
}  // namespace zorva::app::audio::local_asr_manager::testing
