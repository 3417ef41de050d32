// The stop of a run: one clean-up at a time, the local manager's flush and stop, the stream's
// close, the shutdown result, and waiting for :idle. A real manager over a scripted recognizer
// adapter, a scripted :close!, and a ManualLoop.
#include <chrono>
#include <vector>

#include "asr_lifecycle_controller_fixture.h"
#include "local_asr_manager_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_stop_test {

namespace lam = local_asr_manager;
using lam::testing::ScriptedAdapter;
using testing::ControllerTest;
using testing::make_current;
using testing::snapshot_with;

// The manager's state and the controller's snapshot are set up separately here: ready_manager and
// active_manager bring a real manager to a phase, while run_active only installs a snapshot. A
// test that needs both must call both.
class StopTest : public ControllerTest {
 protected:
  ScriptedAdapter recognizer;
  std::vector<Value> closes;                  // the options of each :close! call
  // One completer per held call, in call order, so a test completes held[0] to answer the first
  // close.
  std::vector<async::Completer<Value>> held;  // :close! answers not given yet
  // Read when :close! is called and not when it is registered, so a test can change it without
  // registering the adapter again.
  bool hold_close = false;
  bool raise_on_stream_stopped = false;

  // A manager that reports its events to us; :on-event raises on :stream-stopped when asked to.
  lam::ManagerRef make_manager() {
    // The callback captures the fixture and reads the raise flag as the event arrives. A manager
    // can thus be started normally and made to fail only at its stop.
    return lam::create_manager(Value::map({
        {"adapter"_kw, recognizer.adapter()},
        {"callbacks"_kw, Value::map({{"on-event"_kw, lam::detail::make_fn1("on-event",
                                                                           [this](const Value& e) {
                                                                             if (raise_on_stream_stopped &&
                                                                                 e.get("event-type"_kw) ==
                                                                                     "stream-stopped"_kw)
                                                                               throw Error("The event sink is gone.");
                                                                             return Value();
                                                                           })}})},
    }));
  }
  // Registers the manager once initialization has finished. No session is started, so there is no
  // speech to flush.
  lam::ManagerRef ready_manager() {
    lam::ManagerRef m = make_manager();
    const async::Future<Value> f = lam::initialize(m, Value::map({{"model-path"_kw, "/models/m.bin"}}));
    // The future completes only as the loop runs, so the loop must be drained before f.get().
    loop.run_until_idle();
    EXPECT_TRUE(lam::is_success(f.get())) << edn::print(f.get());
    register_local_manager(m->as_value());
    return m;
  }
  // Goes one step beyond ready_manager by starting a session, which is what makes a stop flush the
  // recognizer.
  lam::ManagerRef active_manager() {
    lam::ManagerRef m = ready_manager();
    const async::Future<Value> f = lam::start_session(m, Value::map({{"session-id"_kw, "s1"}}));
    loop.run_until_idle();
    EXPECT_TRUE(lam::is_success(f.get())) << edn::print(f.get());
    return m;
  }
  // A stream adapter whose :close! records its options and answers `answer` (or holds).
  void register_close(Value answer = Value::map({{"success"_kw, true}, {"fence-status"_kw, "fenced"_kw}})) {
    // The answer is copied into the function when it is registered; giving a different answer
    // means registering again.
    register_stream_adapter(Value::map({{"close!"_kw, lam::detail::make_fn1("close!", [this, answer](const Value& o) {
                                           // Recorded before the hold is looked at, so a held
                                           // close counts as a call too.
                                           closes.push_back(o);
                                           if (!hold_close) return answer;
                                           held.emplace_back();
                                           // Answers with a future wrapped in a value, which keeps
                                           // the stop waiting until the test completes it.
                                           return async::future_value(held.back().future());
                                         })}}));
  }
  // Puts an active run in place without going through a start. The id and the generation agree on
  // 3, and no run context is set, so tests about the context add their own.
  static void run_active() {
    make_current(snapshot_with({{"phase"_kw, "active"_kw},
                                {"run-id"_kw, "asr-run-3-100"},
                                {"generation"_kw, 3},
                                {"active-provider"_kw, "local"_kw},
                                {"provider-ready?"_kw, true}}));
  }
  // An unfinished future is reported as a failure and read as nil, so get() is not called on a
  // future that has no value.
  Value settle(const async::Future<Value>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.is_ready() ? f.get() : Value();
  }
  std::size_t calls(const char* op) const { return recognizer.calls_of(op).size(); }
};

