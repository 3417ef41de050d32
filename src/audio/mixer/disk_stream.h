// DiskStream: the ring buffer of one voice that plays a source from disk. The mixer's reader
// thread decodes the file into it ahead of playback; the audio side takes frames out of it.
//
// Invariants:
// (1) One writer (the reader thread) and one reader (the audio side). writeIndex_ and
//     readIndex_ count frames and only grow; writeIndex_ - readIndex_ <= capacity.
// (2) A seek is a new generation. The loop asks for it (requestSeek); the reader thread serves
//     it by seeking the file and publishing generationStart_ (the write index where the new
//     generation's frames begin) before servedGeneration_. The audio side never consumes frames
//     of a generation it has not asked for: it jumps to generationStart_ once the generation it
//     waits for is served, so frames written before the seek are dropped.
// (3) The end of the file (or a read error) is published as endIndex_ with endGeneration_: the
//     voice ends when the audio side has read up to it in that generation. A looping stream
//     never ends: the reader starts the file again.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/mixer/sound_file.h"

namespace zorva::audio::mixer {

class DiskStream {
 public:
  static constexpr int kChannels = SoundFileReader::kChannels;

  DiskStream(std::string path, int sampleRate, std::int64_t capacityFrames, bool looping);
  DiskStream(const DiskStream&) = delete;
  DiskStream& operator=(const DiskStream&) = delete;

  // Loop side.
  void requestSeek(std::int64_t frame);  // returns after publishing; the generation is requested()
  std::uint64_t requested() const { return requestedGeneration_.load(std::memory_order_acquire); }
  void setLooping(bool looping) { looping_.store(looping, std::memory_order_release); }

  // Reader thread: decodes ahead until the ring is full; serves seeks and loops. Returns true
  // when it wrote anything.
  bool fill();
  // Reader thread: drops the file (the stream is being freed).
  void close() { reader_.reset(); }

  // Audio side: how many frames of `generation` can be read now, and reading them.
  std::int64_t readable(std::uint64_t generation);
  void read(float* out, std::int64_t frames);
  // Audio side: when the stream serves `generation`, moves past older frames and returns true.
  bool sync(std::uint64_t generation);
  // Audio side: the stream has nothing more for `generation` (its end or a read error).
  bool ended(std::uint64_t generation) const;
  bool failed() const { return failed_.load(std::memory_order_acquire); }
  std::int64_t capacity() const { return capacity_; }

 private:
  void publishEnd(bool failed);

  std::string path_;
  int sampleRate_;
  std::int64_t capacity_;
  std::vector<float> ring_;
  // Reader thread only.
  std::unique_ptr<SoundFileReader> reader_;
  bool opened_ = false;
  bool atEnd_ = false;
  std::uint64_t servingGeneration_ = 0;
  std::vector<float> scratch_;
  // Shared.
  std::atomic<std::int64_t> seekFrame_{0};
  std::atomic<std::uint64_t> requestedGeneration_{0};
  std::atomic<std::uint64_t> servedGeneration_{0};
  std::atomic<std::int64_t> generationStart_{0};
  std::atomic<std::int64_t> writeIndex_{0};
  std::atomic<std::int64_t> readIndex_{0};
  std::atomic<std::int64_t> endIndex_{-1};
  std::atomic<std::uint64_t> endGeneration_{~std::uint64_t{0}};
  std::atomic<bool> looping_;
  std::atomic<bool> failed_{false};
};

}  // namespace zorva::audio::mixer
