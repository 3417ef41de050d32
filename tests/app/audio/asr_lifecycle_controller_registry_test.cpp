// The controller's registrations, policy and runtime context, run predicates and event stamping,
// and the speech stream's view of the controller.
#include <algorithm>
#include <string>
#include <vector>

#include "app/api/channels/asr_stream.h"
#include "asr_lifecycle_controller_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_registry_test {

using testing::ControllerTest;
using testing::event;
using testing::make_current;
using testing::snapshot_with;

// Checks the controller's state functions one at a time, without a real speech run. Tests put a
// chosen snapshot or runtime map in place, call one function and compare the value it returns with
// the stored state. The fixture's transaction count shows whether a call wrote anything, and
// identity checks show that a rejected call hands back the untouched snapshot. The last test goes
// through the stream's controller slot instead of calling the functions directly. The helper below
// builds a function value that ignores its arguments and gives a fixed answer; two such values are
// equal in behaviour yet differ in identity.
Value fn_answering(Value answer) {
  return make_fn("answer", [answer](std::span<const Value>) { return answer; });
}

// A snapshot of run 2 in the phase, made the current one.
void enter(const char* phase, std::int64_t transport_generation = 0) {
  // An idle snapshot carries no run id but keeps generation 2, so an event stamped for run 2 finds
  // no run to match there.
  const bool idle = std::string(phase) == "idle";
  make_current(snapshot_with({{"phase"_kw, Value::keyword(phase)},
                              {"run-id"_kw, idle ? Value() : Value("asr-run-2-100")},
                              {"generation"_kw, 2},
                              {"transport"_kw, Value::map({{"generation"_kw, transport_generation},
                                                           {"authenticated?"_kw, false},
                                                           {"phase"_kw, "disconnected"_kw}})}}));
}

TEST_F(ControllerTest, LocalManagerIsRemovedOnlyByItsOwnIdentity) {
  const Value manager = fn_answering(Value());
  const Value lookalike = fn_answering(Value());
  EXPECT_EQ(register_local_manager(manager), Value::map({{"provider"_kw, "local"_kw}, {"success"_kw, true}}));
  // Removing the wrong manager is not an error: :success stays true and only :removed? tells the
  // caller that nothing happened. An outdated owner can thus clean up without dropping its
  // successor.
  EXPECT_EQ(unregister_local_manager_if(lookalike),
            Value::map({{"provider"_kw, "local"_kw}, {"removed?"_kw, false}, {"success"_kw, true}}));
  EXPECT_TRUE(local_manager().identical(manager));
  EXPECT_EQ(unregister_local_manager_if(Value()).get("removed?"_kw), Value(false)) << "nil is not the manager";
  EXPECT_EQ(unregister_local_manager_if(manager).get("removed?"_kw), Value(true));
  EXPECT_TRUE(local_manager().is_nil());
  // With none registered, nil is the registered value: removed, and still nil.
  EXPECT_EQ(unregister_local_manager_if(Value()).get("removed?"_kw), Value(true));
  EXPECT_TRUE(local_manager().is_nil());
  // Unregistering a second time finds nil in the slot, which is not this manager, so the answer is
  // false again.
  EXPECT_EQ(unregister_local_manager_if(manager).get("removed?"_kw), Value(false));
}