// Stops that overlap join the clean-up already running and receive its result, whatever options
// they were given.
TEST_F(StopTest, OverlappingStopsShareOneCleanUp) {
  active_manager();
  hold_close = true;
  register_close();
  run_active();
  const async::Future<Value> first = stop_asr();
  // Called before the loop has run, so it overlaps a stop that has only just begun; the third call
  // arrives when the clean-up is already waiting on the close.
  const async::Future<Value> second = stop_asr(Value::map({{"reason"_kw, "provider-switch"_kw}}));
  loop.run_until_idle();
  const async::Future<Value> third = stop_asr(Value::map({{"preserve-run?"_kw, true}}));
  loop.run_until_idle();
  // A single held close is the first proof of sharing, and it guards the held[0] used below.
  ASSERT_EQ(held.size(), 1u);
  EXPECT_FALSE(first.is_ready() || second.is_ready() || third.is_ready());
  held[0].complete(Value::map({{"success"_kw, true}, {"fence-status"_kw, "fenced"_kw}, {"stream-id"_kw, "st-1"}}));
  const Value r = settle(first);
  EXPECT_EQ(settle(second), r);
  EXPECT_EQ(settle(third), r);
  EXPECT_EQ(calls("flush!"), 1u);
  EXPECT_EQ(calls("stop-stream!"), 1u);
  // The first caller's options are the ones used: the default reason and no discard. The
  // :provider-switch of the second stop never reaches the close.
  EXPECT_EQ(closes, std::vector<Value>{Value::map({{"reason"_kw, "listening-stopped"_kw}, {"discard?"_kw, false}})});
  EXPECT_EQ(r.get("stream-id"_kw), Value("st-1"));
  EXPECT_EQ(snapshot().get("phase"_kw), "idle"_kw);
  EXPECT_TRUE(runtime().get("cleanup-barrier"_kw).is_nil()) << "released";
  // A later stop runs a clean-up of its own.
  hold_close = false;
  settle(stop_asr());
  EXPECT_EQ(closes.size(), 2u);
}

// No run was made current, so there is nothing to end, but a manager or a stream may still be open
// and is shut down regardless of the phase.
TEST_F(StopTest, AStopWhileIdleStillStopsAndClosesButDispatchesNothing) {
  active_manager();
  register_close();
  // Zeroed after the set-up so that only what the stop itself dispatches is counted.
  transactions = 0;
  const Value r = settle(stop_asr());
  EXPECT_EQ(calls("stop-stream!"), 1u);
  EXPECT_EQ(closes.size(), 1u);
  EXPECT_EQ(transactions, 0);
  // The stop must not create a snapshot where there was none.
  EXPECT_TRUE(detail::authoritative_snapshot().is_nil());
  EXPECT_EQ(r.get("success"_kw), Value(true));
}

TEST_F(StopTest, TheResultWithNoManagerAndNoClose) {
  run_active();
  const Value r = settle(stop_asr());
  // Having nothing to close counts as success, reported as :already-closed. The provider is nil
  // even though the snapshot says :local, so it is not taken from the snapshot. The whole map is
  // compared, so a key added to the result has to be added here.
  EXPECT_EQ(r, Value::map({{"success"_kw, true},
                           {"discard?"_kw, false},
                           {"cleanup-started?"_kw, true},
                           {"fence-status"_kw, "already-closed"_kw},
                           {"provider"_kw, Value()},
                           {"provider-generation"_kw, Value()},
                           {"stream-id"_kw, Value()},
                           {"close-request-id"_kw, Value()},
                           {"transport-generation"_kw, Value()},
                           {"frontend-fence-status"_kw, "already-closed"_kw},
                           {"backend-fence-status"_kw, Value()},
                           {"already-closed?"_kw, true},
                           {"error"_kw, Value()}}));
  EXPECT_EQ(snapshot().get("phase"_kw), "idle"_kw);
  // Going idle keeps the generation, so the count does not start again at this point.
  EXPECT_EQ(snapshot().get("generation"_kw), Value(3));
}

