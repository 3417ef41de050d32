// Scripted collaborators of the output runtime on fake time: an output engine that records calls
// and emits the events a test gives it, a route controller that answers by target key (or holds),
// a device catalog whose list the test sets (and may hold), and a session with interruptions.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_output.h"
#include "audio/contracts/audio_session_owner.h"
#include "audio/contracts/audio_topology.h"
#include "audio/contracts/output_route_controller.h"
#include "core/async.h"
#include "core/error.h"

namespace zorva::audio::fakes {

// Builds endpoint targets and gives the output runtime four partners whose answers a test scripts
// and whose requests it reads back. Requests are logged in public fields such as calls, selected
// and listings at the moment of the call, before an answer completes. Answers are settled futures
// unless a hold flag or a held key parks them on a completer, which finishCreate(), release() or
// releaseListing() completes later. Events flow the other way, from emit(), publish() or
// interrupt() through a stream controller to whoever subscribed.
inline AudioTargetRef outputEndpoint(const std::string& name, bool active = false) {
  AudioTargetFields fields;
  fields.key = "output:id:" + name;
  fields.label = name;
  fields.role = AudioRole::output;
  fields.nativeId = name;
  fields.isActive = active;
  return std::make_shared<AudioEndpoint>(fields, EndpointIdStability::durable, std::set<AudioProfile>{}, false);
}

inline AudioTargetRef outputDefault() { return AudioRoute::outputSystemDefault(false); }

class FakeOutputEngine final : public AudioOutputEngine {
 public:
  std::vector<std::string> calls;  // "load music-0 a.ogg 1", "setVolume music-0 0.4", ...
  // Filled by the test: play, pause and stop leave both sets alone. After dispose(), isPlaying()
  // and isCompleted() answer false whatever the sets hold.
  std::set<PlaybackHandle> playing;
  std::set<PlaybackHandle> completed;
  bool disposed = false;

  // The generation is passed on as given, so a test can send an event that belongs to an earlier
  // load. The playing and completed sets stay as they are; a test that needs them to agree with
  // the event changes them too.
  void emit(const PlaybackHandle& handle, PlaybackStatus status, std::int64_t generation) {
    events_.add(PlaybackEvent{handle, status, generation});
  }