TEST_F(ControllerTest, EachPolicyCallStartsFromTheDefaults) {
  // A nil argument means no overrides and gives the plain defaults.
  EXPECT_EQ(set_policy(Value()), default_policy());
  const Value first = set_policy(Value::map({{"max-partial-latency-ms"_kw, 500}, {"rollout-percentage"_kw, 10}}));
  EXPECT_EQ(first.get("max-partial-latency-ms"_kw), Value(500));
  const Value second = set_policy(Value::map({{"max-consecutive-slow-finals"_kw, 9}, {"final-deadline-ms"_kw, 7}}));
  // Overrides are merged over the defaults, not over the policy in force. The 500 and 10 from the
  // first call therefore have to be absent here.
  EXPECT_EQ(second,
            merge(default_policy(), Value::map({{"max-consecutive-slow-finals"_kw, 9}, {"final-deadline-ms"_kw, 7}})));
  EXPECT_EQ(snapshot().get("policy"_kw), second);
  EXPECT_EQ(policy().get("rollout-percentage"_kw), Value(100)) << "the first call's overrides are gone";
  // The slow-final limit is also held in the local health state, so a policy change has to reach
  // both places.
  EXPECT_EQ(snapshot().get("local-health"_kw).get("max-consecutive-slow-finals"_kw), Value(9));
  // Three set_policy calls make three transactions: the policy and its copy in the health state
  // change in one step, and the reads add none.
  EXPECT_EQ(transactions, 3);

  // The manager's eight settings in its order, with the override and the defaults.
  const Value config = local_manager_config();
  std::vector<Value> keys;
  // Keys are collected in entry order, because comparing two maps would not show a change of
  // order.
  for (const MapEntry& e : config.entries()) keys.push_back(e.key);
  EXPECT_EQ(keys, (std::vector<Value>{"startup-deadline-ms"_kw, "first-partial-deadline-ms"_kw, "final-deadline-ms"_kw,
                                      "finalization-latency-warmup-ms"_kw, "max-finalization-latency-ms"_kw,
                                      "provider-stall-timeout-ms"_kw, "partial-gap-deadline-ms"_kw,
                                      "max-consecutive-failures"_kw}));
  EXPECT_EQ(config.get("final-deadline-ms"_kw), Value(7));
  EXPECT_EQ(config.get("startup-deadline-ms"_kw), Value(120000));
}

TEST_F(ControllerTest, TheRuntimeContextKeepsOnlyPlatformAndCohort) {
  // The participant id stands for any extra key: it is dropped from both the returned and the
  // stored context.
  const Value context = set_runtime_context(
      Value::map({{"platform"_kw, "linux"_kw}, {"cohort-key"_kw, "user-1"}, {"participant-id"_kw, "p"}}));
  EXPECT_EQ(context, Value::map({{"platform"_kw, "linux"_kw}, {"cohort-key"_kw, "user-1"}}));
  EXPECT_EQ(runtime_context(), context);
  EXPECT_TRUE(is_local_eligible()) << "the desktop platform is in the default list";
}

TEST_F(ControllerTest, ListeningNow) {
  struct Case {
    const char* name;
    Value context;
    bool user_stopped;
    bool expected;
  };
  // Only the value true counts as listening, so a function answering 1 does not. A context that
  // lacks the key is taken as listening, while having no context at all is not. A user stop
  // overrides whatever the context says.
  const std::vector<Case> cases = {
      {"no run context", Value(), false, false},
      {"a context without :listening?", Value::map({{"participant-id"_kw, "p"}}), false, true},
      {":listening? true", Value::map({{"listening?"_kw, true}}), false, true},
      {":listening? a function answering true", Value::map({{"listening?"_kw, fn_answering(true)}}), false, true},
      {":listening? a function answering 1", Value::map({{"listening?"_kw, fn_answering(1)}}), false, false},
      {":listening? a function answering false", Value::map({{"listening?"_kw, fn_answering(false)}}), false, false},
      {"after a user stop", Value::map({{"listening?"_kw, fn_answering(true)}}), true, false},
  };
  for (const Case& c : cases) {
    // Both keys are replaced in every round, so the user stop of one case cannot leak into
    // another.
    swap_runtime([&](const Value& rt) {
      return rt.assoc("run-context"_kw, c.context).assoc("user-stopped?"_kw, c.user_stopped);
    });
    EXPECT_EQ(is_listening_now(), c.expected) << c.name;
    EXPECT_EQ(is_user_stopped(), c.user_stopped) << c.name;
  }
}