// Without a session there is no speech to flush, yet the local side still reports :fenced and
// supplies the provider and the statuses that the close leaves out.
TEST_F(StopTest, AReadyManagerIsFencedNotFlushed) {
  lam::ManagerRef m = ready_manager();
  // Answers success and nothing more, so the provider and the statuses checked below can come only
  // from the local side.
  register_close(Value::map({{"success"_kw, true}}));
  run_active();
  const Value r = settle(stop_asr());
  EXPECT_EQ(calls("flush!"), 0u);
  EXPECT_EQ(r.get("provider"_kw), "local"_kw);
  EXPECT_EQ(r.get("fence-status"_kw), "fenced"_kw);
  EXPECT_EQ(r.get("frontend-fence-status"_kw), "fenced"_kw);
  // A stop ends the session, not the manager, which remains ready for another start.
  EXPECT_EQ(lam::manager_phase(*m), "ready"_kw);
  // The close result's own statuses win.
  register_close(Value::map({{"success"_kw, true},
                             {"fence-status"_kw, "already-fenced"_kw},
                             {"frontend-fence-status"_kw, "already-closed"_kw},
                             {"provider"_kw, "soniox"_kw}}));
  // The run is already idle by now. The stop closes again all the same, and its result carries the
  // three values the close supplied in place of the local ones.
  const Value own = settle(stop_asr());
  EXPECT_EQ(own.get("fence-status"_kw), "already-fenced"_kw);
  EXPECT_EQ(own.get("frontend-fence-status"_kw), "already-closed"_kw);
  EXPECT_EQ(own.get("provider"_kw), "soniox"_kw);
}

// Discarding loses speech that has not been flushed, so it takes a real true. Values such as "yes"
// or 1 are treated as false, and the plain boolean is what the result, the close and the
// recognizer receive.
TEST_F(StopTest, OnlyAnExactTrueDiscards) {
  struct Case {
    Value discard;
    bool discards;
  };
  for (const Case& c : {Case{true, true}, Case{"yes", false}, Case{1, false}, Case{Value(), false}}) {
    // Both records are emptied for each case because the checks below read their first entry.
    recognizer.calls.clear();
    closes.clear();
    // Must precede active_manager, so that the manager and the close registered next belong to the
    // fresh state.
    detail::reset_for_testing();
    active_manager();
    register_close();
    run_active();
    const Value r = settle(stop_asr(Value::map({{"discard?"_kw, c.discard}})));
    EXPECT_EQ(r.get("discard?"_kw), Value(c.discards)) << edn::print(c.discard);
    // The two outcomes are exclusive: a discarding stop makes no flush, any other makes exactly
    // one.
    EXPECT_EQ(calls("flush!"), c.discards ? 0u : 1u) << edn::print(c.discard);
    EXPECT_EQ(closes.at(0).get("discard?"_kw), Value(c.discards));
    EXPECT_EQ(recognizer.calls_of("stop-stream!").at(0).arg.get("discard?"_kw), Value(c.discards));
  }
}

