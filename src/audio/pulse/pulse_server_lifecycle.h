// PulseServerLifecycle: the sound server's going away and coming back, as lifecycle events of the
// input role — capture runs on the server itself, so an outage is its engine failing and the
// server's return its recovery. (Playback has its own, from the mixer's output.) Loop thread only.
//
// Invariants:
// (1) engineFailed is published once per outage (the client reports every failed attempt), and
//     engineRecovered once when a connection is ready again after it.
#pragma once

#include <memory>

#include "audio/contracts/audio_lifecycle.h"
#include "audio/pulse/pulse_client.h"
#include "core/async_stream.h"

namespace zorva::audio::pulse {

class PulseServerLifecycle final : public AudioLifecycleSource {
 public:
  explicit PulseServerLifecycle(std::shared_ptr<PulseClient> client);
  PulseServerLifecycle(const PulseServerLifecycle&) = delete;
  PulseServerLifecycle& operator=(const PulseServerLifecycle&) = delete;

  async::Stream<AudioLifecycleEvent> events() const override { return events_.stream(); }

 private:
  std::shared_ptr<PulseClient> client_;
  bool lost_ = false;
  async::StreamController<AudioLifecycleEvent> events_;
  async::Subscription clientEvents_;
};

}  // namespace zorva::audio::pulse
