// Provider activation, audio boundaries and their timers, and latency bookkeeping, in fake time.
#include <chrono>
#include <vector>

#include "asr_lifecycle_controller_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_activation_test {

using testing::ControllerTest;
using testing::make_current;
using testing::snapshot_with;

// The tests put a run straight into the phase they need instead of driving it there with events.
// Each then calls the controller's functions and reads the result from the returned value, the
// snapshot or the runtime map.
class LatencyTest : public ControllerTest {
 protected:
  // Run 5 in the phase with the provider active.
  static void run_in(const char* phase, const char* provider = "soniox", Value policy = Value()) {
    Value s = snapshot_with({{"phase"_kw, Value::keyword(phase)},
                             {"run-id"_kw, "asr-run-5-100"},
                             {"generation"_kw, 5},
                             {"active-provider"_kw, Value::keyword(provider)},
                             {"provider-ready?"_kw, true}});
    // The policy is added after the snapshot was built, so the snapshot is derived once more
    // before it becomes the current one. A nil policy leaves the snapshot as it was built.
    if (!policy.is_nil()) s = derive_snapshot(s.assoc("policy"_kw, policy));
    make_current(s);
  }
  // The number of timers still armed, firing each.
  int fire_all_timers() {
    // A timer that is armed while another fires is counted too, since the loop goes on until no
    // timer is left.
    int n = 0;
    while (loop.advance_to_next_timer()) ++n;
    return n;
  }
  // An unfinished future gives the text "pending", which makes a comparison fail with a readable
  // value instead of calling get() on a future that is not ready.
  static Value result_of(const async::Future<Value>& f) { return f.is_ready() ? f.get() : Value("pending"); }
};

TEST_F(LatencyTest, ASecondNoteKeepsTheFirstBoundaryAndStartsNoTimer) {
  run_in("active");
  // Without a provider there is nothing to attribute the audio to: the call answers nil and leaves
  // no boundary.
  EXPECT_TRUE(note_audio_boundary(Value(), 1).is_nil());
  EXPECT_TRUE(runtime().get("partial-boundary"_kw).is_nil());

  EXPECT_EQ(note_audio_boundary("soniox"_kw, 10000), Value::map({{"success"_kw, true}}));
  // The first boundary is kept here because the second note is compared with it by identity, not
  // just by equal contents.
  const Value first = runtime().get("partial-boundary"_kw);
  EXPECT_EQ(first, Value::map({{"token"_kw, 1},
                               {"provider"_kw, "soniox"_kw},
                               {"audio-end-at-ms"_kw, 10000},
                               {"run-id"_kw, "asr-run-5-100"},
                               {"generation"_kw, 5}}));
  EXPECT_EQ(note_audio_boundary("soniox"_kw, 10500), Value::map({{"success"_kw, true}}));
  EXPECT_TRUE(runtime().get("partial-boundary"_kw).identical(first));
  // The sequence number supplies the token, so its staying at 1 shows that the second note did not
  // even begin a new boundary.
  EXPECT_EQ(runtime().get("partial-boundary-sequence"_kw), Value(1));
  EXPECT_EQ(fire_all_timers(), 1);
}

// With the default limit a boundary at 10000 has no latency after 2999 ms. At 3000 ms its timer
// records a latency of 3000 and a return time of 13000. With a limit of 1200 the return time is
// 11200.
TEST_F(LatencyTest, AnUnclaimedBoundaryRecordsTheLimitWhenItsTimerFires) {
  struct Case {
    const char* name;
    Value policy;
    std::int64_t limit;
  };
  const std::vector<Case> cases = {
      {"default policy", Value(), 3000},
      {"no :max-partial-latency-ms", Value::map({{"rollout-percentage"_kw, 100}}), 3000},
      {"a limit of its own", Value::map({{"max-partial-latency-ms"_kw, 1200}}), 1200},
  };
  for (const Case& c : cases) {
    run_in("active", "soniox", c.policy);
    const async::TimePoint start = loop.now();
    note_audio_boundary("soniox"_kw, 10000);
    loop.advance(std::chrono::milliseconds(c.limit - 1));
    EXPECT_TRUE(snapshot().get("partial-latency-ms"_kw).is_nil()) << c.name;
    loop.advance(std::chrono::milliseconds(1));
    const Value s = snapshot();
    EXPECT_EQ(s.get("partial-latency-ms"_kw), Value(c.limit)) << c.name;
    EXPECT_EQ(s.get("partial-audio-end-at-ms"_kw), Value(10000)) << c.name;
    EXPECT_EQ(s.get("partial-returned-at-ms"_kw), Value(10000 + c.limit)) << c.name;
    EXPECT_EQ(s.get("slow-partial-count"_kw), Value(0)) << c.name << ": at the limit is not slow";
    EXPECT_TRUE(runtime().get("partial-boundary"_kw).is_nil()) << c.name;
    // The clock check is separate from the recorded figures: 10000 is only a number passed in by
    // the caller, while the wait runs on the loop's own time.
    EXPECT_EQ(loop.now() - start, std::chrono::milliseconds(c.limit));
  }
}