  // When set, channels are made only when the test calls finishCreate().
  bool holdCreate = false;
  // One counter serves all names: a first "music" becomes music-0 and a "voice" after it voice-1.
  // The id is logged even when the answer is held, so a test knows it before finishCreate()
  // delivers it.
  async::Future<PlaybackHandle> createChannel(std::string name) override {
    PlaybackHandle handle{name + "-" + std::to_string(counter_++)};
    calls.push_back("createChannel " + handle.id);
    if (!holdCreate) return async::Future<PlaybackHandle>::ready(handle);
    heldCreates_.emplace_back(handle, async::Completer<PlaybackHandle>());
    return heldCreates_.back().second.future();
  }
  // Answers the oldest held creation; at least one must be held. The pair leaves the queue before
  // it is completed, so code that reacts by creating another channel finds the queue up to date.
  void finishCreate() {
    auto [handle, answer] = heldCreates_.front();
    heldCreates_.pop_front();
    answer.complete(handle);
  }
  async::Future<void> disposeChannel(PlaybackHandle handle) override { return record("disposeChannel " + handle.id); }
  // Of the options, just the address reaches the log; start, fade, looping and volume are left
  // out, unlike in crossfade and handoff.
  async::Future<void> load(PlaybackHandle handle, LoadOptions options, std::int64_t generation) override {
    return record("load " + handle.id + " " + options.address + " " + std::to_string(generation));
  }
  async::Future<void> play(PlaybackHandle handle) override { return record("play " + handle.id); }
  async::Future<void> pause(PlaybackHandle handle) override { return record("pause " + handle.id); }
  async::Future<void> stop(PlaybackHandle handle) override { return record("stop " + handle.id); }
  async::Future<void> seek(PlaybackHandle handle, Milliseconds position) override {
    return record("seek " + handle.id + " " + std::to_string(position.count()));
  }
  bool failVolumes = false;  // setVolume fails (after recording the call)
  async::Future<void> setVolume(PlaybackHandle handle, double volume) override {
    auto done = record("setVolume " + handle.id + " " + number(volume));
    if (failVolumes) return async::Future<void>::failed(std::make_exception_ptr(Error("The voice is gone.")));
    return done;
  }
  async::Future<void> fadeVolume(PlaybackHandle handle, Milliseconds duration, double volume) override {
    return record("fadeVolume " + handle.id + " " + std::to_string(duration.count()) + " " + number(volume));
  }
  async::Future<void> crossfade(PlaybackHandle handle, LoadOptions options, std::int64_t generation) override {
    return record("crossfade " + handle.id + " " + options.address + " " + std::to_string(options.fade.count()) + " " +
                  std::to_string(generation) + " " + (options.looping ? "loop" : "once") + " " +
                  number(options.volume));
  }
  // The generation comes before the fade here, the reverse of crossfade, and the start comes last:
  // "handoff music-0 b.ogg 2 1500 loop 0.8 4000" is generation 2, a 1500 ms fade and a start at
  // 4000 ms.
  async::Future<void> handoff(PlaybackHandle handle, LoadOptions options, std::int64_t generation) override {
    return record("handoff " + handle.id + " " + options.address + " " + std::to_string(generation) + " " +
                  std::to_string(options.fade.count()) + " " + (options.looping ? "loop" : "once") + " " +
                  number(options.volume) + " " + std::to_string(options.start.count()));
  }
  async::Future<void> setLooping(PlaybackHandle handle, bool looping) override {
    return record("setLooping " + handle.id + (looping ? " true" : " false"));
  }
  // Answers 1500 ms whatever was sought or played before.
  async::Future<Milliseconds> position(PlaybackHandle handle) override {
    calls.push_back("position " + handle.id);
    return async::Future<Milliseconds>::ready(Milliseconds(1500));
  }
  bool isPlaying(const PlaybackHandle& handle) const override { return !disposed && playing.contains(handle); }
  bool isCompleted(const PlaybackHandle& handle) const override { return !disposed && completed.contains(handle); }
  async::Stream<PlaybackEvent> events() const override { return events_.stream(); }
  async::Future<void> dispose() override {
    disposed = true;
    events_.close();
    return record("dispose");
  }

  // Calls whose text starts with `prefix`.
  std::vector<std::string> callsStarting(const std::string& prefix) const {
    std::vector<std::string> out;
    // rfind from position 0 can match at the start alone, which makes it a prefix test. The prefix
    // is plain text, so "load music-1" also finds calls for music-10; end it with a space to tell
    // them apart.
    for (const std::string& call : calls)
      if (call.rfind(prefix, 0) == 0) out.push_back(call);
    return out;
  }

 private:
  // std::to_string writes six decimals; the trailing zeros go first, then a bare point. 0.4 passes
  // through "0.400000" to "0.4", and 10 through "10.000000" and "10." to "10": the search stops at
  // the point, so zeros left of it survive.
  static std::string number(double v) {
    std::string s = std::to_string(v);
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.') s.pop_back();
    return s;
  }
  async::Future<void> record(std::string call) {
    calls.push_back(std::move(call));
    return async::Future<void>::ready();
  }
  async::StreamController<PlaybackEvent> events_;
  std::deque<std::pair<PlaybackHandle, async::Completer<PlaybackHandle>>> heldCreates_;
  int counter_ = 0;
};

// Answers active/verified unless the key is scripted otherwise; a held key waits for release().
class FakeOutputRoutes final : public OutputRouteController {
 public:
  std::vector<std::string> selected;  // "<key> <operationId>"
  std::set<std::string> failing;      // answered failed/unverified
  std::set<std::string> held;
  bool disposed = false;

