// MixerAudioLifecycle: watches the playback engine's audio device and starts it again when it
// fails; reports engineFailed and engineRecovered for the output role. withMixerRecovery_ joins it
// with the host channel's own lifecycle events into the one stream the runtimes listen to.
// Loop thread only.
//
// Invariants:
// (1) Nothing is subscribed while nobody listens: the first listener subscribes to the engine's
//     start failures and to each trigger, once; the last one's leaving cancels them all.
// (2) At most one recovery runs; failures and triggers that arrive during it are dropped.
// (3) A start failure sets the failed flag and emits engineFailed once; a trigger starts a
//     recovery only while the flag is set, and only a successful restart clears it (emitting
//     engineRecovered).
// (4) While the flag is set and someone listens, a failed restart is tried again on a timer as
//     well as on the next trigger: after firstRetry, then each wait doubled up to longestRetry,
//     for as long as the device stays away (a server that went away announces nothing when it
//     comes back). An outage prints its first failure and each new reason, not every attempt.
#pragma once

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "audio/contracts/audio_lifecycle.h"
#include "audio/contracts/playback_engine.h"
#include "audio/lifecycle/merged_audio_lifecycle_source.h"
#include "audio/platform/method_channel_audio_topology.h"
#include "core/async_clock.h"

namespace zorva::audio {

class MixerAudioLifecycle final : public AudioLifecycleSource {
 public:
  // Subscribes `fire` to one kind of event that may mean the device can start again; the
  // subscription returned is cancelled when nobody listens any more.
  using Trigger = std::function<async::Subscription(std::function<void()> fire)>;

  struct Retry {
    async::Duration firstRetry = std::chrono::milliseconds(500);
    async::Duration longestRetry = std::chrono::seconds(2);
  };

  // The engine must outlive this source's listeners.
  MixerAudioLifecycle(std::shared_ptr<AudioDeviceControl> engine, std::vector<Trigger> triggers, Retry retry);
  MixerAudioLifecycle(std::shared_ptr<AudioDeviceControl> engine, std::vector<Trigger> triggers)
      : MixerAudioLifecycle(std::move(engine), std::move(triggers), Retry()) {}
  MixerAudioLifecycle(const MixerAudioLifecycle&) = delete;
  MixerAudioLifecycle& operator=(const MixerAudioLifecycle&) = delete;

  async::Stream<AudioLifecycleEvent> events() const override;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The platform's lifecycle source: the topology's own events, then a MixerAudioLifecycle over
// `engine` whose triggers are the topology's output notices and its "resumed" events, each
// passed on after `resumeSettle`.
std::shared_ptr<MergedAudioLifecycleSource> withMixerRecovery_(std::shared_ptr<MethodChannelAudioTopology> topology,
                                                               std::shared_ptr<AudioDeviceControl> engine,
                                                               async::Duration resumeSettle = {});

}  // namespace zorva::audio
