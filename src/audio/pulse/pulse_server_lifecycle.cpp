/*
 * Turns the client's connection events into input-role lifecycle events, publishing only when the
 * remembered lost state flips.
 */
#include "audio/pulse/pulse_server_lifecycle.h"

#include <utility>

namespace zorva::audio::pulse {

PulseServerLifecycle::PulseServerLifecycle(std::shared_ptr<PulseClient> client) : client_(std::move(client)) {
  clientEvents_ = client_->events().listen([this](const PulseClient::Event& e) {
    const bool lost = e.kind == PulseClient::Event::Kind::lost;
    // The state starts as not lost, so a first successful connection publishes no recovery.
    if (lost == lost_) return;
    lost_ = lost;
    events_.add(AudioLifecycleEvent{lost ? AudioLifecycleSignal::engineFailed : AudioLifecycleSignal::engineRecovered,
                                    {AudioRole::input}});
  });
}

}  // namespace zorva::audio::pulse
