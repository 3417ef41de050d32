// Spans pcm16_decimator.h and pcm16_channel_mixer.h.
// The decimator and the channel mixer against plain models: the model decimator keeps each
// channel's history in a ring of N reals indexed modulo N, exactly as the filter is written
// down, and sees the stream whole; the converters see it cut at random byte offsets.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "audio/input/pcm16_channel_mixer.h"
#include "audio/input/pcm16_decimator.h"

namespace zorva::audio {
namespace pcm_conversion_test {

using Samples = std::vector<std::int16_t>;

PcmBytes bytesOf(const Samples& samples) {
  PcmBytes out;
  for (std::int16_t s : samples) {
    auto u = static_cast<std::uint16_t>(s);
    out.push_back(static_cast<std::uint8_t>(u & 0xff));
    out.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  return out;
}

Samples samplesOf(const PcmBytes& bytes) {
  Samples out;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(static_cast<std::uint16_t>(bytes[i] | (bytes[i + 1] << 8))));
  }
  return out;
}

// The filter applied the slow, obvious way to a whole stream of frames.
Samples modelDecimate(const Samples& interleaved, int channels, int factor) {
  std::vector<double> taps = Pcm16Decimator::designTaps(factor);
  const std::size_t n = taps.size();
  std::vector<std::vector<double>> history(channels, std::vector<double>(n, 0.0));
  std::size_t p = 0;
  int phase = 0;
  Samples out;
  for (std::size_t f = 0; f + channels <= interleaved.size(); f += channels) {
    p = (p + 1) % n;
    for (int k = 0; k < channels; ++k) history[k][p] = interleaved[f + k];
    if (++phase < factor) continue;
    phase = 0;
    for (int k = 0; k < channels; ++k) {
      double acc = 0;
      for (std::size_t l = 0; l < n; ++l) acc += taps[l] * history[k][(p + n - l) % n];
      double r = std::round(acc);
      out.push_back(static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0)));
    }
  }
  return out;
}

Samples modelMix(const Samples& interleaved, int channels) {
  Samples out;
  for (std::size_t f = 0; f + channels <= interleaved.size(); f += channels) {
    int sum = 0;
    for (int k = 0; k < channels; ++k) sum += interleaved[f + k];
    out.push_back(static_cast<std::int16_t>(sum / channels));
  }
  return out;
}