TEST_F(ControllerTest, RunSuperseded) {
  // A run is superseded only when :run-current? is a function and its answer is not true. A
  // missing context, a missing key or a plain value leaves the run current, whereas a function
  // answering nil supersedes it.
  const std::vector<std::pair<Value, bool>> cases = {
      {Value(), false},
      {Value::map({{"listening?"_kw, true}}), false},
      {Value::map({{"run-current?"_kw, true}}), false},  // not a function
      {Value::map({{"run-current?"_kw, fn_answering(true)}}), false},
      {Value::map({{"run-current?"_kw, fn_answering(false)}}), true},
      {Value::map({{"run-current?"_kw, fn_answering(Value())}}), true},
  };
  for (const auto& [context, expected] : cases) {
    swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, context); });
    EXPECT_EQ(is_run_superseded(), expected) << edn::print(context);
  }
}

TEST_F(ControllerTest, CurrentTransportGeneration) {
  // A missing generation reads as 0 on both sides. The rule is that the given one must not be
  // lower than the current one: against 4, nil and 3 are stale, while 4 and the newer 5 pass.
  EXPECT_TRUE(is_current_transport_generation(Value())) << "fresh snapshot: 0 against 0";
  enter("active", 4);
  EXPECT_FALSE(is_current_transport_generation(Value()));
  EXPECT_FALSE(is_current_transport_generation(3));
  EXPECT_TRUE(is_current_transport_generation(4));
  EXPECT_TRUE(is_current_transport_generation(5));
  make_current(snapshot().dissoc("transport"_kw));
  EXPECT_TRUE(is_current_transport_generation(Value())) << "no transport reads as 0";
}

TEST_F(ControllerTest, CurrentEventStampsTheRunAndLetsExtrasWin) {
  enter("active");
  // The expected map calls now() separately from the code under test, so the equality needs a
  // fixture clock that stands still between the two calls.
  EXPECT_EQ(current_event("transport-ready"_kw, Value::map({{"provider"_kw, "soniox"_kw}})),
            Value::map({{"event-type"_kw, "transport-ready"_kw},
                        {"run-id"_kw, "asr-run-2-100"},
                        {"generation"_kw, 2},
                        {"occurred-at-ms"_kw, now()},
                        {"provider"_kw, "soniox"_kw}}));
  // Extras are merged last and may replace even the stamped fields; here 5 takes the place of the
  // current time.
  EXPECT_EQ(current_event("x"_kw, Value::map({{"occurred-at-ms"_kw, 5}})).get("occurred-at-ms"_kw), Value(5));
}

TEST_F(ControllerTest, TransportGenerationsApplyOnlyWhileARunIsUnderway) {
  for (const char* phase : {"idle", "failed", "preparing", "active", "stopping"}) {
    enter(phase, 1);
    // Reset after enter(), so that only what the call under test writes is counted.
    transactions = 0;
    const Value before = snapshot();
    const Value after = register_transport_generation(6);
    const bool applies = std::string(phase) != "idle" && std::string(phase) != "failed";
    if (applies) {
      // The whole transport map is compared: a new generation begins unauthenticated and in
      // :starting, whatever the previous one had reached. The phase is also kept at the top level
      // of the snapshot, checked next.
      EXPECT_EQ(after.get("transport"_kw),
                Value::map({{"generation"_kw, 6}, {"authenticated?"_kw, false}, {"phase"_kw, "starting"_kw}}))
          << phase;
      EXPECT_EQ(after.get("transport-phase"_kw), "starting"_kw) << phase;
      EXPECT_EQ(transactions, 1) << phase;
    } else {
      // In :idle and :failed the call returns the same object and opens no transaction, so a late
      // registration leaves the snapshot alone.
      EXPECT_TRUE(after.identical(before)) << phase;
      EXPECT_EQ(transactions, 0) << phase;
    }
  }
}

