/*
 * Averages the channels of each interleaved frame into one sample, while carry_ holds back an
 * incomplete frame, so buffers must arrive in stream order.
 */
#include "audio/input/pcm16_channel_mixer.h"

#include <algorithm>

#include "audio/input/pcm16_samples.h"
#include "core/error.h"

namespace zorva::audio {

Pcm16ChannelMixer::Pcm16ChannelMixer(int channels)
    : channels_(channels), carry_(2 * static_cast<std::size_t>(std::max(channels, 1))) {
  if (channels < 1) throw Error("A channel mixer needs at least one channel.");
}

PcmBytes Pcm16ChannelMixer::process(const PcmBytes& input) {
  // Mono skips carry_, so even a trailing odd byte goes straight through.
  if (channels_ == 1) return input;
  const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels_);
  std::span<const std::uint8_t> in = carry_.wholeFrames(input);
  const std::size_t frames = in.size() / frameBytes;

  PcmBytes out(frames * 2);
  const std::uint8_t* f = in.data();
  for (std::size_t frame = 0; frame < frames; ++frame, f += frameBytes) {
    // Stereo samples 5 and −8 sum to −3 and give −1; the average of 16-bit values always fits 16
    // bits again.
    std::int32_t sum = 0;
    for (int k = 0; k < channels_; ++k) {
      sum += readPcm16(f + 2 * k);
    }
    // Integer division truncates toward zero, as averaging must here.
    writePcm16(out.data() + 2 * frame, static_cast<std::int16_t>(sum / channels_));
  }
  return out;
}

}  // namespace zorva::audio
