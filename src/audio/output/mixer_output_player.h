// MixerOutputPlayer: one playback channel's player — the file it plays, as a voice of the
// playback engine, with fades, crossfades and hand-offs between files. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>

#include "audio/contracts/audio_output.h"
#include "core/async_future.h"

namespace zorva::audio {

class MixerOutputPlayer {
 public:
  // Called once when the file's voice has played to its end (LoadOptions::completion).
  using Completion = std::function<void()>;

  virtual ~MixerOutputPlayer() = default;

  // Makes the options' address the current file, without starting it.
  virtual async::Future<void> loadUrl(LoadOptions options) = 0;
  virtual async::Future<void> play() = 0;
  virtual async::Future<void> setPaused(bool paused) = 0;
  virtual async::Future<void> stop() = 0;
  virtual async::Future<void> seekMilliseconds(std::int64_t ms) = 0;
  virtual async::Future<void> setVolume(double volume) = 0;
  virtual async::Future<void> fadeToVolume(std::int64_t durationMs, double volume) = 0;
  // Equal-power crossfade from the current file to the options' address over their fade.
  virtual async::Future<void> crossfadeToUrl(LoadOptions options) = 0;
  // Fades the current file out, then the options' address in, each over their fade. Their start
  // is the song's place when the hand-off is asked for; the song runs on while its file is
  // fetched and the old one fades, so the new file starts that much further in.
  virtual async::Future<void> handoffToUrl(LoadOptions options) = 0;
  virtual async::Future<void> setLooping(bool looping) = 0;
  virtual std::int64_t getCurrentPositionMilliseconds() const = 0;
  virtual bool isPlaying() const = 0;
  virtual bool isCompleted() const = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
