// NativeMixerAudioPlayer: the channel player over the mixer. It takes each file from the on-disk
// cache (with a lease it gives back when the file leaves it), loads it into memory or streams it
// from disk by its size, plays it as a voice, ramps volumes in 20 ms steps of the loop's timers,
// and notices the end of a voice by the engine's notice or by polling its position.
// Loop thread only.
//
// Invariants:
// (1) Every source in ownedSources_ holds the lease it was loaded from (leases_), and the lease
//     is released exactly when the source is disposed, also when disposing fails. A load that
//     gives up or fails releases its lease and leaves no source owned.
// (2) The load serial grows at every load, crossfade, hand-off, stop and dispose; an operation
//     that sees it changed at one of its checks gives up, leaving clean-up to the newer one.
//     The volume serial does the same for volume ramps.
// (3) The current voice, when there is one, plays the current source and is owned.
// (4) completed is true only between the end of the current voice and the next play, load,
//     crossfade, hand-off or stop.
// (5) A cached file the engine cannot read is discarded and fetched once more per load; the
//     load fails only when the fresh copy cannot be read either.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "audio/contracts/playback_engine.h"
#include "audio/output/mixer_audio_cache.h"
#include "audio/output/mixer_output_player.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/async_stream.h"
#include "core/slot.h"

namespace zorva::audio {

// The process's cache, shared by every player (none in a build without downloads).
std::shared_ptr<MixerAudioCache> defaultMixerAudioCache();

// Called when a hand-off has its next file and begins to fade the old one out, so that the screens
// can say while a file is still being fetched. Empty: nothing is called.
Slot<std::function<void()>>& handoffFetchedSlot();

class NativeMixerAudioPlayer final : public MixerOutputPlayer,
                                     public std::enable_shared_from_this<NativeMixerAudioPlayer> {
 public:
  static constexpr std::int64_t kMemoryThresholdBytes = 512 * 1024;
  static constexpr std::chrono::milliseconds kRampStep{20};

  struct Options {
    std::shared_ptr<PlaybackEngine> engine;  // none: the process's engine
    std::shared_ptr<MixerAudioCache> cache;  // none: defaultMixerAudioCache()
    // Files up to this many bytes are decoded into memory, longer ones read from disk.
    std::int64_t memoryThresholdBytes = kMemoryThresholdBytes;
    std::chrono::milliseconds endCheckInterval{1000};
  };

  // Throws ArgumentError for a negative memoryThresholdBytes.
  static std::shared_ptr<NativeMixerAudioPlayer> create(Options options);
  static std::shared_ptr<NativeMixerAudioPlayer> create() { return create(Options()); }
  NativeMixerAudioPlayer(const NativeMixerAudioPlayer&) = delete;
  NativeMixerAudioPlayer& operator=(const NativeMixerAudioPlayer&) = delete;

  async::Future<void> loadUrl(LoadOptions options) override;
  async::Future<void> play() override;
  async::Future<void> setPaused(bool paused) override;
  async::Future<void> stop() override;
  async::Future<void> seekMilliseconds(std::int64_t ms) override;
  async::Future<void> setVolume(double volume) override;
  async::Future<void> fadeToVolume(std::int64_t durationMs, double volume) override;
  async::Future<void> crossfadeToUrl(LoadOptions options) override;
  async::Future<void> handoffToUrl(LoadOptions options) override;
  async::Future<void> setLooping(bool looping) override;
  std::int64_t getCurrentPositionMilliseconds() const override;
  bool isPlaying() const override;
  bool isCompleted() const override { return completed_; }
  async::Future<void> dispose() override;

  // The channel volume applied to new voices (tests and diagnostics).
  double volume() const { return volume_; }

  // Use create().
  explicit NativeMixerAudioPlayer(Options options);

 private:
  using Lease = std::shared_ptr<MixerCachedAudio>;
  struct Loaded {
    SoundSource source;
    Lease lease;
  };

  // What a crossfade or hand-off starts from: the file that plays now and the one that comes.
  struct Change {
    double oldVolume = 0;
    std::optional<SoundSource> oldSource;
    std::optional<VoiceHandle> oldVoice;
    Loaded loaded;
  };

  void requireNotDisposed() const;
  // The engine started; a failure is a LocalAudioFailure of the output.
  async::Task<void> startOutput();
  // The cache's copy of `address`; a cache that cannot store it fails with a LocalAudioFailure.
  async::Task<Lease> resolve(std::string address);
  // The steps a crossfade and a hand-off share: the engine started, every voice and source but
  // the current pair let go, the new file resolved, loaded and owned. Nothing when the serial
  // moved on meanwhile.
  async::Task<std::optional<Change>> beginChange(std::string address, std::uint64_t serial);
  async::Task<void> loadTask(LoadOptions options);
  async::Task<void> playTask();
  // Stops the current voice and source, keeping the player alive until that ends; stop() and
  // dispose() both run it.
  async::Task<void> stopTask();
  async::Task<void> fadeTask(std::int64_t durationMs, double volume);
  async::Task<void> crossfadeTask(LoadOptions options);
  async::Task<void> handoffTask(LoadOptions options);
  // Resolves and loads `address` for the operation of load serial `serial`; nothing when the
  // serial moved on meanwhile (the lease given back, the source disposed).
  async::Task<std::optional<Loaded>> fetch(std::string address, std::uint64_t serial);
  async::Task<SoundSource> loadSource(Lease lease);
  async::Task<void> stopCurrent();
  async::Task<void> stopOwnedExcept(std::optional<VoiceHandle> voice, std::optional<SoundSource> source);
  // Forgets `source` as owned and disposes it with its lease.
  async::Task<void> disposeSourceAndRelease(SoundSource source);
  async::Task<void> disposeAndRelease(SoundSource source, Lease lease);
  async::Task<void> fadeHandle(std::optional<VoiceHandle> voice, std::int64_t durationMs, std::uint64_t serial,
                               double from, double to);
  // The voice started for `loaded`; on a failure to start, the source is disposed and its lease
  // released before the error goes on.
  async::Task<VoiceHandle> startVoice(Loaded loaded, bool looping, double volume, bool paused);
  void own(const Loaded& loaded);
  // Watches `source` for the end of the voice `voice` names when the notice comes.
  using WatchedVoice = std::function<std::optional<VoiceHandle>(const NativeMixerAudioPlayer&)>;
  void watchSource(SoundSource source, WatchedVoice voice);
  void watchForUnendedVoice();
  void stopEndWatch();
  void checkPastEnd();
  void completeVoice(VoiceHandle voice, Completion onComplete);
  double elapsedMs(async::TimePoint since) const;

  std::shared_ptr<PlaybackEngine> engine_;
  std::shared_ptr<MixerAudioCache> cache_;
  std::int64_t memoryThresholdBytes_;
  std::chrono::milliseconds endCheckInterval_;

  std::optional<SoundSource> currentSource_;
  std::optional<VoiceHandle> currentVoice_;
  std::set<SoundSource> ownedSources_;
  std::map<SoundSource, Lease> leases_;
  std::set<VoiceHandle> ownedVoices_;
  async::Subscription soundEvents_;
  bool looping_ = false;
  bool disposed_ = false;
  bool completed_ = false;
  double volume_ = 1.0;
  std::uint64_t loadSerial_ = 0;
  std::uint64_t volumeSerial_ = 0;
  std::optional<PlaybackEngine::Microseconds> pendingStart_;
  async::Timer endCheck_;
  Completion onComplete_;
};

}  // namespace zorva::audio