TEST_F(StopTest, ErrorsOfTheLocalStopAndTheCloseBecomeResults) {
  // The manager's stop raises (its event callback throws); the run still ends.
  active_manager();
  // Set after the session has started, so that the failure belongs to the stop.
  raise_on_stream_stopped = true;
  register_close();
  run_active();
  const Value r = settle(stop_asr());
  // The message of the thrown error is kept and paired with a code of the controller's own. The
  // caller gets a failed result and not an exception, and the run still reaches :idle.
  EXPECT_EQ(r.get("success"_kw), Value(false));
  EXPECT_EQ(get_in(r, {"error"_kw, "code"_kw}), "asr-local-stop-failed"_kw);
  EXPECT_EQ(get_in(r, {"error"_kw, "message"_kw}), Value("The event sink is gone."));
  EXPECT_EQ(snapshot().get("phase"_kw), "idle"_kw);
  EXPECT_EQ(closes.size(), 1u) << "the stream is closed all the same";

  // A close that raises: the stop answers its failure, and a later stop is not blocked.
  register_local_manager(Value());
  // The manager has just been unregistered, so the only error left to report is the one thrown by
  // this close.
  register_stream_adapter(Value::map(
      {{"close!"_kw, lam::detail::make_fn1("close!", [](const Value&) -> Value { throw Error("socket gone"); })}}));
  run_active();
  const Value closed = settle(stop_asr());
  EXPECT_EQ(get_in(closed, {"error"_kw, "code"_kw}), "asr-close-failed"_kw);
  EXPECT_EQ(closed.get("success"_kw), Value(false));
  EXPECT_EQ(snapshot().get("phase"_kw), "idle"_kw);
  // Overlapping stops join the clean-up behind this barrier, so one left behind by the failure
  // would tie later stops to a clean-up that is over.
  EXPECT_TRUE(runtime().get("cleanup-barrier"_kw).is_nil());
  // The option's close function replaces the adapter's.
  std::vector<Value> own;
  // The adapter registered above still throws, so a successful result shows that it was bypassed.
  const Value close_fn = lam::detail::make_fn1("own-close", [&own](const Value& o) {
    own.push_back(o);
    return Value();
  });
  const Value answered =
      settle(stop_asr(Value::map({{"close-stream!"_kw, close_fn}, {"reason"_kw, "wake-vad-failed"_kw}})));
  EXPECT_EQ(own.size(), 1u);
  EXPECT_EQ(own.at(0).get("reason"_kw), "wake-vad-failed"_kw);
  EXPECT_EQ(answered.get("success"_kw), Value(true)) << "a nil answer counts as an empty map";
}

// With :preserve-run? the context and the listening state survive, so the run can be started
// again. A plain stop clears the context and marks the run as stopped by the user.
TEST_F(StopTest, AUserStopForgetsTheRunAndARestartKeepsIt) {
  const Value context = Value::map({{"listening?"_kw, true}, {"participant-id"_kw, "p-1"}});
  // The stopped flag starts as false, which lets the first half show it untouched and the second
  // half show it set.
  swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, context).assoc("user-stopped?"_kw, false); });
  run_active();
  settle(stop_asr(Value::map({{"preserve-run?"_kw, true}, {"discard?"_kw, true}})));
  EXPECT_EQ(run_context(), context);
  EXPECT_EQ(runtime().get("user-stopped?"_kw), Value(false));
  EXPECT_TRUE(is_listening_now());

  // The first stop left the phase at :idle, so the second half needs an active run again.
  run_active();
  // Starts as true so that the check below also fails if the close is never called.
  bool listening_seen_by_close = true;
  register_stream_adapter(Value::map({{"close!"_kw, lam::detail::make_fn1("close!", [&](const Value&) {
                                         listening_seen_by_close = is_listening_now();
                                         return Value::map({{"success"_kw, true}});
                                       })}}));
  settle(stop_asr());
  EXPECT_FALSE(listening_seen_by_close) << "listening is off before the clean-up";
  EXPECT_TRUE(run_context().is_nil());
  EXPECT_EQ(runtime().get("user-stopped?"_kw), Value(true));
}

TEST_F(StopTest, AUserStopWaitsForAProviderReset) {
  async::Completer<Value> reset;
  // A future that stays pending in the runtime stands in for a provider reset under way.
  swap_runtime(
      [&](const Value& rt) { return rt.assoc("provider-reset-barrier"_kw, async::future_value(reset.future())); });
  register_close();
  run_active();
  const async::Future<Value> user = stop_asr();
  loop.run_until_idle();
  // The user's stop waits before its clean-up begins and not just before it answers.
  EXPECT_TRUE(closes.empty());
  // If this stop waited as well, a reset that awaits its own stop could never finish.
  const async::Future<Value> restart = stop_asr(Value::map({{"preserve-run?"_kw, true}}));
  loop.run_until_idle();
  EXPECT_TRUE(restart.is_ready()) << "the reset's own stop does not wait for it";
  EXPECT_EQ(closes.size(), 1u);
  reset.complete(Value::map({{"success"_kw, true}}));
  settle(user);
  // The restart's clean-up was over before the user's stop went on, so there was nothing to join
  // and the stream is closed a second time.
  EXPECT_EQ(closes.size(), 2u);
}

