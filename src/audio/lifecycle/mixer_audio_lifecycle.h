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
//     engineRecovered). A failed restart is printed and waits for the next trigger.
#pragma once

#include <functional>
#include <memory>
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

  // The engine must outlive this source's listeners.
  MixerAudioLifecycle(std::shared_ptr<AudioDeviceControl> engine, std::vector<Trigger> triggers);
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
