// MixerPlaybackApi: the thin seam between a channel player and the playback engine, one engine
// call each, so that the player's fades, crossfades and hand-offs can be driven against a
// recording fake in fake time. NativeMixerPlaybackApi forwards to an engine. Loop thread only.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "audio/contracts/playback_engine.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

class MixerPlaybackApi {
 public:
  using Microseconds = std::chrono::microseconds;

  virtual ~MixerPlaybackApi() = default;

  // Starts the engine unless it runs already (shared by every player of the process).
  virtual async::Future<void> ensureInitialized() = 0;
  virtual async::Future<SoundSource> loadFile(std::string path, SourceLoadMode mode) = 0;
  virtual VoiceHandle play(SoundSource source, bool looping, double volume, bool paused = false) = 0;
  virtual async::Future<void> stop(VoiceHandle voice) = 0;
  virtual async::Future<void> disposeSource(SoundSource source) = 0;
  virtual void setVolume(VoiceHandle voice, double volume) = 0;
  virtual void setPause(VoiceHandle voice, bool paused) = 0;
  virtual bool getPause(VoiceHandle voice) const = 0;
  virtual Microseconds getPosition(VoiceHandle voice) const = 0;
  virtual Microseconds getLength(SoundSource source) const = 0;
  virtual void seek(VoiceHandle voice, Microseconds position) = 0;
  virtual void setLooping(VoiceHandle voice, bool looping) = 0;
  // Says when one of the source's voices is no longer valid.
  virtual async::Stream<SourceEvent> sourceEvents(SoundSource source) const = 0;
};

class NativeMixerPlaybackApi final : public MixerPlaybackApi {
 public:
  // REQUIRES: engine is not null.
  explicit NativeMixerPlaybackApi(std::shared_ptr<PlaybackEngine> engine);

  async::Future<void> ensureInitialized() override;
  async::Future<SoundSource> loadFile(std::string path, SourceLoadMode mode) override;
  VoiceHandle play(SoundSource source, bool looping, double volume, bool paused = false) override;
  async::Future<void> stop(VoiceHandle voice) override;
  async::Future<void> disposeSource(SoundSource source) override;
  void setVolume(VoiceHandle voice, double volume) override;
  void setPause(VoiceHandle voice, bool paused) override;
  bool getPause(VoiceHandle voice) const override;
  Microseconds getPosition(VoiceHandle voice) const override;
  Microseconds getLength(SoundSource source) const override;
  void seek(VoiceHandle voice, Microseconds position) override;
  void setLooping(VoiceHandle voice, bool looping) override;
  async::Stream<SourceEvent> sourceEvents(SoundSource source) const override;

 private:
  std::shared_ptr<PlaybackEngine> engine_;
};

}  // namespace zorva::audio
