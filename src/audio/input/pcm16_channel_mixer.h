// Pcm16ChannelMixer: averages interleaved signed 16-bit little-endian channels into one (the sum
// divided by the channel count, truncated toward zero). A stream converter: the bytes after the
// last whole frame of a buffer are kept and put in front of the next one. Single thread; one
// converter per capture.
#pragma once

#include "audio/contracts/audio_input.h"
#include "audio/input/pcm16_samples.h"

namespace zorva::audio {

class Pcm16ChannelMixer {
 public:
  // REQUIRES: channels >= 1 (zorva::Error otherwise).
  explicit Pcm16ChannelMixer(int channels);

  int channels() const { return channels_; }

  // The mono samples of the frames `input` completes. One channel returns the input unchanged.
  PcmBytes process(const PcmBytes& input);

 private:
  int channels_;
  FrameCarry carry_;
};

}  // namespace zorva::audio