// Fills the snapshot with values unlike the initial ones, stops, and compares the whole of it with
// a fresh snapshot plus the few fields that are kept. A field added to the snapshot must therefore
// return to its initial value or be listed below.
TEST_F(StopTest, WhatSurvivesAStop) {
  // Differs from the default policy in one value, so a stop that fell back to the defaults would
  // be noticed.
  const Value policy = merge(default_policy(), Value::map({{"max-partial-latency-ms"_kw, 900}}));
  const Value context = Value::map({{"platform"_kw, "linux"_kw}, {"cohort-key"_kw, "user-1"}});
  // Derived fields are computed last, after the assoc calls, so that they agree with the values
  // set by hand.
  const Value running = derive_snapshot(initial_snapshot(Value::map({{"policy"_kw, policy},
                                                                     {"runtime-context"_kw, context},
                                                                     {"requested-provider"_kw, "local"_kw},
                                                                     {"generation"_kw, 7}}))
                                            .assoc("phase"_kw, "active"_kw)
                                            .assoc("run-id"_kw, "asr-run-7-100")
                                            .assoc("active-provider"_kw, "soniox"_kw)
                                            .assoc("provider-generation"_kw, 3)
                                            .assoc("provider-ready?"_kw, true)
                                            .assoc("transport-phase"_kw, "ready"_kw)
                                            .assoc("transport"_kw, Value::map({{"generation"_kw, 4},
                                                                               {"authenticated?"_kw, true},
                                                                               {"phase"_kw, "ready"_kw},
                                                                               {"asr-provider"_kw, "soniox"_kw}}))
                                            .assoc("partial-latency-ms"_kw, 800)
                                            .assoc("slow-partial-count"_kw, 2)
                                            .assoc("wake-vad-speech-active?"_kw, true)
                                            .assoc("hosted-reconnecting?"_kw, true)
                                            .assoc("backend-recovery"_kw, "degraded"_kw));
  make_current(running);
  settle(stop_asr());
  const Value after = snapshot();
  // Kept: the run generation, policy, runtime context, mode, transport generation, reconnect flag.
  Value expected = initial_snapshot(Value::map({{"policy"_kw, policy},
                                                {"runtime-context"_kw, context},
                                                {"requested-provider"_kw, "local"_kw},
                                                {"generation"_kw, 7}}));
  // Of the transport only the generation, 4, is carried over; its phase, authentication and
  // provider return to their initial values. Deriving again brings the computed fields into line.
  expected = derive_snapshot(expected.assoc("transport"_kw, expected.get("transport"_kw).assoc("generation"_kw, 4))
                                 .assoc("hosted-reconnecting?"_kw, true));
  // The time of the last event depends on the clock and not on what is kept, so it is taken out of
  // both sides.
  EXPECT_EQ(after.dissoc("last-event-at-ms"_kw), expected.dissoc("last-event-at-ms"_kw)) << edn::print(after);
}

// Checks both edges of the wait: it gives up after exactly 2000 ms, still pending at 1999, and a
// run that ends in time turns it into a success.
TEST_F(StopTest, WaitingForIdle) {
  // Without an active run the wait would be answered at once, as the last case shows.
  run_active();
  const async::TimePoint start = loop.now();
  const async::Future<Value> gives_up = await_idle();
  loop.advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(gives_up.is_ready());
  loop.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(gives_up.is_ready());
  EXPECT_EQ(gives_up.get(),
            Value::map({{"success"_kw, false},
                        {"error"_kw, Value::map({{"code"_kw, "asr-idle-timeout"_kw},
                                                 {"message"_kw, "ASR did not reach the idle lifecycle phase."}})}}));
  EXPECT_EQ(loop.now() - start, std::chrono::milliseconds(2000));

  const async::Future<Value> waits = await_idle();
  // The run ends 505 ms into the wait. That does not complete the future on the spot; the answer
  // is there once the loop has moved on to 510 ms.
  loop.advance(std::chrono::milliseconds(505));
  end_run();
  EXPECT_FALSE(waits.is_ready());
  loop.advance(std::chrono::milliseconds(5));
  EXPECT_EQ(waits.is_ready() ? waits.get() : Value(), Value::map({{"phase"_kw, "idle"_kw}, {"success"_kw, true}}));
  // The phase is already :idle, so draining the loop is enough and the clock need not move.
  const async::Future<Value> at_once = await_idle();
  loop.run_until_idle();
  EXPECT_TRUE(at_once.is_ready());
}

}  // namespace asr_lifecycle_controller_stop_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
