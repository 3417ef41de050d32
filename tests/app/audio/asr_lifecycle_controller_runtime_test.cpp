// The controller's runtime cell: its start-up map, whole-map swaps with compare-and-set, removing
// registrations, and recording the user's recognition mode.
#include "asr_lifecycle_controller_fixture.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_runtime_test {

using testing::ControllerTest;
using testing::event;

// Builds a callable that ignores its arguments and returns nil. The tests put it in the cell as a
// marker and later look for that same value, so what it does when called plays no part.
Value stand_in(const char* name) {
  return make_fn(name, [](std::span<const Value>) { return Value(); });
}

// Comparing the whole map pins the set of keys as well as the values, so a key added at start-up
// has to be added here too. The user-stopped? key that later tests set is not part of the start-up
// map.
TEST_F(ControllerTest, TheRuntimeCellStartsWithEveryKeyOfTheTable) {
  EXPECT_EQ(runtime(), Value::map({{"stream-adapter"_kw, Value()},
                                   {"local-manager"_kw, Value()},
                                   {"wake-vad"_kw, Value()},
                                   {"last-wake-event"_kw, Value()},
                                   {"wake-handoff"_kw, Value()},
                                   {"wake-handoff-available?"_kw, false},
                                   {"run-context"_kw, Value()},
                                   {"cleanup-barrier"_kw, Value()},
                                   {"provider-reset-barrier"_kw, Value()},
                                   {"partial-boundary"_kw, Value()},
                                   {"consumed-partial-boundary-tokens"_kw, Value::set()},
                                   {"partial-boundary-session-sync-seen?"_kw, false}}));
}

TEST_F(ControllerTest, CompareAndSetChangesOnlyTheMapItWasGiven) {
  const Value before = runtime();
  const Value stale = before.assoc("run-context"_kw, Value::map());  // equal content is not enough
  // Removing run-context and putting it back as nil gives a map equal in content to `before` but a
  // different object. The refusal shows that the expected map is matched by identity, so callers
  // must pass the very map they read.
  EXPECT_FALSE(compare_and_set_runtime(stale.dissoc("run-context"_kw).assoc("run-context"_kw, Value()),
                                       before.assoc("user-stopped?"_kw, true)));
  EXPECT_TRUE(runtime().identical(before));
  EXPECT_TRUE(compare_and_set_runtime(before, before.assoc("user-stopped?"_kw, true)));
  EXPECT_EQ(runtime().get("user-stopped?"_kw), Value(true));
}

TEST_F(ControllerTest, ASwapWhoseFunctionChangesTheCellIsRetriedOverTheChange) {
  const Value manager = stand_in("manager");
  swap_runtime([&](const Value& rt) { return rt.assoc("local-manager"_kw, manager); });
  int calls = 0;
  const Value result = swap_runtime([&](const Value& rt) {
    // Only the first call interferes. Doing it on each attempt would change the cell under every
    // retry, and the swap could never settle.
    if (++calls == 1) unregister_local_manager();  // someone else's update lands first
    return rt.assoc("user-stopped?"_kw, true);
  });
  // The first call worked from a map that was replaced meanwhile, so its result was discarded; the
  // second started from the updated map. A function given to swap_runtime can therefore run more
  // than once and must tolerate that.
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(result.identical(runtime()));
  EXPECT_EQ(runtime().get("user-stopped?"_kw), Value(true));
  EXPECT_TRUE(runtime().get("local-manager"_kw).is_nil()) << "the other update is not lost";
}

TEST_F(ControllerTest, UnregisteringTheWakeDetectorTwice) {
  const Value detector = stand_in("detector");
  const Value manager = stand_in("manager");
  swap_runtime([&](const Value& rt) {
    return rt.assoc("wake-vad"_kw, detector)
        .assoc("last-wake-event"_kw, Value::map({{"speech-active?"_kw, true}}))
        .assoc("wake-handoff"_kw, Value::map({{"handoff-id"_kw, "h-1"}}))
        .assoc("wake-handoff-available?"_kw, true)
        .assoc("local-manager"_kw, manager);
  });
  const Value expected = Value::map({{"provider"_kw, "silero"_kw}, {"success"_kw, true}});
  // The second pass runs on a cell whose wake entries are already cleared and must give the same
  // result and leave the same state.
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(unregister_wake_vad(), expected);
    const Value rt = runtime();
    EXPECT_TRUE(rt.get("wake-vad"_kw).is_nil());
    EXPECT_TRUE(rt.get("last-wake-event"_kw).is_nil());
    EXPECT_TRUE(rt.get("wake-handoff"_kw).is_nil());
    EXPECT_EQ(rt.get("wake-handoff-available?"_kw), Value(false));
    EXPECT_TRUE(rt.get("local-manager"_kw).identical(manager)) << "other registrations stay";
  }
  EXPECT_EQ(transactions, 0) << "the snapshot is not touched";
}

