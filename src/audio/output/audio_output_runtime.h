// AudioOutputRuntime: between the playback logic and the output engine. It creates and disposes
// playback channels and forwards every playback operation, counting a generation per channel so
// that events of a superseded load never reach the listeners; it owns the choice of the output
// device (the preferred target key, selection through the route controller, fallback to the
// system default, re-routing on device changes); it holds, restores or abandons playback on
// lifecycle signals, and pauses and withholds completions during audio-session interruptions.
// Loop thread only; hold it in a shared_ptr (create()).
//
// Invariants:
// (1) Channel generations only grow (+1 per load, crossfade, hand-off and abandon); an engine
//     event is passed on only when it carries its channel's current generation.
// (2) A completion of a channel that is interrupted or held is kept back and released only when
//     the channel has had no new load since and its player still reports completed.
// (3) Topology and restore work run one at a time on one chain, in arrival order; a failing
//     piece is printed and the chain goes on.
// (4) The user's selections raise the route epoch; queued or running automatic re-routing
//     stops at its next check once the epoch it captured is stale.
// (5) Only a usable binding of the newest selection becomes the snapshot's binding. Every
//     selection is limited to kSelectionLimit; one that overruns is not cancelled.
// (6) After dispose nothing is published and every state-changing operation raises StateError
//     "AudioOutputRuntime has been disposed.".
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_lifecycle.h"
#include "audio/contracts/audio_output.h"
#include "audio/contracts/audio_session_owner.h"
#include "audio/contracts/audio_topology.h"
#include "audio/contracts/output_route_controller.h"
#include "audio/contracts/system_output_picker.h"
#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

// The runtime's published state. Intentionally copyable.
struct OutputRuntimeSnapshot {
  // The last usable selection that was current when it finished (or its copy marked unverified).
  AudioBindingRef binding;
  // The key the user wants to play on; "route:default" for the system default.
  std::optional<std::string> preferredTargetKey;
  bool interrupted = false;
};

// A map keyed by playback handle that iterates in insertion order; a replaced value keeps its
// place. Channels are few, so a vector serves.
template <class V>
class HandleMap {
 public:
  const V* find(const PlaybackHandle& handle) const {
    for (const auto& entry : entries_)
      if (entry.first == handle) return &entry.second;
    return nullptr;
  }
  V* find(const PlaybackHandle& handle) {
    for (auto& entry : entries_)
      if (entry.first == handle) return &entry.second;
    return nullptr;
  }
  void set(const PlaybackHandle& handle, V value) {
    if (V* old = find(handle)) {
      *old = std::move(value);
    } else {
      entries_.emplace_back(handle, std::move(value));
    }
  }
  void erase(const PlaybackHandle& handle) {
    std::erase_if(entries_, [&](const auto& entry) { return entry.first == handle; });
  }
  void clear() { entries_.clear(); }
  bool empty() const { return entries_.empty(); }
  // A copy of the entries, for loops that may change the map.
  std::vector<std::pair<PlaybackHandle, V>> entries() const { return entries_; }

 private:
  std::vector<std::pair<PlaybackHandle, V>> entries_;
};

class AudioOutputRuntime final : public std::enable_shared_from_this<AudioOutputRuntime> {
 public:
  using Milliseconds = std::chrono::milliseconds;

  static constexpr std::chrono::seconds kSelectionLimit{5};
  static constexpr const char* kSystemDefaultOutputKey = "route:default";

  struct Parts {
    std::shared_ptr<AudioSessionOwner> sessionOwner;
    std::shared_ptr<AudioDeviceCatalog> catalog;
    std::shared_ptr<AudioOutputEngine> engine;
    async::Stream<AudioLifecycleEvent> lifecycle;
    // Waited before restoring after a lifecycle event; none under one microsecond.
    async::Duration resumeSettle{};
    std::shared_ptr<OutputRouteController> routeController;
    std::shared_ptr<SystemOutputPicker> systemOutputPicker;  // none on the desktop
  };

  // Subscribes, in this order, to the engine's events, the session's interruptions, the
  // lifecycle events and the catalog's topology events.
  static std::shared_ptr<AudioOutputRuntime> create(Parts parts);

  // Playback. A handle that is not a live channel fails with StateError "Playback handle is
  // unknown or expired: <id>" where a generation is needed (load, crossfade, handoff), otherwise
  // with whatever the engine raises.
  async::Future<PlaybackHandle> createChannel(std::string name);
  // Nothing once disposed. The handle is forgotten whether or not the engine's dispose succeeded.
  async::Future<void> disposeChannel(PlaybackHandle handle);
  async::Future<void> load(PlaybackHandle handle, LoadOptions options);
  async::Future<void> play(PlaybackHandle handle);
  async::Future<void> pause(PlaybackHandle handle);
  async::Future<void> stop(PlaybackHandle handle);
  async::Future<void> seek(PlaybackHandle handle, Milliseconds position);
  async::Future<void> setLooping(PlaybackHandle handle, bool looping);
  async::Future<Milliseconds> position(PlaybackHandle handle);
  async::Future<void> setVolume(PlaybackHandle handle, double volume);
  async::Future<void> fadeVolume(PlaybackHandle handle, Milliseconds duration, double volume);
  async::Future<void> crossfade(PlaybackHandle handle, LoadOptions options);
  async::Future<void> handoff(PlaybackHandle handle, LoadOptions options);
  // False once disposed.
  bool isPlaying(const PlaybackHandle& handle) const;
  bool isCompleted(const PlaybackHandle& handle) const;
  async::Stream<PlaybackEvent> events() const { return events_.stream(); }
  async::Stream<OutputRuntimeSnapshot> snapshots() const { return snapshots_.stream(); }
  const OutputRuntimeSnapshot& snapshot() const { return snapshot_; }