  // The binding is built when the call arrives, so changing `failing` while a selection is held
  // does not alter its answer. A scripted failure is a completed future with a failed binding and
  // a reason, not a failed future.
  async::Future<AudioBindingRef> select(AudioTargetRef target, std::string operationId,
                                        std::int64_t generation) override {
    selected.push_back(target->key() + " " + operationId);
    const bool fails = failing.contains(target->key());
    AudioBindingRef binding = AudioBinding::forTarget(
        generation, operationId, fails ? AudioBindingStatus::failed : AudioBindingStatus::active, target,
        fails ? AudioVerification::unverified : AudioVerification::verified,
        fails ? std::optional<std::string>("The mixer playback device is no longer available.") : std::nullopt);
    // release() leaves the key in `held`, so later selections of it wait as well until the test
    // removes it.
    if (held.contains(target->key())) {
      waiting_.push_back({binding, {}});
      return waiting_.back().second.future();
    }
    return async::Future<AudioBindingRef>::ready(binding);
  }
  // Answers the oldest held selection.
  void release() {
    auto [binding, answer] = waiting_.front();
    waiting_.pop_front();
    answer.complete(binding);
  }
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    // Keeps the part before the first space, so "output:id:usb play-3" gives "output:id:usb".
    // Names given to outputEndpoint() must therefore contain no space.
    for (const std::string& s : selected) out.push_back(s.substr(0, s.find(' ')));
    return out;
  }
  async::Future<void> dispose() override {
    disposed = true;
    return async::Future<void>::ready();
  }

 private:
  std::deque<std::pair<AudioBindingRef, async::Completer<AudioBindingRef>>> waiting_;
};

class FakeOutputCatalog final : public AudioDeviceCatalog {
 public:
  std::vector<AudioTargetRef> targets;
  int listings = 0;
  bool holdNext = false;  // the next listing waits for releaseListing()

  bool failNext = false;  // the next listing fails
  // The role and the flag are ignored. failNext and holdNext are cleared as they are read and so
  // affect one listing; with both set, this listing fails and the next one is held.
  async::Future<std::vector<AudioTargetRef>> listDevices(AudioRole, bool) override {
    ++listings;
    if (std::exchange(failNext, false)) {
      return async::Future<std::vector<AudioTargetRef>>::failed(
          std::make_exception_ptr(Error("The device list could not be read.")));
    }
    if (std::exchange(holdNext, false)) {
      held_.emplace();
      return held_->future();
    }
    return async::Future<std::vector<AudioTargetRef>>::ready(targets);
  }
  // The list is read now, not when it was asked for, so a test can change targets while a listing
  // is pending and the caller gets the new ones. Call it only while a listing is held.
  void releaseListing() { std::exchange(held_, std::nullopt)->complete(targets); }
  async::Stream<AudioTopologyEvent> topologyEvents() const override { return events.stream(); }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
  // Sends the event alone; a test whose device came or went also changes targets, which is what a
  // listing returns.
  void publish(AudioRole role, AudioTopologyKind kind, std::vector<std::string> keys, std::int64_t sequence,
               std::optional<AudioRouteChangeCause> cause = std::nullopt) {
    events.add(AudioTopologyEvent{role, kind, std::move(keys), sequence, cause});
  }

  async::StreamController<AudioTopologyEvent> events;

 private:
  std::optional<async::Completer<std::vector<AudioTargetRef>>> held_;
};

class FakeAudioSession final : public AudioSessionOwner {
 public:
  int playbackDeclared = 0;
  async::Future<void> declareNeeds(AudioSessionNeeds needs) override {
    if (needs.playback == true) ++playbackDeclared;
    return async::Future<void>::ready();
  }
  async::Stream<AudioSessionInterruption> interruptions() const override { return interruptions_.stream(); }
  void interrupt(std::int64_t id, bool began, bool shouldResume = false) {
    interruptions_.add(AudioSessionInterruption{id, began, shouldResume});
  }

 private:
  async::StreamController<AudioSessionInterruption> interruptions_;
};

}  // namespace zorva::audio::fakes
