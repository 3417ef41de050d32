/*
 * Lowers the sample rate by a whole factor and keeps the channels interleaved. The constructor
 * designs the filter once; process then writes each frame into the per-channel rings and runs the
 * filter only when phase_ reaches the factor. Ring position, phase and carried bytes live on
 * between calls, so one instance serves one stream, fed in order.
 */
#include "audio/input/pcm16_decimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "audio/input/pcm16_samples.h"
#include "core/error.h"

namespace zorva::audio {

namespace {

// Rounds half away from zero and clamps to the 16-bit range.
std::int16_t toSample(double acc) {
  double r = std::round(acc);
  // The clamp must come before the cast, because converting an out-of-range double to a 16-bit
  // integer is undefined.
  return static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0));
}

}  // namespace

std::vector<double> Pcm16Decimator::designTaps(int factor) {
  const int m = 16 * factor;
  const double fc = 0.45 / factor;
  const double pi = std::numbers::pi;
  std::vector<double> taps(static_cast<std::size_t>(m) + 1);
  double sum = 0;
  for (int i = 0; i <= m; ++i) {
    double c = i - m / 2.0;
    // The middle tap would be 0/0, so it takes the limit 2·fc. For factor 3, m is 48, fc is 0.15
    // and tap 24 starts from 0.3.
    double ideal = c == 0 ? 2 * fc : std::sin(2 * pi * fc * c) / (pi * c);
    double w = 0.42 - 0.5 * std::cos(2 * pi * i / m) + 0.08 * std::cos(4 * pi * i / m);
    taps[static_cast<std::size_t>(i)] = ideal * w;
    sum += ideal * w;
  }
  for (double& t : taps) t /= sum;
  return taps;
}

Pcm16Decimator::Pcm16Decimator(int channels, int factor)
    : channels_(channels), factor_(factor), carry_(2 * static_cast<std::size_t>(std::max(channels, 1))) {
  if (channels < 1 || factor < 1) throw Error("A decimator needs at least one channel and a factor of 1 or more.");
  taps_ = designTaps(factor);
  history_.assign(static_cast<std::size_t>(channels), std::vector<double>(2 * taps_.size(), 0.0));
}

PcmBytes Pcm16Decimator::process(const PcmBytes& input) {
  if (factor_ == 1) return input;
  const std::size_t frameBytes = 2 * static_cast<std::size_t>(channels_);
  std::span<const std::uint8_t> in = carry_.wholeFrames(input);
  const std::size_t frames = in.size() / frameBytes;

  const std::size_t n = taps_.size();
  // Counts the frames left over from earlier calls. With factor 3, phase_ 2 and 5 new frames, (5 +
  // 2) / 3 gives 2 output frames, and phase_ ends at 1.
  PcmBytes out((frames + static_cast<std::size_t>(phase_)) / static_cast<std::size_t>(factor_) * frameBytes);
  std::uint8_t* o = out.data();
  const std::uint8_t* f = in.data();
  for (std::size_t frame = 0; frame < frames; ++frame, f += frameBytes) {
    position_ = position_ + 1 == n ? 0 : position_ + 1;
    for (int k = 0; k < channels_; ++k) {
      double s = readPcm16(f + 2 * k);
      std::vector<double>& h = history_[static_cast<std::size_t>(k)];
      h[position_] = s;
      h[position_ + n] = s;
    }
    // Skipped frames have already entered the history, which the filter needs; only the sum is
    // saved.
    if (++phase_ < factor_) continue;
    phase_ = 0;
    for (int k = 0; k < channels_; ++k) {
      // Newest sample at position_ + n, oldest at position_ + 1: tap l meets the sample l back.
      const double* newest = history_[static_cast<std::size_t>(k)].data() + position_ + n;
      double acc = 0;
      for (std::size_t l = 0; l < n; ++l) acc += taps_[l] * newest[-static_cast<std::ptrdiff_t>(l)];
      writePcm16(o, toSample(acc));
      o += 2;
    }
  }
  return out;
}

}  // namespace zorva::audio