  // Routes.
  async::Future<std::vector<AudioTargetRef>> listTargets(bool includeAll);
  // Trimmed; blank or none clears it. Publishes only a change.
  void setPreferredTargetKey(std::optional<std::string> key);
  // The user's choice: the target, else (unless it is the default route) the system default.
  // Completes with nullptr for "nothing".
  async::Future<AudioBindingRef> selectOrDefault(AudioTargetRef target);
  // The preferred target when listed, else the system default; nullptr for "nothing".
  async::Future<AudioBindingRef> applyPreferred();
  async::Future<bool> showSystemOutputPicker();
  // Ends an interruption in force; resuming the channels is the caller's.
  void resumeAfterInterruption();
  // A binding is current only while its generation equals this.
  std::int64_t selectionSerial() const { return selectionSerial_; }
  const std::shared_ptr<SystemOutputPicker>& systemOutputPicker() const { return parts_.systemOutputPicker; }
  const std::shared_ptr<AudioDeviceCatalog>& catalog() const { return parts_.catalog; }
  // Once: cancels the subscriptions, closes the events then the snapshots, disposes the route
  // controller, then the engine.
  async::Future<void> dispose();

  // Use create().
  explicit AudioOutputRuntime(Parts parts);
  AudioOutputRuntime(const AudioOutputRuntime&) = delete;
  AudioOutputRuntime& operator=(const AudioOutputRuntime&) = delete;

 private:
  void requireLive() const;
  std::int64_t nextChannelGeneration(const PlaybackHandle& handle);
  void publish(OutputRuntimeSnapshot snapshot);
  void publishInterrupted(bool interrupted);
  std::optional<std::string> boundKey() const;

  void onEngineEvent(const PlaybackEvent& event);
  void emitDroppedCompletions();

  async::Task<PlaybackHandle> createChannelTask(std::string name);
  async::Task<void> disposeChannelTask(PlaybackHandle handle);
  async::Task<AudioBindingRef> selectTask(AudioTargetRef target);
  async::Future<AudioBindingRef> selectWithinLimit(AudioTargetRef target);
  // The outcome of trying the user's target: a final answer (possibly nullptr), or none when the
  // system default must be selected instead.
  async::Task<std::optional<AudioBindingRef>> tryTarget(AudioTargetRef target, std::string failureHead);
  async::Task<AudioBindingRef> selectOrDefaultTask(AudioTargetRef target);
  async::Task<AudioBindingRef> applyPreferredTask();
  async::Task<AudioBindingRef> selectDefault(std::int64_t epoch,
                                             std::optional<std::vector<AudioTargetRef>> targets = std::nullopt);
  async::Task<void> selectListed(std::string key, std::int64_t epoch);
  async::Task<void> fallBackFrom(std::string key, std::int64_t epoch);
  async::Task<void> followExternalRoute(std::int64_t epoch);
  void markUnverified(const AudioBindingRef& binding);

  void onTopology(const AudioTopologyEvent& event);
  void onLifecycle(const AudioLifecycleEvent& event);
  async::Task<void> restoreAfterLifecycle(std::int64_t recoveryGeneration, std::int64_t epoch);
  void abandonSources();
  void onInterruption(const AudioSessionInterruption& interruption);
  void endInterruption();
  void chain(std::function<async::Future<void>()> work, std::string failureHead);
  async::Task<bool> showPickerTask();
  async::Task<void> disposeTask();

  Parts parts_;
  OutputRuntimeSnapshot snapshot_;
  async::StreamController<OutputRuntimeSnapshot> snapshots_;
  async::StreamController<PlaybackEvent> events_;
  std::int64_t selectionSerial_ = 0;
  HandleMap<std::int64_t> channelGenerations_;
  HandleMap<std::int64_t> interruptedGenerations_;
  HandleMap<std::int64_t> heldGenerations_;
  HandleMap<std::int64_t> droppedCompletions_;
  HandleMap<double> desiredVolumes_;
  std::optional<std::int64_t> interruptionId_;
  AudioRecoveryState recovery_;
  async::Subscription eventsSubscription_;
  async::Subscription interruptionsSubscription_;
  async::Subscription lifecycleSubscription_;
  async::Subscription topologySubscription_;
  std::int64_t lastTopologySequence_ = 0;
  async::Future<void> chain_ = async::Future<void>::ready();
  std::int64_t routeEpoch_ = 0;
  bool disposed_ = false;
};

}  // namespace zorva::audio
