// The output path's records and the playback engine's interface, addressed by PlaybackHandle.
// Records are plain values. Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "audio/contracts/audio_enum.h"
#include "core/async_future.h"
#include "core/async_stream.h"

namespace zorva::audio {

enum class PlaybackStatus { loading, loaded, playing, paused, stopping, completed, failed };
ZORVA_AUDIO_DECLARE_ENUM_TEXT(PlaybackStatus)

// One playback channel of the output engine: the channel name, "-" and the engine's counter
// (from 0). Compares by value, so it can key maps.
struct PlaybackHandle {
  std::string id;
  friend bool operator==(const PlaybackHandle&, const PlaybackHandle&) = default;
  friend auto operator<=>(const PlaybackHandle&, const PlaybackHandle&) = default;
};

struct PlaybackEvent {
  PlaybackHandle handle;
  PlaybackStatus status = PlaybackStatus::loading;
  std::int64_t generation = 0;  // the load generation the event belongs to; 0 before any load
};

// One load, crossfade or hand-off, in the one shape it keeps from the playback channels down to
// the channel player: the file's address, the song's place when the hand-off is asked for, the
// length of each fade, whether the file loops, the volume it reaches, and what the player calls
// once its voice has played to its end. A load reads the address (it loads unlooped); a crossfade
// adds the fade, looping and the volume; a hand-off reads them all. The completion is the engine's
// to fill: above it, the end of a song arrives as a PlaybackEvent.
struct LoadOptions {
  std::string address;
  std::chrono::milliseconds start{0};
  std::chrono::milliseconds fade{0};
  bool looping = false;
  double volume = 1.0;
  std::function<void()> completion;
};

class AudioOutputEngine {
 public:
  using Milliseconds = std::chrono::milliseconds;

  virtual ~AudioOutputEngine() = default;
  virtual async::Future<PlaybackHandle> createChannel(std::string name) = 0;
  virtual async::Future<void> disposeChannel(PlaybackHandle handle) = 0;
  virtual async::Future<void> load(PlaybackHandle handle, LoadOptions options, std::int64_t generation) = 0;
  virtual async::Future<void> play(PlaybackHandle handle) = 0;
  virtual async::Future<void> pause(PlaybackHandle handle) = 0;
  virtual async::Future<void> stop(PlaybackHandle handle) = 0;
  virtual async::Future<void> seek(PlaybackHandle handle, Milliseconds position) = 0;
  virtual async::Future<void> setVolume(PlaybackHandle handle, double volume) = 0;
  virtual async::Future<void> fadeVolume(PlaybackHandle handle, Milliseconds duration, double volume) = 0;
  virtual async::Future<void> crossfade(PlaybackHandle handle, LoadOptions options, std::int64_t generation) = 0;
  virtual async::Future<void> handoff(PlaybackHandle handle, LoadOptions options, std::int64_t generation) = 0;
  virtual async::Future<void> setLooping(PlaybackHandle handle, bool looping) = 0;
  virtual async::Future<Milliseconds> position(PlaybackHandle handle) = 0;
  virtual bool isPlaying(const PlaybackHandle& handle) const = 0;
  virtual bool isCompleted(const PlaybackHandle& handle) const = 0;
  virtual async::Stream<PlaybackEvent> events() const = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
