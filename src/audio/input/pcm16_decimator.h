// Pcm16Decimator: low-pass filters interleaved signed 16-bit little-endian PCM and keeps every
// F-th frame, each channel on its own. A stream converter: buffers may split frames anywhere.
// Loop thread (or any single thread); one converter per capture.
//
// The filter is a windowed sinc of 16·F + 1 taps (Blackman window) cut off at 0.45 / F cycles per
// input sample — 7 200 Hz whatever the input rate — normalised to a gain of exactly 1 at 0 Hz.
//
// Invariants:
// (1) Output frame n comes from input frames up to and including frame (n + 1)·F − 1 of the
//     whole stream (counting from 0), whatever the buffer boundaries: a stream cut anywhere gives
//     the same bytes as the stream fed whole.
// (2) The history starts at silence, so the first outputs fade in over 8·F input frames.
// (3) The bytes after the last whole frame of a buffer are kept and put in front of the next one.
// (4) process allocates only its output buffer; the history is allocated at construction.
#pragma once

#include <cstdint>
#include <vector>

#include "audio/contracts/audio_input.h"
#include "audio/input/pcm16_samples.h"

namespace zorva::audio {

class Pcm16Decimator {
 public:
  // REQUIRES: channels >= 1, factor >= 1 (zorva::Error otherwise).
  Pcm16Decimator(int channels, int factor);

  int channels() const { return channels_; }
  int factor() const { return factor_; }
  const std::vector<double>& taps() const { return taps_; }

  // The decimated frames `input` completes. F = 1 returns the input unchanged and keeps no state.
  PcmBytes process(const PcmBytes& input);

  // The filter for `factor`: 16·factor + 1 taps summing to 1.
  static std::vector<double> designTaps(int factor);

 private:
  int channels_;
  int factor_;
  std::vector<double> taps_;
  // Per channel, the last N samples twice over (2·N values): sample i of the ring sits at i and
  // i + N, so the N newest samples always lie in one run ending at position_ + N.
  std::vector<std::vector<double>> history_;
  std::size_t position_ = 0;
  int phase_ = 0;
  FrameCarry carry_;
};

}  // namespace zorva::audio