// Feeds `bytes` to `convert` in pieces cut at random offsets (empty pieces included).
template <class Convert>
PcmBytes feedInPieces(const PcmBytes& bytes, std::mt19937& rng, Convert convert) {
  PcmBytes out;
  std::size_t at = 0;
  std::uniform_int_distribution<std::size_t> piece(0, 700);
  while (at < bytes.size()) {
    std::size_t len = std::min(piece(rng), bytes.size() - at);
    PcmBytes part(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                  bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
    PcmBytes got = convert(part);
    out.insert(out.end(), got.begin(), got.end());
    at += len;
  }
  return out;
}

Samples randomSamples(std::mt19937& rng, std::size_t count) {
  // Loud noise with full-scale bursts, so clamping is exercised too.
  std::uniform_int_distribution<int> any(-32768, 32767);
  std::bernoulli_distribution burst(0.05);
  Samples s(count);
  for (std::size_t i = 0; i < count; ++i)
    s[i] = static_cast<std::int16_t>(burst(rng) ? (i % 2 ? 32767 : -32768) : any(rng));
  return s;
}

TEST(Pcm16Decimator, CutAnywhereMatchesTheModelFedWhole) {
  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  for (int channels : {1, 2, 3}) {
    for (int factor : {2, 3, 6}) {
      // A frame count that is not a multiple of the factor leaves a phase to carry over.
      Samples input = randomSamples(rng, static_cast<std::size_t>(channels) * (4000 + 7));
      Pcm16Decimator decimator(channels, factor);
      PcmBytes got = feedInPieces(bytesOf(input), rng, [&](const PcmBytes& b) { return decimator.process(b); });
      EXPECT_EQ(samplesOf(got), modelDecimate(input, channels, factor)) << channels << " channels, factor " << factor;
      EXPECT_EQ(got.size() % (2 * channels), 0u);
    }
  }
}

TEST(Pcm16Decimator, FilterHas16TapsPerFactorPlusOneAndUnitGain) {
  for (int factor : {1, 2, 3, 6}) {
    std::vector<double> taps = Pcm16Decimator::designTaps(factor);
    ASSERT_EQ(taps.size(), static_cast<std::size_t>(16 * factor + 1));
    double sum = 0;
    for (double t : taps) sum += t;
    EXPECT_NEAR(sum, 1.0, 1e-12);
    for (std::size_t i = 0; i < taps.size(); ++i) EXPECT_NEAR(taps[i], taps[taps.size() - 1 - i], 1e-15);
  }
}

TEST(Pcm16Decimator, DcSettlesToExactlyItsLevel) {
  const int factor = 3, channels = 2;
  Pcm16Decimator decimator(channels, factor);
  const std::size_t n = 16 * factor + 1;
  Samples dc(channels * 300, 1000);
  Samples out = samplesOf(decimator.process(bytesOf(dc)));
  ASSERT_EQ(out.size(), static_cast<std::size_t>(channels) * 100);
  // Output frame j ends at input frame 3j + 2; from there on the history holds no silence.
  for (std::size_t j = 0; j < out.size() / channels; ++j) {
    if (3 * j + 2 + 1 < n) continue;
    EXPECT_EQ(out[channels * j], 1000) << "frame " << j;
    EXPECT_EQ(out[channels * j + 1], 1000) << "frame " << j;
  }
  EXPECT_LT(std::abs(out[0]), 1000) << "the history starts at silence";
}

TEST(Pcm16Decimator, InputNyquistAlmostVanishes) {
  for (int factor : {2, 3}) {
    Pcm16Decimator decimator(1, factor);
    Samples alternating(9000);
    for (std::size_t i = 0; i < alternating.size(); ++i) alternating[i] = i % 2 ? -32767 : 32767;
    Samples out = samplesOf(decimator.process(bytesOf(alternating)));
    int peak = 0;
    for (std::size_t i = 100; i < out.size(); ++i) peak = std::max(peak, std::abs(int{out[i]}));
    EXPECT_LE(peak, 33) << "factor " << factor << ": at least 60 dB down";
  }
}

TEST(Pcm16Decimator, KeepsAnIncompleteFrameForTheNextBuffer) {
  Pcm16Decimator decimator(2, 3);
  EXPECT_TRUE(decimator.process(PcmBytes{1, 2, 3}).empty());
  // 3 + 9 bytes: three whole frames of two channels, which make one output frame.
  EXPECT_EQ(decimator.process(PcmBytes(9, 0)).size(), 4u);
}

TEST(Pcm16Decimator, FactorOneReturnsTheInputUnchanged) {
  Pcm16Decimator decimator(2, 1);
  PcmBytes odd{1, 2, 3};
  EXPECT_EQ(decimator.process(odd), odd);
  EXPECT_EQ(decimator.process(PcmBytes{4}), PcmBytes{4});
}

TEST(Pcm16ChannelMixer, AveragesTruncatingTowardZero) {
  Pcm16ChannelMixer mixer(2);
  EXPECT_EQ(samplesOf(mixer.process(bytesOf({-3, 2, 32767, 32767, -32768, -32768, 3, 2}))),
            (Samples{0, 32767, -32768, 2}));
}

TEST(Pcm16ChannelMixer, CutAnywhereMatchesTheModel) {
  std::mt19937 rng(::testing::UnitTest::GetInstance()->random_seed());
  for (int channels : {2, 3}) {
    Samples input = randomSamples(rng, static_cast<std::size_t>(channels) * 5001);
    Pcm16ChannelMixer mixer(channels);
    PcmBytes got = feedInPieces(bytesOf(input), rng, [&](const PcmBytes& b) { return mixer.process(b); });
    EXPECT_EQ(samplesOf(got), modelMix(input, channels)) << channels << " channels";
  }
  Pcm16ChannelMixer mono(1);
  EXPECT_EQ(mono.process(PcmBytes{9}), PcmBytes{9});
}

TEST(PcmConversion, ConvertersRefuseImpossibleShapes) {
  EXPECT_THROW(Pcm16Decimator(0, 3), Error);
  EXPECT_THROW(Pcm16Decimator(1, 0), Error);
  EXPECT_THROW(Pcm16ChannelMixer(0), Error);
}

}  // namespace pcm_conversion_test
}  // namespace zorva::audio
