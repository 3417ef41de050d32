// AudioDeviceCatalogImpl: the application's one device catalog. It lists the input and output
// targets through two providers, keeps the first list of each role as the baseline, and turns
// the host's coarse topology notices into numbered events that say which keys were removed or
// added, which became the default and which route changed. Loop thread only; hold it in a
// shared_ptr (create()).
//
// Invariants:
// (1) Rediscoveries run one after another, in the order of the notices; a failing one is logged,
//     keeps the old baseline, publishes nothing and does not stop later ones.
// (2) A role has a baseline only after it was listed once; notices for a role without one
//     publish nothing.
// (3) One sequence counter for both roles, increased before each event: the first event is 1,
//     and the events of one rediscovery come removed, added, defaultChanged, routeChanged with
//     consecutive numbers.
// (4) After dispose nothing is published, also by a rediscovery that was running.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_topology.h"

namespace zorva::audio {

class AudioDeviceCatalogImpl final : public AudioDeviceCatalog,
                                     public std::enable_shared_from_this<AudioDeviceCatalogImpl> {
 public:
  // Subscribes to the topology's notices at once.
  static std::shared_ptr<AudioDeviceCatalogImpl> create(std::shared_ptr<InputDeviceProvider> inputs,
                                                        std::shared_ptr<OutputDeviceProvider> outputs,
                                                        std::shared_ptr<AudioTopologyAdapter> topology);

  // A fresh list of `role` (permission prompt allowed); the first one becomes the baseline.
  // Without `includeAll` only standard devices. A provider failure reaches the caller. Raises
  // StateError "AudioDeviceCatalogImpl has been disposed." once disposed.
  async::Future<std::vector<AudioTargetRef>> listDevices(AudioRole role, bool includeAll) override;
  // Listeners see only events published after they subscribed.
  async::Stream<AudioTopologyEvent> topologyEvents() const override { return events_.stream(); }
  // Once: stops listening to notices, disposes the topology, closes the events, then disposes
  // the input and the output provider.
  async::Future<void> dispose() override;

  // Use create().
  AudioDeviceCatalogImpl(std::shared_ptr<InputDeviceProvider> inputs, std::shared_ptr<OutputDeviceProvider> outputs,
                         std::shared_ptr<AudioTopologyAdapter> topology);

 private:
  async::Task<std::vector<AudioTargetRef>> discover(AudioRole role, bool allowPrompt);
  async::Task<std::vector<AudioTargetRef>> listTask(AudioRole role, bool includeAll);
  async::Task<void> rediscoverAfter(async::Future<void> previous, AudioTopologyNotice notice);
  async::Task<void> rediscover(AudioTopologyNotice notice);
  void publish(AudioRole role, AudioTopologyKind kind, std::vector<std::string> keys, bool evenIfEmpty,
               std::optional<AudioRouteChangeCause> cause = std::nullopt);
  async::Task<void> disposeTask();

  std::shared_ptr<InputDeviceProvider> inputs_;
  std::shared_ptr<OutputDeviceProvider> outputs_;
  std::shared_ptr<AudioTopologyAdapter> topology_;
  async::StreamController<AudioTopologyEvent> events_;
  std::map<AudioRole, std::vector<AudioTargetRef>> lastLists_;
  async::Subscription notices_;
  async::Future<void> chain_ = async::Future<void>::ready();
  std::int64_t sequence_ = 0;
  bool disposed_ = false;
  std::optional<async::Future<void>> disposing_;
};

}  // namespace zorva::audio
