// Fakes for the channel player: a playback engine that records every voice call with the loop's
// time and keeps voices as plain records, and a MixerAudioCache whose leases are counted. Either can
// hold an operation pending until the test lets it go, to overtake it with another.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/contracts/playback_engine.h"
#include "audio/output/mixer_audio_cache.h"
#include "core/async_loop.h"
#include "core/error.h"

namespace zorva::audio::testing {

class RecordingPlaybackEngine final : public PlaybackEngine {
 public:
  struct Call {
    std::string op;                   // "play", "stop", "setVolume", "seek", "setPause", "loadFile", ...
    std::int64_t id = 0;              // the voice's or the source's number
    double value = 0;                 // volume, position in ms, flag, or load mode (1 = disk)
    std::chrono::milliseconds at{0};  // loop time since the fake was made
    std::string text;                 // the path of loadFile
  };
  struct Voice {
    SoundSource source;
    bool looping = false;
    bool paused = false;
    double volume = 0;
    Microseconds position{0};
  };

  RecordingPlaybackEngine() : start_(async::Loop::current().now()) {}

  // Pending operations, let go by release*().
  bool holdInit = false;
  std::exception_ptr initFailure;  // what init fails with, when set
  bool holdLoads = false;
  // Paths whose load fails as a decoder would.
  std::set<std::string> notAudio;
  // Every source's length (0 unless set).
  Microseconds sourceLength{0};

  int inits = 0;
  std::vector<Call> calls;
  std::map<std::int64_t, Voice> voices;  // live voices
  std::set<std::uint64_t> sources;       // loaded, not disposed

  void releaseInit() {
    if (!initWaiters_.empty()) initialized_ = true;
    for (auto& c : initWaiters_) c.complete();
    initWaiters_.clear();
  }
  void releaseLoads() {
    auto waiting = std::move(loadWaiters_);
    loadWaiters_.clear();
    for (auto& [completer, source] : waiting) {
      sources.insert(source.id);
      completer.complete(source);
    }
  }
  // The engine's notice that `voice` played to its end.
  void end(VoiceHandle voice) {
    const auto it = voices.find(voice.value);
    if (it == voices.end()) return;
    const SoundSource source = it->second.source;
    voices.erase(it);
    controller(source).add(SourceEvent{voice});
  }

  // The calls named `op` (on `id` when given).
  std::vector<Call> callsOf(const std::string& op, std::optional<std::int64_t> id = std::nullopt) const {
    std::vector<Call> out;
    for (const Call& c : calls) {
      if (c.op == op && (!id || c.id == *id)) out.push_back(c);
    }
    return out;
  }
  std::vector<std::string> ops() const {
    std::vector<std::string> out;
    for (const Call& c : calls) out.push_back(c.op);
    return out;
  }
  // Marks the log, for ordering checks against calls made elsewhere (the transition host).
  void note(const std::string& what) { record(what, 0, 0); }

  // Every start counts; a held one ends at releaseInit(). The engine then runs until deinit().
  async::Future<void> init(PlaybackEngineOptions) override {
    ++inits;
    if (initFailure) return async::Future<void>::failed(initFailure);
    if (!holdInit) {
      initialized_ = true;
      return async::Future<void>::ready();
    }
    initWaiters_.emplace_back();
    return initWaiters_.back().future();
  }
  bool isInitialized() const override { return initialized_; }
  void deinit() override { initialized_ = false; }
  async::Stream<AudioDeviceStartFailure> audioDeviceStartFailures() const override { return deviceFailures_.stream(); }
  async::Future<void> restartAudioDevice() override { return async::Future<void>::ready(); }
  async::Future<std::vector<PlaybackDevice>> playbackDevices() override {
    return async::Future<std::vector<PlaybackDevice>>::ready({});
  }
  async::Future<void> useDevice(PlaybackDevice) override { return async::Future<void>::ready(); }
  async::Future<void> useSystemDefaultDevice() override { return async::Future<void>::ready(); }
  async::Future<SoundSource> loadFile(std::string path, SourceLoadMode mode) override {
    const SoundSource source{++nextSource_};
    Call& c = record("loadFile", static_cast<std::int64_t>(source.id), mode == SourceLoadMode::disk ? 1 : 0);
    c.text = path;
    if (notAudio.contains(path)) {
      return async::Future<SoundSource>::failed(std::make_exception_ptr(SoundFileUnreadable("The file is not audio.")));
    }
    if (holdLoads) {
      loadWaiters_.emplace_back(async::Completer<SoundSource>(), source);
      return loadWaiters_.back().first.future();
    }
    sources.insert(source.id);
    return async::Future<SoundSource>::ready(source);
  }
  VoiceHandle play(SoundSource source, double volume, bool looping, bool paused) override {
    const VoiceHandle voice{++nextVoice_};
    voices[voice.value] = Voice{source, looping, paused, volume, Microseconds{0}};
    record("play", voice.value, volume).text = std::string(paused ? "paused" : "") + (looping ? " looping" : "");
    return voice;
  }
  async::Future<void> stop(VoiceHandle voice) override {
    record("stop", voice.value, 0);
    end(voice);  // the engine tells of stopped voices too
    return async::Future<void>::ready();
  }
  async::Future<void> disposeSource(SoundSource source) override {
    record("disposeSource", static_cast<std::int64_t>(source.id), 0);
    sources.erase(source.id);
    std::vector<VoiceHandle> ofSource;
    for (const auto& [v, rec] : voices) {
      if (rec.source == source) ofSource.push_back(VoiceHandle{v});
    }
    for (VoiceHandle v : ofSource) end(v);
    return async::Future<void>::ready();
  }
  void setVolume(VoiceHandle voice, double volume) override {
    record("setVolume", voice.value, volume);
    if (auto it = voices.find(voice.value); it != voices.end()) it->second.volume = volume;
  }
  void setPause(VoiceHandle voice, bool paused) override {
    record("setPause", voice.value, paused ? 1 : 0);
    if (auto it = voices.find(voice.value); it != voices.end()) it->second.paused = paused;
  }
  bool isPaused(VoiceHandle voice) const override {
    const auto it = voices.find(voice.value);
    return it != voices.end() && it->second.paused;
  }
  Microseconds position(VoiceHandle voice) const override {
    const auto it = voices.find(voice.value);
    return it == voices.end() ? Microseconds{0} : it->second.position;
  }
  Microseconds length(SoundSource) const override { return sourceLength; }
  void seek(VoiceHandle voice, Microseconds position) override {
    record("seek", voice.value, static_cast<double>(position.count()) / 1000.0);
    if (auto it = voices.find(voice.value); it != voices.end()) it->second.position = position;
  }
  void setLooping(VoiceHandle voice, bool looping) override {
    record("setLooping", voice.value, looping ? 1 : 0);
    if (auto it = voices.find(voice.value); it != voices.end()) it->second.looping = looping;
  }
  async::Stream<SourceEvent> sourceEvents(SoundSource source) const override { return controller(source).stream(); }

