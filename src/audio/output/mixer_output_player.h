// MixerOutputPlayer: one playback channel's player — the file it plays, as a voice of the
// playback engine, with fades, crossfades and hand-offs between files. Loop thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/async_future.h"

namespace zorva::audio {

class MixerOutputPlayer {
 public:
  // Called once when the file's voice has played to its end.
  using Completion = std::function<void()>;

  virtual ~MixerOutputPlayer() = default;

  // Makes `address` the current file, without starting it.
  virtual async::Future<void> loadUrl(std::string address, Completion onComplete) = 0;
  virtual async::Future<void> play() = 0;
  virtual async::Future<void> setPaused(bool paused) = 0;
  virtual async::Future<void> stop() = 0;
  virtual async::Future<void> seekMilliseconds(std::int64_t ms) = 0;
  virtual async::Future<void> setVolume(double volume) = 0;
  virtual async::Future<void> fadeToVolume(std::int64_t durationMs, double volume) = 0;
  // Equal-power crossfade from the current file to `address` over `durationMs`.
  virtual async::Future<void> crossfadeToUrl(std::string address, bool looping, std::int64_t durationMs,
                                             Completion onComplete, double volume) = 0;
  // Fades the current file out, then `address` in, each over `fadeMs`. `startMs` is the song's
  // place when the hand-off is asked for; the song runs on while its file is fetched and the old
  // one fades, so the new file starts that much further in.
  virtual async::Future<void> handoffToUrl(std::string address, bool looping, std::int64_t fadeMs, std::int64_t startMs,
                                           Completion onComplete, double volume) = 0;
  virtual async::Future<void> setLooping(bool looping) = 0;
  virtual std::int64_t getCurrentPositionMilliseconds() const = 0;
  virtual bool isPlaying() const = 0;
  virtual bool isCompleted() const = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