// When the timer fires, it has to find its own boundary still pending and unclaimed. Each case
// breaks that in a different way, and none may leave a latency behind.
TEST_F(LatencyTest, AClaimedOrReactivatedBoundaryRecordsNothing) {
  struct Case {
    const char* name;
    std::function<void()> claim;
  };
  const std::vector<Case> cases = {
      {"session sync saw it",
       [] { swap_runtime([](const Value& rt) { return rt.assoc("partial-boundary-session-sync-seen?"_kw, true); }); }},
      {"its token consumed",
       [] {
         // The token is read from the runtime instead of being written as a number, because the
         // sequence may have moved on in the earlier cases.
         swap_runtime([](const Value& rt) {
           return rt.assoc("consumed-partial-boundary-tokens"_kw,
                           Value::set({rt.get("partial-boundary"_kw).get("token"_kw)}));
         });
       }},
      {"the provider activated again", [] { activate_provider("soniox"_kw, 2); }},
      {"another boundary pending",
       [] {
         // The first boundary must be removed before the second note, since a pending one would be
         // kept. The second is then marked as seen so that its own timer stays silent too, and the
         // first timer meets a boundary that is not its own.
         swap_runtime([](const Value& rt) { return rt.assoc("partial-boundary"_kw, Value()); });
         note_audio_boundary("soniox"_kw, 10100);
         swap_runtime([](const Value& rt) { return rt.assoc("partial-boundary-session-sync-seen?"_kw, true); });
       }},
  };
  for (const Case& c : cases) {
    run_in("active");
    note_audio_boundary("soniox"_kw, 10000);
    c.claim();
    // The counter is cleared after the claim, because a claim such as an activation may commit a
    // transaction itself. Only what the timers do is to be counted.
    transactions = 0;
    fire_all_timers();
    EXPECT_TRUE(snapshot().get("partial-latency-ms"_kw).is_nil()) << c.name;
    EXPECT_EQ(transactions, 0) << c.name;
  }
}

TEST_F(LatencyTest, ActivationClearsTheBoundaryEvenWhenTheEventIsRefused) {
  // The initial snapshot is idle, a phase in which an activation is not admitted. The snapshot
  // therefore stays as it was, although the pending boundary is dropped from the runtime.
  make_current(initial_snapshot());
  note_audio_boundary("local"_kw, 10000);
  transactions = 0;
  const Value after = activate_provider("local"_kw);
  EXPECT_EQ(after, initial_snapshot());
  EXPECT_EQ(transactions, 0);
  EXPECT_TRUE(runtime().get("partial-boundary"_kw).is_nil());

  // From the preparing phase the same call is admitted. The provider activated need not be the one
  // the snapshot named before, and the second argument becomes its generation.
  run_in("preparing", "local");
  const Value active = activate_provider("custom"_kw, 7);
  EXPECT_EQ(active.get("phase"_kw), "active"_kw);
  EXPECT_EQ(active.get("active-provider"_kw), "custom"_kw);
  EXPECT_EQ(active.get("provider-generation"_kw), Value(7));
}

// The limits are 3000 ms for a partial and 6000 ms for a finalization. An answer at 4001 for audio
// that ended at 1000 took 3001 ms and is slow, while one at 4000 took exactly 3000 and is not. A
// negative difference, such as 4000 - 5000, is recorded as 0.
TEST_F(LatencyTest, SlowOnlyStrictlyAboveTheLimit) {
  struct Case {
    const char* kind;
    std::int64_t audio_end;
    std::int64_t returned_at;
    std::int64_t latency;
    bool slow;
  };
  const std::vector<Case> cases = {
      {"partial", 1000, 4000, 3000, false},      {"partial", 1000, 4001, 3001, true},
      {"finalization", 1000, 7000, 6000, false}, {"finalization", 1000, 7001, 6001, true},
      {"partial", 5000, 4000, 0, false},  // the audio ended after the answer came
  };
  for (const Case& c : cases) {
    // Setting the run up again for each case starts the slow count afresh, so a slow result reads
    // 1 and not a growing number.
    run_in("active", "local");
    const Value r =
        result_of(record_performance_latency("local"_kw, Value::keyword(c.kind), c.audio_end, c.returned_at));
    // Finalizations are stored under the same partial keys, so this one expected map serves both
    // kinds.
    EXPECT_EQ(r, Value::map({{"slow?"_kw, c.slow},
                             {"success"_kw, true},
                             {"slow-partial-count"_kw, c.slow ? 1 : 0},
                             {"partial-latency-ms"_kw, c.latency}}))
        << c.kind << " " << c.latency;
    EXPECT_EQ(snapshot().get("partial-latency-ms"_kw), Value(c.latency));
    EXPECT_EQ(snapshot().get("partial-returned-at-ms"_kw), Value(c.returned_at));
  }
  // The finalization form: now − latency as the audio end.
  run_in("active", "local");
  EXPECT_EQ(result_of(record_finalization_latency(6001, 50000)).get("slow?"_kw), Value(true));
  EXPECT_EQ(snapshot().get("partial-audio-end-at-ms"_kw), Value(50000 - 6001));
}

