// AudioCaptureService: the platform service registered as "audio_capture" — the microphone
// capture service (a Recorder) that the audio layer's capture engine and input-device list are
// built on. The host registers the real one; the application finds it by key. Loop thread only.
#pragma once

#include <memory>

#include "audio/input/recorder.h"
#include "platform/service_registry.h"

namespace zorva::app::audio {

class AudioCaptureService : public platform::PlatformService {
 public:
  virtual std::shared_ptr<zorva::audio::Recorder> recorder() const = 0;
};

}  // namespace zorva::app::audio
