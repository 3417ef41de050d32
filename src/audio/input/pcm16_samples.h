// Reading and writing signed 16-bit little-endian samples, and carrying an incomplete frame from
// one buffer to the next. Pure; single thread.
#pragma once

#include <cstdint>
#include <span>

#include "audio/contracts/audio_input.h"

namespace zorva::audio {

inline std::int16_t readPcm16(const std::uint8_t* p) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(p[0] | (p[1] << 8)));
}

inline void writePcm16(std::uint8_t* p, std::int16_t sample) {
  auto u = static_cast<std::uint16_t>(sample);
  p[0] = static_cast<std::uint8_t>(u & 0xff);
  p[1] = static_cast<std::uint8_t>(u >> 8);
}

// Buffers may split frames anywhere: this keeps the bytes after the last whole frame and puts
// them in front of the next buffer.
class FrameCarry {
 public:
  explicit FrameCarry(std::size_t frameBytes) : frameBytes_(frameBytes) {}

  // The whole frames of the carried bytes followed by `input`, valid until the next call; the
  // bytes after them are carried.
  std::span<const std::uint8_t> wholeFrames(const PcmBytes& input) {
    const PcmBytes* data = &input;
    if (!carried_.empty()) {
      joined_.assign(carried_.begin(), carried_.end());
      joined_.insert(joined_.end(), input.begin(), input.end());
      data = &joined_;
    }
    std::size_t whole = data->size() / frameBytes_ * frameBytes_;
    carried_.assign(data->begin() + static_cast<std::ptrdiff_t>(whole), data->end());
    return std::span<const std::uint8_t>(data->data(), whole);
  }

 private:
  std::size_t frameBytes_;
  PcmBytes carried_;
  PcmBytes joined_;
};

}  // namespace zorva::audio
