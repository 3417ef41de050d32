// AudioCaptureService: the platform service registered as "audio_capture" — the microphone
// capture service whose recorders the audio layer's capture engine, input-device list and
// permission question are built on. The host registers the real one; the application finds it
// by key. Loop thread only.
#pragma once

#include <memory>

#include "audio/contracts/audio_lifecycle.h"
#include "audio/input/recorder.h"
#include "platform/service_registry.h"

namespace zorva::app::audio {

class AudioCaptureService : public platform::PlatformService {
 public:
  // A fresh recorder over the service's one connection to the sound server; the caller owns it
  // and disposes it.
  virtual std::shared_ptr<zorva::audio::Recorder> newRecorder() const = 0;
  // The sound server behind the recorders going away and coming back, for the input role; none
  // when the service cannot tell.
  virtual std::shared_ptr<zorva::audio::AudioLifecycleSource> serverLifecycle() const { return nullptr; }
};

}  // namespace zorva::app::audio
