// The audio playback engine: sound sources loaded from files, voices that play them (integer
// handles), the playback devices, and the audio device's start failures and restart. The output
// engine's channel players, the output device list, the route controller and the engine recovery
// use it; the mixer implements it. Loop thread only.
//
// Contract shared by every implementation:
// (1) A voice handle is never reused within a process. Voice calls with an unknown or ended
//     handle do nothing; queries on one answer the neutral value (not paused, position 0).
// (2) Voice and source queries of an engine that is not initialised throw
//     PlaybackEngineNotInitialized, so callers can tell that case from others.
// (3) Each source's events say once, on the loop, that one of its voices is no longer valid:
//     played to its end, stopped, or its source disposed.
// (4) A start failure of the audio device (the server went away, the device vanished while
//     playing) is published once per failure; restartAudioDevice() brings the output back or
//     fails with the reason.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/async_future.h"
#include "core/async_stream.h"
#include "core/error.h"

namespace zorva::audio {

// Raised by voice and source queries while the engine is not initialised.
class PlaybackEngineNotInitialized : public Error {
 public:
  PlaybackEngineNotInitialized() : Error("The playback engine is not initialized.") {}
};

// Raised by loadFile when the file is missing, empty, cut short or not audio that can be decoded.
class SoundFileUnreadable : public Error {
 public:
  using Error::Error;
};

enum class PlaybackBackend { automatic };

struct PlaybackEngineOptions {
  PlaybackBackend backend = PlaybackBackend::automatic;
  // The engine's one start option: voices that play to their end release themselves (their
  // handle becomes invalid and the end is reported). Off, an ended voice stays, silent at its
  // end, until it is stopped.
  bool releaseEndedVoices = true;
  int sampleRate = 44100;  // Hz; output is always stereo
};

// A loaded sound source. Intentionally copyable; compares by id.
struct SoundSource {
  std::uint64_t id = 0;
  friend bool operator==(const SoundSource&, const SoundSource&) = default;
  friend auto operator<=>(const SoundSource&, const SoundSource&) = default;
};

// A voice of the engine: an integer never reused. Intentionally copyable.
struct VoiceHandle {
  std::int64_t value = 0;
  friend bool operator==(const VoiceHandle&, const VoiceHandle&) = default;
  friend auto operator<=>(const VoiceHandle&, const VoiceHandle&) = default;
};

// Decoded whole into memory, or read from disk ahead of playback.
enum class SourceLoadMode { memory, disk };

// A source's event: `voice` is no longer valid.
struct SourceEvent {
  VoiceHandle voice;
};

// One playback device: its position in the server's list, its description, whether it is the
// server's default, and the server's name for it.
struct PlaybackDevice {
  int id = 0;
  std::string name;
  bool isDefault = false;
  std::string sinkName;
  friend bool operator==(const PlaybackDevice&, const PlaybackDevice&) = default;
};

struct AudioDeviceStartFailure {
  std::string reason;
};

// What the engine recovery needs of the engine.
class AudioDeviceControl {
 public:
  virtual ~AudioDeviceControl() = default;
  virtual async::Stream<AudioDeviceStartFailure> audioDeviceStartFailures() const = 0;
  // Opens the audio device anew (reconnecting to the server when needed); fails with the reason.
  virtual async::Future<void> restartAudioDevice() = 0;
};

class PlaybackEngine : public AudioDeviceControl {
 public:
  using Microseconds = std::chrono::microseconds;

  // Fails with the server's reason (within a time limit) when no output can be opened.
  virtual async::Future<void> init(PlaybackEngineOptions options) = 0;
  virtual bool isInitialized() const = 0;
  // Stops every voice, disposes every source and closes the output.
  virtual void deinit() = 0;

  // Fails with SoundFileUnreadable, carrying the decoder's reason, for a missing, empty or
  // non-audio file.
  virtual async::Future<SoundSource> loadFile(std::string path, SourceLoadMode mode) = 0;
  // Stops its voices (each reported ended) and frees it. Unknown sources are ignored.
  virtual async::Future<void> disposeSource(SoundSource source) = 0;
  virtual Microseconds length(SoundSource source) const = 0;
  virtual async::Stream<SourceEvent> sourceEvents(SoundSource source) const = 0;

  // A new voice of `source` (volume 0 to 1). REQUIRES: the source is loaded and the engine
  // initialised; otherwise throws.
  virtual VoiceHandle play(SoundSource source, double volume, bool looping, bool paused) = 0;
  virtual async::Future<void> stop(VoiceHandle voice) = 0;
  virtual void setPause(VoiceHandle voice, bool paused) = 0;
  virtual bool isPaused(VoiceHandle voice) const = 0;
  virtual void setVolume(VoiceHandle voice, double volume) = 0;
  virtual void setLooping(VoiceHandle voice, bool looping) = 0;
  virtual void seek(VoiceHandle voice, Microseconds position) = 0;
  virtual Microseconds position(VoiceHandle voice) const = 0;

  // The server's playback devices in server order.
  virtual async::Future<std::vector<PlaybackDevice>> playbackDevices() = 0;
  // Plays on `device` (by its server name) from now on; fails when it is gone.
  virtual async::Future<void> useDevice(PlaybackDevice device) = 0;
  // Plays on the server's default device, following it when it changes.
  virtual async::Future<void> useSystemDefaultDevice() = 0;
};

}  // namespace zorva::audio
