// MixerPlaybackService: "audio_playback" — the mixer, playing through a PulseAudio stream on the
// host's shared client. Loop thread only.
#pragma once

#include <memory>

#include "app/audio/audio_playback_service.h"
#include "audio/mixer/mixer.h"
#include "audio/pulse/pulse_output.h"

namespace zorva::host {

class MixerPlaybackService final : public app::audio::AudioPlaybackService {
 public:
  explicit MixerPlaybackService(std::shared_ptr<audio::pulse::PulseClient> client)
      : mixer_(audio::mixer::Mixer::create(audio::pulse::PulseOutput::create(std::move(client)))) {}

  std::string_view purpose() const override { return "the music and ambience playback channels and the output device"; }
  std::shared_ptr<audio::PlaybackEngine> engine() const override { return mixer_; }

 private:
  std::shared_ptr<audio::mixer::Mixer> mixer_;
};

}  // namespace zorva::host
