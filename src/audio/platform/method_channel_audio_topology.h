// MethodChannelAudioTopology: the application's end of the host channel "zorva.audio_topology".
// It turns the host's "topologyChanged" calls into AudioTopologyNotices and its
// "lifecycleChanged" calls into AudioLifecycleEvents. Loop thread only.
//
// Invariants:
// (1) Host input is never trusted: an argument of the wrong kind, an unknown role, signal or
//     state, or an unknown method adds nothing and raises nothing.
// (2) Every call is answered with an empty success, before and after dispose.
// (3) After dispose nothing more is added; both streams are closed, events first.
#pragma once

#include <memory>

#include "audio/contracts/audio_lifecycle.h"
#include "audio/contracts/audio_topology.h"
#include "audio/platform/audio_topology_channel.h"

namespace zorva::audio {

class MethodChannelAudioTopology final : public AudioTopologyAdapter, public AudioLifecycleSource {
 public:
  // Installs itself as the channel's handler of the host's calls.
  explicit MethodChannelAudioTopology(std::shared_ptr<AudioTopologyChannel> channel = audioTopologyChannelSlot().get());
  ~MethodChannelAudioTopology() override;
  MethodChannelAudioTopology(const MethodChannelAudioTopology&) = delete;
  MethodChannelAudioTopology& operator=(const MethodChannelAudioTopology&) = delete;

  async::Stream<AudioTopologyNotice> notices() const override { return notices_.stream(); }
  async::Stream<AudioLifecycleEvent> events() const override { return events_.stream(); }
  // Idempotent: removes the handler from the channel, then closes events, then notices.
  async::Future<void> dispose() override;

 private:
  void handle(const std::string& method, const Value& arguments);

  std::shared_ptr<AudioTopologyChannel> channel_;
  async::StreamController<AudioTopologyNotice> notices_;
  async::StreamController<AudioLifecycleEvent> events_;
  bool disposed_ = false;
  // The target of the handler's weak reference, so that nothing reaches a destroyed adapter.
  std::shared_ptr<MethodChannelAudioTopology*> self_;
};

}  // namespace zorva::audio
