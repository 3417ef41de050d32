// The recovery reducer over every state and signal, and the readiness a discard leaves.
#include "audio/lifecycle/audio_recovery.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zorva::audio {
namespace audio_recovery_test {

using A = AudioRecoveryAction;
using L = AudioLifecycleSignal;

// Flattens a step into one string, such as "(6, true, false) AudioRecoveryAction.hold", so one
// comparison covers the generation, both flags and the action, and a mismatch prints them all.
std::string show(const AudioRecoveryStep& step) {
  return "(" + std::to_string(step.state.generation) + ", " + (step.state.suspended ? "true" : "false") + ", " +
         (step.state.engineFailed ? "true" : "false") + ") " + toString(step.action);
}

// The generation rises from 5 to 6 in two cases: when a state with neither flag set becomes
// suspended or failed, and on every discard. Restore appears only where the last set flag clears.
// With both flags set, resumed leaves engineFailed standing, so the action is none.
TEST(ReduceAudioRecovery, EveryStateAndSignal) {
  // From generation 5; each row is a (suspended, engineFailed) state, each column a signal.
  const std::vector<L> signals = {L::suspended, L::resumed, L::engineFailed, L::engineRecovered, L::discarded};
  struct Row {
    bool suspended;
    bool engineFailed;
    // Holds one entry per signal, in the order of the signals list. The loop below uses one index
    // for both, so a new signal needs a new entry in every row.
    std::vector<std::string> expected;
  };
  const std::vector<Row> rows = {
      {false,
       false,
       {"(6, true, false) AudioRecoveryAction.hold", "(5, false, false) AudioRecoveryAction.none",
        "(6, false, true) AudioRecoveryAction.hold", "(5, false, false) AudioRecoveryAction.none",
        "(6, false, false) AudioRecoveryAction.abandon"}},
      {true,
       false,
       {"(5, true, false) AudioRecoveryAction.none", "(5, false, false) AudioRecoveryAction.restore",
        "(5, true, true) AudioRecoveryAction.none", "(5, true, false) AudioRecoveryAction.none",
        "(6, false, false) AudioRecoveryAction.abandon"}},
      {false,
       true,
       {"(5, true, true) AudioRecoveryAction.none", "(5, false, true) AudioRecoveryAction.none",
        "(5, false, true) AudioRecoveryAction.none", "(5, false, false) AudioRecoveryAction.restore",
        "(6, false, false) AudioRecoveryAction.abandon"}},
      {true,
       true,
       {"(5, true, true) AudioRecoveryAction.none", "(5, false, true) AudioRecoveryAction.none",
        "(5, true, true) AudioRecoveryAction.none", "(5, true, false) AudioRecoveryAction.none",
        "(6, false, false) AudioRecoveryAction.abandon"}},
  };
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < signals.size(); ++i) {
      // Built anew for each cell, so no result carries over into the next signal.
      AudioRecoveryState before{5, row.suspended, row.engineFailed};
      EXPECT_EQ(show(reduceAudioRecovery(before, signals[i])), row.expected[i])
          << "from (" << row.suspended << ", " << row.engineFailed << ") on " << signals[i];
    }
  }
}

// The first hold moves the generation to 1 and the resume keeps it, which ties the restore to its
// hold.
TEST(ReduceAudioRecovery, HoldAndItsRestoreShareAGenerationThatADiscardInBetweenMakesStale) {
  AudioRecoveryStep hold = reduceAudioRecovery(AudioRecoveryState{}, L::suspended);
  AudioRecoveryStep restore = reduceAudioRecovery(hold.state, L::resumed);
  EXPECT_EQ(hold.action, A::hold);
  EXPECT_EQ(restore.action, A::restore);
  EXPECT_EQ(hold.state.generation, 1);
  EXPECT_EQ(restore.state.generation, hold.state.generation);

  // Branches from the held state, not the restored one, so the discard arrives while still
  // suspended. It clears that flag, and the late resume then finds nothing to restore.
  AudioRecoveryStep discard = reduceAudioRecovery(hold.state, L::discarded);
  AudioRecoveryStep lateResume = reduceAudioRecovery(discard.state, L::resumed);
  EXPECT_EQ(lateResume.action, A::none) << "nothing is held after a discard";
  EXPECT_NE(discard.state.generation, hold.state.generation);
}

TEST(ListeningReadinessAfter, KeepsTheFourSettledStatesAndFailsEveryOther) {
  using R = ListeningReadiness;
  // Written out by hand: a readiness added to the enum is tested only once it is listed here.
  const std::vector<R> all = {R::off,
                              R::requestingPermission,
                              R::resolvingRoute,
                              R::validatingFormat,
                              R::startingCapture,
                              R::connectingTransport,
                              R::awaitingFirstPcm,
                              R::awaitingBackend,
                              R::active,
                              R::recovering,
                              R::endpointLost,
                              R::stopping,
                              R::failed};
  for (R r : all) {
    // Listing failed here does not alter its expected value, since both branches give failed for
    // it.
    bool settled = r == R::off || r == R::stopping || r == R::endpointLost || r == R::failed;
    EXPECT_EQ(listeningReadinessAfter(r), settled ? r : R::failed) << r;
  }
}

}  // namespace audio_recovery_test
}  // namespace zorva::audio
