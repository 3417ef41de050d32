// The lifecycle rule both runtimes follow: sleep, wake, engine failure and discard turn into
// hold, restore and abandon actions, and what a listening readiness becomes on a discard. Pure;
// any thread.
//
// Invariants:
// (1) A hold starts a new recovery generation; its matching restore keeps that generation, so a
//     runtime compares generations before acting and a discard or a newer hold in between makes
//     the older action stale.
// (2) A discard always starts a new generation and clears both blocks.
#pragma once

#include "audio/contracts/audio_input_runtime.h"
#include "audio/contracts/audio_lifecycle.h"

namespace zorva::audio {

// The next recovery state and the action `signal` asks for in `state`.
AudioRecoveryStep reduceAudioRecovery(AudioRecoveryState state, AudioLifecycleSignal signal);

// `readiness` itself when it is off, stopping, endpointLost or failed; failed for any other.
ListeningReadiness listeningReadinessAfter(ListeningReadiness readiness);

}  // namespace zorva::audio
