/*
 * Builds captured blocks, deriving each one's duration from the stored bytes, so bytes_ must stay
 * declared before duration_.
 */
#include "audio/contracts/audio_input.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(PcmEncoding, "pcm16")

PcmChunk::PcmChunk(PcmBytes bytes, CaptureFormat format, std::chrono::microseconds captureOffset, std::int64_t sequence,
                   std::int64_t captureGeneration, std::int64_t droppedBefore)
    : bytes_(std::move(bytes)),
      format_(format),
      captureOffset_(captureOffset),
      sequence_(sequence),
      duration_(durationOf(bytes_.size())),
      captureGeneration_(captureGeneration),
      droppedBefore_(droppedBefore) {}

// Copies the samples too, and leaves this block unchanged.
PcmChunk PcmChunk::withDroppedBefore(std::int64_t droppedBefore) const {
  PcmChunk copy = *this;
  copy.droppedBefore_ = droppedBefore;
  return copy;
}

std::chrono::microseconds PcmChunk::durationOf(std::size_t byteCount) {
  // Multiplying before dividing keeps blocks under 32 000 bytes from coming out as 0: 640 bytes
  // give 20 000 µs.
  return std::chrono::microseconds(static_cast<std::int64_t>(byteCount) * 1'000'000 / 32'000);
}

}  // namespace zorva::audio
