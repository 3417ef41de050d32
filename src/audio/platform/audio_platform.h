// The process's one audio platform bundle. Loop thread only.
#pragma once

#include <memory>

#include "audio/platform/audio_platform_bundle.h"

namespace zorva::audio {

// Made by createAudioPlatformBundle on first use and kept for the life of the process. REQUIRES:
// start-up installed the capture service, the mixer and the host channel before the first use.
std::shared_ptr<AudioPlatformBundle> defaultAudioPlatformBundle();

}  // namespace zorva::audio
