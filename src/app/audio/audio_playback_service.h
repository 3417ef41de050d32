// AudioPlaybackService: the platform service registered as "audio_playback" — the playback
// engine (sources, voices, playback devices, audio-device recovery) that the output channels and
// the output device list are built on. The host registers the mixer; the application finds it
// by key. Loop thread only.
#pragma once

#include <memory>

#include "audio/contracts/playback_engine.h"
#include "platform/service_registry.h"

namespace zorva::app::audio {

class AudioPlaybackService : public platform::PlatformService {
 public:
  virtual std::shared_ptr<zorva::audio::PlaybackEngine> engine() const = 0;
};

}  // namespace zorva::app::audio
