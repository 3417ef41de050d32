// Mixer: the playback engine of this system. Sources are decoded files (into memory, or read
// from disk by the reader thread while they play); voices play them, summed by the VoiceMixer on
// the output's audio thread. Loop thread only; the reader thread and the output's audio thread
// reach the loop only through the kit's Poster.
//
// Invariants:
// (1) Commands reach the audio side only through the VoiceMixer's queue, in order; what the queue
//     cannot take waits in `overflow_` and goes first next time. While the output does not render,
//     the loop applies the commands itself, so stops and disposals complete without sound.
//     While no voice is audible (none, or all paused) for `holdAfter`, the output is held and
//     does not render; a command that makes a voice audible lets it go first.
// (2) A voice record lives until the audio side released its voice and, for a disk voice, the
//     reader thread dropped its stream; only then are its MixVoice and DiskStream freed.
// (3) A voice is reported to its source's events exactly once, when it ended or was released,
//     whichever comes first. After stop, end or disposal its handle is dead to every call.
// (4) Loads run one at a time on the mixer's own loader thread and post plain results; nothing of
//     the loop's (no Value, no completer) crosses to it. Destroying the mixer stops the loader
//     after the file in progress and joins it; loads not yet begun are dropped unanswered.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "audio/contracts/playback_engine.h"
#include "audio/mixer/mixer_output.h"
#include "audio/mixer/voice_mixer.h"
#include "core/async_future.h"
#include "core/async_loop.h"
#include "core/async_stream.h"

namespace zorva::audio::mixer {

class Mixer final : public PlaybackEngine, public std::enable_shared_from_this<Mixer> {
 public:
  struct Options {
    // A memory source whose decoded audio would be longer streams from disk instead.
    std::chrono::seconds memoryLimit{600};
    // How far a disk voice is decoded ahead of playback.
    std::chrono::milliseconds diskAhead{2000};
    // How often the reader thread tops up the rings and passes on the audio side's events: far
    // below diskAhead, so a ring never runs dry, and seldom enough to cost little while playing.
    std::chrono::milliseconds readerInterval{50};
    // Called on the reader thread after each pass (tests post to their loop from it).
    std::function<void()> afterReaderPass;
    // How long the mix rises from silence when a restarted output plays again.
    std::chrono::milliseconds restartFadeIn{1000};
    // How long the output keeps rendering once nothing is audible before it is held: longer
    // than a pause's fade and the output's latency, so the fade is heard to its end and what the
    // held output still has queued is silence.
    std::chrono::milliseconds holdAfter{1000};
  };

  static std::shared_ptr<Mixer> create(std::shared_ptr<MixerOutput> output, Options options);
  static std::shared_ptr<Mixer> create(std::shared_ptr<MixerOutput> output) {
    return create(std::move(output), Options());
  }
  ~Mixer() override;
  Mixer(const Mixer&) = delete;
  Mixer& operator=(const Mixer&) = delete;

  async::Future<void> init(PlaybackEngineOptions options) override;
  bool isInitialized() const override { return initialized_; }
  void deinit() override;

  async::Future<SoundSource> loadFile(std::string path, SourceLoadMode mode) override;
  async::Future<void> disposeSource(SoundSource source) override;
  Microseconds length(SoundSource source) const override;
  async::Stream<SourceEvent> sourceEvents(SoundSource source) const override;

  VoiceHandle play(SoundSource source, double volume, bool looping, bool paused) override;
  async::Future<void> stop(VoiceHandle voice) override;
  void setPause(VoiceHandle voice, bool paused) override;
  bool isPaused(VoiceHandle voice) const override;
  void setVolume(VoiceHandle voice, double volume) override;
  void setLooping(VoiceHandle voice, bool looping) override;
  void seek(VoiceHandle voice, Microseconds position) override;
  Microseconds position(VoiceHandle voice) const override;

  async::Future<std::vector<PlaybackDevice>> playbackDevices() override;
  async::Future<void> useDevice(PlaybackDevice device) override;
  async::Future<void> useSystemDefaultDevice() override;

  async::Stream<AudioDeviceStartFailure> audioDeviceStartFailures() const override;
  async::Future<void> restartAudioDevice() override;

  // How the last load of `source` was kept (tests and diagnostics).
  std::optional<SourceLoadMode> loadedMode(SoundSource source) const;
  std::uint64_t underruns() const { return voices_.underruns(); }
  int sampleRate() const { return options_.sampleRate; }

  struct Reader;
  // Use create().
  Mixer(std::shared_ptr<MixerOutput> output, Options options);

 private:
  struct Source;
  struct Voice;
  struct LoadResult;
  struct Loader;

  void startReader();
  void send(const MixerCommand& command);
  void flushOverflow();
  void driveWhileSilent();
  bool anyAudible() const;
  // Lets the output go when a voice is audible; otherwise holds it after `holdAfter`.
  void updateHold();
  // A closed output is not held; the next one starts rendering.
  void forgetHold();
  Voice* liveVoice(VoiceHandle voice) const;
  void requireInitialized() const;
  void onEvents(const std::vector<MixerEvent>& events);
  void onDetached(std::int64_t handle);
  void onLoaded(std::uint64_t load, LoadResult result);
  void onOutputFailure(const std::string& reason);
  void retire(Voice& voice);
  void report(Voice& voice);
  void finishIfDone(std::int64_t handle);
  std::int64_t toFrames(Microseconds position) const;
  Microseconds toTime(std::int64_t frames) const;

  std::shared_ptr<MixerOutput> output_;
  Options settings_;
  PlaybackEngineOptions options_;
  VoiceMixer voices_;
  std::unique_ptr<Reader> reader_;
  std::unique_ptr<Loader> loader_;
  std::deque<MixerCommand> overflow_;
  async::Timer overflowRetry_;
  async::Timer holdTimer_;
  bool held_ = false;
  // Set from a restart until its output has opened (or failed to): no hold is given meanwhile,
  // since the stream it would hold does not exist yet. The attempt tells a newer restart's apart.
  bool reopening_ = false;
  std::uint64_t reopenAttempt_ = 0;
  bool initialized_ = false;
  std::optional<async::Future<void>> opening_;
  std::map<std::uint64_t, std::unique_ptr<Source>> sources_;
  std::map<std::int64_t, std::unique_ptr<Voice>> voiceRecords_;
  std::map<std::uint64_t, async::Completer<SoundSource>> loads_;
  std::uint64_t nextSource_ = 0;
  std::uint64_t nextLoad_ = 0;
  std::int64_t nextVoice_ = 0;
  async::StreamController<AudioDeviceStartFailure> failures_;
  async::Subscription outputFailures_;
};

}  // namespace zorva::audio::mixer
