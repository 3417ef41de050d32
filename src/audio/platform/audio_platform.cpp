#include "audio/platform/audio_platform.h"

#include "audio/platform/audio_platform_native.h"

namespace zorva::audio {

std::shared_ptr<AudioPlatformBundle> defaultAudioPlatformBundle() {
  // Never destroyed: the bundle lives until the process ends, and tearing it down during static
  // destruction would reach a loop and a sound-server connection that are already gone.
  static const auto* const bundle = new std::shared_ptr<AudioPlatformBundle>(createAudioPlatformBundle());
  return *bundle;
}

}  // namespace zorva::audio
