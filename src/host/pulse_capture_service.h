// PulseCaptureService: "audio_capture" on the PulseAudio server, over the host's shared client.
// Loop thread only.
#pragma once

#include <memory>

#include "app/audio/audio_capture_service.h"
#include "audio/pulse/pulse_recorder.h"
#include "audio/pulse/pulse_server_lifecycle.h"

namespace zorva::host {

// One server_ is built with the service and handed to each caller of serverLifecycle(), while
// newRecorder() asks for a recorder on each call; both work over the same client_.
class PulseCaptureService final : public app::audio::AudioCaptureService {
 public:
  explicit PulseCaptureService(std::shared_ptr<audio::pulse::PulseClient> client)
      : client_(std::move(client)), server_(std::make_shared<audio::pulse::PulseServerLifecycle>(client_)) {}

  std::string_view purpose() const override { return "microphone capture and the list of input devices"; }
  std::shared_ptr<audio::Recorder> newRecorder() const override { return audio::pulse::PulseRecorder::create(client_); }
  std::shared_ptr<audio::AudioLifecycleSource> serverLifecycle() const override { return server_; }

 private:
  // Must stay declared before server_: members are initialised in declaration order, and server_'s
  // initialiser reads client_.
  std::shared_ptr<audio::pulse::PulseClient> client_;
  std::shared_ptr<audio::pulse::PulseServerLifecycle> server_;
};

}  // namespace zorva::host