TEST_F(ControllerTest, UnregisteringTheLocalManagerRemovesWhicheverIsRegistered) {
  swap_runtime([](const Value& rt) { return rt.assoc("local-manager"_kw, stand_in("manager")); });
  const Value expected = Value::map({{"provider"_kw, "local"_kw}, {"success"_kw, true}});
  EXPECT_EQ(unregister_local_manager(), expected);
  EXPECT_TRUE(runtime().get("local-manager"_kw).is_nil());
  // With nothing registered the answer is still a success, so callers need not check first.
  EXPECT_EQ(unregister_local_manager(), expected);
}

// An active hosted run, dispatched at times before the controller's clock.
Value run_active() {
  // The start has to come first: it opens the run that the activation then names by the same run
  // id and generation. The returned snapshot is the baseline that callers compare with.
  dispatch(event("run-start-requested", {{"run-id"_kw, "asr-run-1-5"},
                                         {"generation"_kw, 1},
                                         {"requested-provider"_kw, "auto"_kw},
                                         {"occurred-at-ms"_kw, 5}}));
  return dispatch(event(
      "provider-activated",
      {{"run-id"_kw, "asr-run-1-5"}, {"generation"_kw, 1}, {"provider"_kw, "soniox"_kw}, {"occurred-at-ms"_kw, 6}}));
}

TEST_F(ControllerTest, ThePreferenceWithoutARunContextOnlyReachesTheSnapshotEvenWhileActive) {
  const Value active = run_active();
  // run_active() has already stored snapshots, so the check below counts from here and not from
  // zero.
  const int before = transactions;
  const Value after = set_provider_preference("backend"_kw);
  EXPECT_TRUE(runtime().get("run-context"_kw).is_nil());
  // Whole-snapshot equality shows that the mode and the time are the sole changes: the run stays
  // active on soniox although the mode is now backend.
  EXPECT_EQ(after, active.assoc("requested-provider"_kw, "backend"_kw).assoc("last-event-at-ms"_kw, now()));
  EXPECT_EQ(after.get("phase"_kw), "active"_kw);
  EXPECT_EQ(snapshot(), after);
  EXPECT_EQ(stored(), after);
  EXPECT_EQ(transactions, before + 1);
}

TEST_F(ControllerTest, ThePreferenceReplacesTheStoredRunContextsModeAndKeepsTheRest) {
  const Value listening = stand_in("listening?");
  const Value context = Value::map({{"requested-provider"_kw, "auto"_kw},
                                    {"session-id"_kw, "s-1"},
                                    {"listening?"_kw, listening},
                                    {"participant-id"_kw, "user-ada"}});
  swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, context); });
  const Value after = set_provider_preference("local"_kw);
  EXPECT_EQ(runtime().get("run-context"_kw), context.assoc("requested-provider"_kw, "local"_kw));
  // The callable must survive as the same object, since the context is updated in place of one key
  // and not rebuilt.
  EXPECT_TRUE(get_in(runtime(), {"run-context"_kw, "listening?"_kw}).identical(listening));
  EXPECT_EQ(after.get("requested-provider"_kw), "local"_kw);
  EXPECT_EQ(after.get("phase"_kw), "idle"_kw);
}

TEST_F(ControllerTest, AllowingAManualLocalAttemptOnlyStampsTheSnapshot) {
  const Value active = run_active();
  const int before = transactions;
  const Value after = allow_manual_local_attempt();
  // The baseline carries time 6 from the activation; the call moves it to the controller's clock
  // and leaves the mode, run and provider as they were.
  EXPECT_EQ(after, active.assoc("last-event-at-ms"_kw, now()));
  EXPECT_EQ(stored(), after);
  EXPECT_EQ(transactions, before + 1);
  // Again at the same time: nothing changes, so nothing is stored.
  EXPECT_EQ(allow_manual_local_attempt(), after);
  EXPECT_EQ(transactions, before + 1);
}

}  // namespace asr_lifecycle_controller_runtime_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