TEST_F(LatencyTest, ResultsThatDoNotCountChangeNothing) {
  struct Case {
    const char* phase;
    const char* active;
    Value provider;
    Value audio_end;
  };
  // One condition fails in each row: the phase is not active, the result comes from a provider
  // other than the active one, or the end of the audio is unknown.
  const std::vector<Case> cases = {
      {"stopping", "soniox", "soniox"_kw, 1000},
      {"preparing", "soniox", "soniox"_kw, 1000},
      {"active", "soniox", "local"_kw, 1000},
      {"active", "soniox", "soniox"_kw, Value()},
  };
  for (const Case& c : cases) {
    run_in(c.phase, c.active);
    transactions = 0;
    const Value r = result_of(record_partial_latency(c.provider, c.audio_end, 9000));
    // The latency is worked out even for an ignored result, 9000 - 1000 = 8000, and is nil only
    // where there is no audio end to subtract.
    EXPECT_EQ(r, Value::map({{"ignored?"_kw, true},
                             {"success"_kw, false},
                             {"partial-latency-ms"_kw, c.audio_end.is_nil() ? Value() : Value(8000)}}))
        << c.phase << " " << edn::print(c.provider);
    EXPECT_EQ(transactions, 0);
  }
}

TEST_F(LatencyTest, PersistentSlownessResetsTheProviderOnlyWhileListening) {
  // Listening: the fourth slow result in a row asks for the reset; one fast result clears the streak.
  run_in("active");
  // Whether the run is listening is kept in the runtime's run context and not in the snapshot, so
  // it is set apart from run_in.
  swap_runtime([](const Value& rt) { return rt.assoc("run-context"_kw, Value::map({{"listening?"_kw, true}})); });
  for (int i = 1; i <= 3; ++i)
    EXPECT_EQ(result_of(record_partial_latency("soniox"_kw, 0, 3001)).get("slow-partial-count"_kw), Value(i));
  // A latency of 10 ms takes the count from 3 back to 0. The three slow results that follow
  // therefore start a new streak, and the next one is again the fourth.
  EXPECT_EQ(result_of(record_partial_latency("soniox"_kw, 0, 10)).get("slow-partial-count"_kw), Value(0));
  for (int i = 1; i <= 3; ++i) record_partial_latency("soniox"_kw, 0, 3001);
  const async::Future<Value> fourth = record_partial_latency("soniox"_kw, 0, 5000);
  // The reset continues on the loop, so the future of the fourth result is read only after the
  // loop has run.
  loop.run_until_idle();
  const Value r = result_of(fourth);
  EXPECT_EQ(r.get("reset-triggered?"_kw), Value(true));
  EXPECT_EQ(r.get("slow-partial-count"_kw), Value(4));
  EXPECT_EQ(r.get("partial-latency-ms"_kw), Value(5000));
  // The reset's own result: :soniox is the last provider, so the chain is exhausted for this reason.
  EXPECT_EQ(r.get("success"_kw), Value(false));
  EXPECT_EQ(get_in(r, {"error"_kw, "code"_kw}), "asr-provider-chain-exhausted"_kw) << edn::print(r);
  EXPECT_EQ(get_in(r, {"error"_kw, "reason"_kw}), "performance-latency"_kw);

  // Not listening: the count keeps growing and nothing is reset.
  run_in("active");
  // The context is cleared explicitly, since the first half of the test put the listening flag
  // there.
  swap_runtime([](const Value& rt) { return rt.assoc("run-context"_kw, Value()); });
  // Six rounds go past the fourth slow result, which is where the reset came while listening.
  for (int i = 1; i <= 6; ++i) {
    const Value slow = result_of(record_partial_latency("soniox"_kw, 0, 4000));
    EXPECT_EQ(slow.get("slow-partial-count"_kw), Value(i));
    EXPECT_TRUE(slow.get("reset-triggered?"_kw).is_nil());
  }
  EXPECT_TRUE(runtime().get("provider-reset-barrier"_kw).is_nil());
  EXPECT_EQ(snapshot().get("phase"_kw), "active"_kw);
}

}  // namespace asr_lifecycle_controller_activation_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