 private:
  Call& record(const std::string& op, std::int64_t id, double value) {
    calls.push_back(Call{op,
                         id,
                         value,
                         std::chrono::duration_cast<std::chrono::milliseconds>(async::Loop::current().now() - start_),
                         {}});
    return calls.back();
  }
  async::StreamController<SourceEvent>& controller(SoundSource source) const { return events_[source.id]; }

  async::TimePoint start_;
  std::uint64_t nextSource_ = 0;
  std::int64_t nextVoice_ = 0;
  bool initialized_ = false;
  std::vector<async::Completer<void>> initWaiters_;
  async::StreamController<AudioDeviceStartFailure> deviceFailures_;
  std::vector<std::pair<async::Completer<SoundSource>, SoundSource>> loadWaiters_;
  mutable std::map<std::uint64_t, async::StreamController<SourceEvent>> events_;
};

// Leases of files that exist only by name: "/cache/<address>" with the length set per address
// (1000 bytes unless set). Counts what is held.
class CountingCache final : public MixerAudioCache {
 public:
  bool hold = false;
  bool noFile = false;         // hands out no lease, as a cache without a file system would
  std::exception_ptr failure;  // what every resolve fails with, when set
  std::map<std::string, std::int64_t> lengths;
  std::map<std::string, int> inUse;  // leases handed out and not released, by address
  int resolves = 0;
  std::vector<std::string> discarded;
  std::function<void(const std::string&)> onDiscard;  // what a fresh download of the address changes

  void releaseResolves() {
    auto waiting = std::move(waiters_);
    waiters_.clear();
    for (auto& [completer, address] : waiting) completer.complete(lease(address));
  }
  int held() const {
    int n = 0;
    for (const auto& [address, count] : inUse) n += count;
    return n;
  }

  async::Future<std::shared_ptr<MixerCachedAudio>> resolve(const std::string& address) override {
    ++resolves;
    if (failure) return async::Future<std::shared_ptr<MixerCachedAudio>>::failed(failure);
    if (noFile) return async::Future<std::shared_ptr<MixerCachedAudio>>::ready(nullptr);
    if (hold) {
      waiters_.emplace_back(async::Completer<std::shared_ptr<MixerCachedAudio>>(), address);
      return waiters_.back().first.future();
    }
    return async::Future<std::shared_ptr<MixerCachedAudio>>::ready(lease(address));
  }
  void discard(const std::string& address) override {
    discarded.push_back(address);
    if (onDiscard) onDiscard(address);
  }

 private:
  std::shared_ptr<MixerCachedAudio> lease(const std::string& address) {
    ++inUse[address];
    const auto it = lengths.find(address);
    return std::make_shared<MixerCachedAudio>("/cache/" + address, it == lengths.end() ? 1000 : it->second,
                                              [this, address] {
                                                --inUse[address];
                                                return async::Future<void>::ready();
                                              });
  }

  std::vector<std::pair<async::Completer<std::shared_ptr<MixerCachedAudio>>, std::string>> waiters_;
};

}  // namespace zorva::audio::testing
