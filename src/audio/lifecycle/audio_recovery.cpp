/*
 * Folds two independent blocks, suspension and engine failure, into one state and asks for an
 * action only when the pair as a whole becomes blocked or clear. A discard bypasses that
 * comparison.
 */
#include "audio/lifecycle/audio_recovery.h"

namespace zorva::audio {

AudioRecoveryStep reduceAudioRecovery(AudioRecoveryState state, AudioLifecycleSignal signal) {
  using S = AudioLifecycleSignal;
  if (signal == S::discarded) {
    return AudioRecoveryStep{AudioRecoveryState{state.generation + 1, false, false}, AudioRecoveryAction::abandon};
  }
  bool suspended = signal == S::suspended ? true : signal == S::resumed ? false : state.suspended;
  bool engineFailed = signal == S::engineFailed ? true : signal == S::engineRecovered ? false : state.engineFailed;
  bool blockedBefore = state.suspended || state.engineFailed;
  bool blockedAfter = suspended || engineFailed;
  // From generation 4 with no block, suspended gives 5 and hold; engineFailed then gives none, as
  // does resumed, because the engine still blocks; engineRecovered gives restore, still with 5.
  if (blockedAfter && !blockedBefore) {
    return AudioRecoveryStep{AudioRecoveryState{state.generation + 1, suspended, engineFailed},
                             AudioRecoveryAction::hold};
  }
  if (blockedBefore && !blockedAfter) {
    return AudioRecoveryStep{AudioRecoveryState{state.generation, false, false}, AudioRecoveryAction::restore};
  }
  return AudioRecoveryStep{AudioRecoveryState{state.generation, suspended, engineFailed}, AudioRecoveryAction::none};
}

ListeningReadiness listeningReadinessAfter(ListeningReadiness readiness) {
  switch (readiness) {
    case ListeningReadiness::off:
    case ListeningReadiness::stopping:
    case ListeningReadiness::endpointLost:
    case ListeningReadiness::failed:
      return readiness;
    // A readiness value added later also becomes failed unless it is listed above.
    default:
      return ListeningReadiness::failed;
  }
}

}  // namespace zorva::audio
