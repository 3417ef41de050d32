// The desktop's audio platform: the capture service's recorders for the input side, the mixer
// for the output side, the host's audio-topology channel for device changes, sleep and wake.
// Loop thread only.
#pragma once

#include <memory>

#include "audio/platform/audio_platform_bundle.h"

namespace zorva::audio {

// A new bundle over what start-up installed: recorders from permissionRecorderFactorySlot(),
// the mixer of mixerEngineSlot(), the channel of audioTopologyChannelSlot(). Inputs are the
// capture service's microphones with the host's default input and durable native ids, selected
// without an opened-input check and captured over an unmanaged session; outputs are the host's
// list with the mixer's own as fallback, moved by a route controller that follows the system
// default and maps host devices onto the mixer's; the lifecycle is the channel's own events
// merged with the mixer's recovery and the capture server's (captureServerLifecycleSlot()); no
// resume settle, no system output picker.
std::shared_ptr<AudioPlatformBundle> createAudioPlatformBundle();

}  // namespace zorva::audio
