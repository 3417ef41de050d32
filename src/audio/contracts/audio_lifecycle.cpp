/*
 * Prints the lifecycle enumerations; a member added to either enum needs its name here too.
 */
#include "audio/contracts/audio_lifecycle.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(AudioLifecycleSignal, "suspended", "resumed", "engineFailed", "engineRecovered", "discarded")
ZORVA_AUDIO_ENUM_TEXT(AudioRecoveryAction, "none", "hold", "restore", "abandon")

}  // namespace zorva::audio
