/*
 * Prints PlaybackStatus by position, so names follow the enum's order.
 */
#include "audio/contracts/audio_output.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(PlaybackStatus, "loading", "loaded", "playing", "paused", "stopping", "completed", "failed")

}  // namespace zorva::audio
