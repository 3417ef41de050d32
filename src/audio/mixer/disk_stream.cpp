/*
 * Moves decoded audio from a file into a ring of frames on the reader thread and out of it on the
 * audio side, using atomics instead of a lock. fill() produces: it opens the file on first use,
 * serves the latest seek, then decodes in steps until the ring is full or an end is published.
 * readable(), read(), sync() and ended() consume; all but read() are told which generation the
 * caller wants. Release stores on the indices and generation numbers publish what was written
 * before them, so the order of the stores matters.
 */
#include "audio/mixer/disk_stream.h"

#include <algorithm>

namespace zorva::audio::mixer {

namespace {

// The most frames decoded by one read. It also sizes scratch_, so a read capped at this value
// fits.
constexpr std::int64_t kStepFrames = 4096;
constexpr std::uint64_t kNoGeneration = ~std::uint64_t{0};

}  // namespace

DiskStream::DiskStream(std::string path, int sampleRate, std::int64_t capacityFrames, bool looping)
    : path_(std::move(path)),
      sampleRate_(sampleRate),
      capacity_(capacityFrames),
      ring_(static_cast<std::size_t>(capacityFrames) * kChannels),
      scratch_(static_cast<std::size_t>(kStepFrames) * kChannels),
      looping_(looping) {}

void DiskStream::requestSeek(std::int64_t frame) {
  seekFrame_.store(frame, std::memory_order_release);
  // Raised after the frame is stored, so a fill() that sees the new number also sees this frame or
  // a later one.
  requestedGeneration_.fetch_add(1, std::memory_order_acq_rel);
}

void DiskStream::publishEnd(bool failed) {
  atEnd_ = true;
  if (failed) failed_.store(true, std::memory_order_release);
  endIndex_.store(writeIndex_.load(std::memory_order_relaxed), std::memory_order_relaxed);
  // Stored last: ended() loads this with acquire before it trusts endIndex_.
  endGeneration_.store(servingGeneration_, std::memory_order_release);
}

bool DiskStream::fill() {
  if (!opened_) {
    // Set before the attempt, so a file that failed to open is not tried again on every pass.
    opened_ = true;
    auto opened = SoundFileReader::open(path_, sampleRate_);
    if (auto* reader = std::get_if<std::unique_ptr<SoundFileReader>>(&opened)) reader_ = std::move(*reader);
  }
  const std::uint64_t requested = requestedGeneration_.load(std::memory_order_acquire);
  // Seeks asked for between two passes collapse into one: if the number went from 2 to 5, only the
  // last frame is sought. Both numbers start at 0, so a fresh stream plays from the beginning
  // without a seek.
  if (requested != servingGeneration_) {
    servingGeneration_ = requested;
    atEnd_ = false;
    endGeneration_.store(kNoGeneration, std::memory_order_relaxed);
    generationStart_.store(writeIndex_.load(std::memory_order_relaxed), std::memory_order_relaxed);
    servedGeneration_.store(requested, std::memory_order_release);
    if (reader_ && !reader_->seek(seekFrame_.load(std::memory_order_acquire))) publishEnd(true);
  }
  // A file that cannot be opened (gone since it was loaded) ends every generation at once.
  if (!reader_) {
    if (!atEnd_) publishEnd(true);
    return false;
  }
  bool wrote = false;
  bool wrappedEmpty = false;  // a wrap that produced nothing: the file holds no frames to loop
  while (true) {
    if (atEnd_) {
      if (failed_.load(std::memory_order_relaxed) || !looping_.load(std::memory_order_acquire) || wrappedEmpty) break;
      // Looping was switched on after the end was reached: go on from the start.
      endGeneration_.store(kNoGeneration, std::memory_order_release);
      atEnd_ = false;
      if (!reader_->seek(0)) {
        publishEnd(true);
        break;
      }
    }
    const std::int64_t write = writeIndex_.load(std::memory_order_relaxed);
    // The acquire pairs with the release in read(), so slots are reused only after they were
    // copied out. With capacity 8000, write 9000 and read 3000, room is 2000.
    const std::int64_t room = capacity_ - (write - readIndex_.load(std::memory_order_acquire));
    if (room <= 0) break;
    const std::int64_t want = std::min(room, kStepFrames);
    const std::int64_t got = reader_->read(scratch_.data(), want);
    if (got > 0) {
      const std::int64_t at = write % capacity_;
      // Splits the copy where the ring wraps: with capacity 10000, write 9000 and 4096 frames,
      // 1000 go to the end and 3096 to the front.
      const std::int64_t first = std::min(got, capacity_ - at);
      std::copy_n(scratch_.data(), first * kChannels, ring_.data() + at * kChannels);
      std::copy_n(scratch_.data() + first * kChannels, (got - first) * kChannels, ring_.data());
      writeIndex_.store(write + got, std::memory_order_release);
      wrote = true;
      wrappedEmpty = false;
    }
    if (got < want) {
      if (reader_->failed()) {
        publishEnd(true);
        break;
      }
      if (looping_.load(std::memory_order_acquire)) {
        // A second empty read in a row after a rewind ends the stream; without this the loop would
        // spin on an empty file.
        if (got == 0 && wrappedEmpty) {
          publishEnd(false);
          break;
        }
        wrappedEmpty = got == 0;
        if (!reader_->seek(0)) {
          publishEnd(true);
          break;
        }
        continue;
      }
      publishEnd(false);
    }
  }
  return wrote;
}

std::int64_t DiskStream::readable(std::uint64_t generation) {
  const std::int64_t read = readIndex_.load(std::memory_order_relaxed);
  if (servedGeneration_.load(std::memory_order_acquire) != generation) {
    // A newer seek was served: only the frames before it still belong to this generation.
    return std::max<std::int64_t>(0, generationStart_.load(std::memory_order_relaxed) - read);
  }
  return writeIndex_.load(std::memory_order_acquire) - read;
}

// The caller must not ask for more than readable() returned, since nothing is checked here.
void DiskStream::read(float* out, std::int64_t frames) {
  const std::int64_t read = readIndex_.load(std::memory_order_relaxed);
  const std::int64_t at = read % capacity_;
  const std::int64_t first = std::min(frames, capacity_ - at);
  std::copy_n(ring_.data() + at * kChannels, first * kChannels, out);
  std::copy_n(ring_.data(), (frames - first) * kChannels, out + first * kChannels);
  readIndex_.store(read + frames, std::memory_order_release);
}

bool DiskStream::sync(std::uint64_t generation) {
  if (servedGeneration_.load(std::memory_order_acquire) < generation) return false;
  const std::int64_t start = generationStart_.load(std::memory_order_relaxed);
  const std::int64_t read = readIndex_.load(std::memory_order_relaxed);
  // Only ever moves forward, so repeated calls for a served generation change nothing.
  if (start > read) readIndex_.store(start, std::memory_order_release);
  return true;
}

bool DiskStream::ended(std::uint64_t generation) const {
  if (endGeneration_.load(std::memory_order_acquire) != generation) return false;
  return readIndex_.load(std::memory_order_relaxed) >= endIndex_.load(std::memory_order_relaxed);
}

}  // namespace zorva::audio::mixer