TEST_F(ControllerTest, RunEventsOutsideTheirPhasesWriteNothing) {
  // type, the phases it is legal in
  const std::vector<std::pair<const char*, std::vector<std::string>>> rows = {
      {"run-start-requested", {"idle", "failed"}},
      {"provider-activated", {"preparing", "active"}},
      {"provider-failed", {"idle", "preparing", "active", "stopping"}},
      {"stop-requested", {"preparing", "active", "failed"}},
      {"run-stopped", {"stopping", "failed"}},
      {"partial-latency-recorded", {"active"}},
  };
  for (const auto& [type, legal] : rows) {
    // Every type meets every phase, which makes 30 combinations from the six rows. Phases missing
    // from a row are the ones in which the event has to be refused.
    for (const char* phase : {"idle", "preparing", "active", "stopping", "failed"}) {
      enter(phase);
      transactions = 0;
      const Value before = snapshot();
      const bool starts = std::string(type) == "run-start-requested";
      // A start must announce a new run, so it carries the id and generation 3, while the others
      // have to match run 2 from enter(). The remaining fields go along with all types.
      const Value e = event(type, {{"run-id"_kw, starts ? Value("asr-run-3-200") : Value("asr-run-2-100")},
                                   {"generation"_kw, starts ? 3 : 2},
                                   {"provider"_kw, "local"_kw},
                                   {"partial-latency-ms"_kw, 10},
                                   {"occurred-at-ms"_kw, 9999}});
      const Value after = dispatch(e);
      const bool is_legal = std::find(legal.begin(), legal.end(), phase) != legal.end();
      // An idle snapshot has no run id, so only a new run is of it.
      const bool admitted = is_legal && (starts || std::string(phase) != "idle");
      EXPECT_EQ(transactions, admitted ? 1 : 0) << type << " in " << phase;
      // The value 9999 marks this event, so finding it in the snapshot proves the event was
      // applied. An admitted run-stopped does not leave it behind, hence the exception.
      EXPECT_EQ(after.get("last-event-at-ms"_kw) == Value(9999), admitted && std::string(type) != "run-stopped")
          << type << " in " << phase;
      if (!admitted) {
        EXPECT_TRUE(after.identical(before)) << type << " in " << phase;
        // The return value alone could hide a write, so the stored state is compared with the
        // earlier snapshot too.
        EXPECT_EQ(stored(), before) << type << " in " << phase;
      }
    }
  }
}

TEST_F(ControllerTest, ReconnectLoopOwnsTheSlotByIdentity) {
  const Value mine = fn_answering(Value());
  const ReconnectLoop loop_of(mine);
  // Holding a future is not ownership: the loop owns the slot only while the runtime holds that
  // very value.
  EXPECT_FALSE(loop_of.owns());
  swap_runtime([&](const Value& rt) { return rt.assoc("hosted-reconnect-future"_kw, mine); });
  EXPECT_TRUE(loop_of.owns());
  // An equally behaving function is still another future, so a loop built on it does not own the
  // slot.
  EXPECT_FALSE(ReconnectLoop(fn_answering(Value())).owns());
  // The flag is set while the loop owns the slot, and the returned snapshot already shows the
  // change.
  EXPECT_EQ(loop_of.set_reconnecting(true).get("hosted-reconnecting?"_kw), Value(true));
  EXPECT_EQ(loop_of.set_reconnecting(false).get("hosted-reconnecting?"_kw), Value(false));
}

TEST_F(ControllerTest, TheInstalledStreamControllerReportsHere) {
  namespace stream = zorva::api::channels::asr_stream;
  // The slot outlives this test, so its content is kept and put back at the end. The checks in
  // between use EXPECT, which lets a failed one still reach that last line.
  const auto previous = stream::run_controller_slot().get();
  install_stream_run_controller();
  stream::RunController& c = *stream::run_controller_slot().get();
  enter("active", 1);
  // Makes generation 2 the current one; the failure event below carries the same number and so is
  // not stale.
  EXPECT_EQ(c.register_transport_generation(2).get("transport"_kw).get("generation"_kw), Value(2));
  EXPECT_EQ(c.report_backend_recovery("degraded"_kw).get("backend-recovery"_kw), "degraded"_kw);
  EXPECT_EQ(c.snapshot(), snapshot());
  c.handle_stream_event(Value::map({{"event-type"_kw, "failed"_kw}, {"transport-generation"_kw, 2}}));
  // The event went in through the stream's interface and the run's phase changed here, which shows
  // that the installed object works on this controller's state.
  EXPECT_EQ(snapshot().get("phase"_kw), "failed"_kw);
  stream::run_controller_slot().install(previous);
}

}  // namespace asr_lifecycle_controller_registry_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
