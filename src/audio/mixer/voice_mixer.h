// VoiceMixer: the audio side of the mixer. It sums every voice into one interleaved stereo float
// buffer; the loop steers it only through a single-producer command queue, and it reports voices
// that left it through a single-producer event queue.
//
// Threads: push() is called by the loop thread only. render() and applyCommands() are called by
// one thread at a time, the output's audio thread while the output runs, and the loop thread
// while it does not (the output's stop is the hand-over). popEvent() is the reader thread's.
//
// Invariants:
// (1) render() never locks, allocates, frees or touches a file: voices and their sound data are
//     allocated by the loop, which frees a voice only after the mixer reported it gone.
// (2) A voice that plays to its end (or whose disk stream ends or fails) is reported `ended` once
//     and then stays, silent. Every `remove` is answered `released`, also for a voice that already
//     ended: commands are applied in order, so after `released` no queued command names the
//     voice and the loop may free it. The loop keeps at most kMaxVoices voices alive, so neither
//     the voice list nor the event queue (room for two events a voice, many times over) fills.
// (3) A buffer is rendered in slices of at most kRampFrames, each taking the commands queued
//     before it: a volume or pause change ramps linearly over the next slice, so nothing clicks
//     and the ramp keeps its length whatever buffer size the output asks for.
// (4) A disk voice whose ring has no frames yet plays silence and stays where it is (an underrun).
//     After a seek it is otherwise: until the first frames of the new place come, its place moves
//     on with the frames it renders as silence, and as many frames are dropped once they come, so
//     a seek the reader serves late starts where the voice would be had it been served at once.
// (5) A fade-in scales the whole mix linearly from silence; voices keep their own gains.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "audio/mixer/disk_stream.h"
#include "audio/mixer/spsc_queue.h"

namespace zorva::audio::mixer {

// Decoded audio held in memory; immutable once loaded.
struct SoundData {
  std::vector<float> samples;  // interleaved stereo
  std::int64_t frames = 0;
};

// One voice. The loop fills the first block before adding it; the audio side owns the second;
// `position` is published for the loop.
struct MixVoice {
  std::int64_t handle = 0;
  const SoundData* memory = nullptr;  // exactly one of memory and disk
  DiskStream* disk = nullptr;
  std::int64_t lengthFrames = 0;
  bool releaseAtEnd = true;  // otherwise it stays, silent at its end, until removed

  // Audio side.
  std::int64_t frame = 0;
  float gain = 0.0f;    // applied at the end of the last buffer
  float volume = 1.0f;  // what the gain ramps to while not paused
  bool paused = false;
  bool looping = false;
  bool atEnd = false;
  std::uint64_t generation = 0;  // the disk stream generation it reads
  bool synced = true;
  bool placing = false;   // sought, no frame of the new place heard yet
  std::int64_t owed = 0;  // frames rendered as silence meanwhile, dropped when the frames come

  std::atomic<std::int64_t> position{0};  // frames, published after each buffer
};

struct MixerCommand {
  // fadeIn names no voice: the whole mix rises from silence over `frame` frames.
  enum class Kind : std::uint8_t { add, remove, pause, volume, looping, seek, fadeIn };
  Kind kind = Kind::add;
  MixVoice* voice = nullptr;
  float volume = 0.0f;
  bool flag = false;
  std::int64_t frame = 0;
  std::uint64_t generation = 0;
};

struct MixerEvent {
  enum class Kind : std::uint8_t { ended, released };
  Kind kind = Kind::ended;
  std::int64_t handle = 0;
};

class VoiceMixer {
 public:
  static constexpr int kChannels = 2;
  static constexpr std::size_t kMaxVoices = 64;
  static constexpr std::int64_t kRampFrames = 512;

  VoiceMixer();
  VoiceMixer(const VoiceMixer&) = delete;
  VoiceMixer& operator=(const VoiceMixer&) = delete;

  // Loop thread. False when the queue is full (the caller keeps the command and tries later).
  bool push(const MixerCommand& command) { return commands_.push(command); }

  // Audio side: applies the queued commands, then writes `frames` frames into `out`.
  void render(float* out, std::int64_t frames);
  void applyCommands();

  // Reader thread.
  std::optional<MixerEvent> popEvent() { return events_.pop(); }

  // Any thread: buffers in which a disk voice had fewer frames than it needed.
  std::uint64_t underruns() const { return underruns_.load(std::memory_order_relaxed); }

 private:
  void apply(const MixerCommand& command);
  void renderSlice(float* out, std::int64_t frames);
  // Adds `voice`'s next `frames` frames into `out`, ramping from its gain to `target`.
  void mixVoice(MixVoice& voice, float* out, std::int64_t frames);
  // Each adds up to `frames` frames starting at gain `from`, rising by `step` a frame; returns
  // how many it added.
  std::int64_t mixMemory(MixVoice& voice, float* out, std::int64_t frames, float from, float step);
  std::int64_t mixDisk(MixVoice& voice, float* out, std::int64_t frames, float from, float step);
  // A sought disk voice: false while it still waits for its new place's frames.
  bool placeDisk(MixVoice& voice, std::int64_t frames);
  void reachEnd(MixVoice& voice);
  // Scales the mix in `out` by the fade-in under way, if any.
  void fadeIn(float* out, std::int64_t frames);

  std::vector<MixVoice*> voices_;  // capacity kMaxVoices, reserved up front
  SpscQueue<MixerCommand, 4096> commands_;
  SpscQueue<MixerEvent, 4096> events_;
  std::atomic<std::uint64_t> underruns_{0};
  std::vector<float> scratch_;   // one block of disk frames
  std::int64_t fadeLength_ = 0;  // frames of the fade-in under way; 0: none
  std::int64_t fadeDone_ = 0;
};

}  // namespace zorva::audio::mixer
