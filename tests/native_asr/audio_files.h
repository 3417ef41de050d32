// 16 kHz mono PCM16 test audio: WAV reading and padding.
#pragma once

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zorva_asr_test {

// Samples of a 16-bit mono WAV file; empty when the file is missing or not
// in that format.
inline std::vector<int16_t> read_wav_pcm16(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file yields no bytes and fails the size check below. The extra parentheses keep this
  // from being read as a function declaration.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    return {};
  }
  // The casts to uint8_t matter where char is signed: 0xFF would otherwise widen to -1 and spoil
  // the upper byte.
  const auto u16 = [&](size_t at) {
    return static_cast<uint16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8));
  };
  const auto u32 = [&](size_t at) {
    return static_cast<uint32_t>(u16(at) | (static_cast<uint32_t>(u16(at + 2)) << 16));
  };
  size_t at = 12;
  bool format_ok = false;
  while (at + 8 <= bytes.size()) {
    const std::string id(bytes.data() + at, 4);
    const size_t size = u32(at + 4);
    const size_t body = at + 8;
    if (id == "fmt " && body + 16 <= bytes.size()) {
      // Accepts PCM, one channel, 16000 Hz and 16 bits; a data chunk met before such a format
      // chunk is passed over.
      format_ok = u16(body) == 1 && u16(body + 2) == 1 && u32(body + 4) == 16000 && u16(body + 14) == 16;
    } else if (id == "data" && format_ok) {
      // A declared size beyond the end of the file is cut to the bytes present, and an odd last
      // byte is dropped.
      const size_t n = std::min(size, bytes.size() - body) / 2;
      std::vector<int16_t> samples(n);
      for (size_t i = 0; i < n; ++i) samples[i] = static_cast<int16_t>(u16(body + 2 * i));
      return samples;
    }
    // RIFF pads chunks to even length, so a body of 3 bytes takes up 4.
    at = body + size + (size & 1);
  }
  return {};
}

inline std::vector<int16_t> padded_with_silence(const std::vector<int16_t>& audio, size_t samples_each_side) {
  std::vector<int16_t> out(samples_each_side, 0);
  out.insert(out.end(), audio.begin(), audio.end());
  out.insert(out.end(), samples_each_side, 0);
  return out;
}

}  // namespace zorva_asr_test
