// The capture path's converters: one second of 48 kHz stereo speech-like noise turned into
// 16 kHz mono, in 128 ms buffers, by the decimator and the channel mixer, beside libsamplerate's
// fastest sinc converter (SRC_SINC_FASTEST) on the same input, with the int16/float conversions
// and the downmix that its float interface needs.
#include <benchmark/benchmark.h>
#include <samplerate.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "audio/input/pcm16_channel_mixer.h"
#include "audio/input/pcm16_decimator.h"

namespace {

using zorva::audio::PcmBytes;

// Feeds the same prepared stereo buffers to two converters and counts the bytes of mono each gives
// back. Both benchmarks create their converter anew in each iteration and keep it across all
// buffers of that iteration, so the audio is handled as one continuous stream. Both also reduce
// the rate first and mix the channels afterwards, which keeps the order of work comparable.
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kBufferFrames = kRate * 128 / 1000;  // 128 ms, as capture delivers

// One second of input, as the buffers capture delivers.
const std::vector<PcmBytes>& input() {
  static const std::vector<PcmBytes> buffers = [] {
    // The fixed seed repeats the same noise in every run, and the static vector lets both
    // benchmarks read identical buffers.
    std::mt19937 rng(7);
    std::normal_distribution<double> noise(0, 4000);
    std::vector<PcmBytes> out;
    // Every buffer is filled completely, also the last: 6144 frames go into 48000 about 7.8 times,
    // so eight buffers are made. The peer's copy relies on this equal size.
    for (int start = 0; start < kRate; start += kBufferFrames) {
      PcmBytes b;
      for (int f = 0; f < kBufferFrames * kChannels; ++f) {
        // The clamp keeps rare peaks within 16 bits. Going through the unsigned type makes the
        // shift below give the plain high byte, so -2 is stored as fe, ff.
        auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(noise(rng), -32768.0, 32767.0)));
        b.push_back(static_cast<std::uint8_t>(s & 0xff));
        b.push_back(static_cast<std::uint8_t>(s >> 8));
      }
      out.push_back(std::move(b));
    }
    return out;
  }();
  return buffers;
}

void BM_Decimator_48kStereoTo16kMono(benchmark::State& state) {
  std::size_t produced = 0;
  for (auto _ : state) {
    zorva::audio::Pcm16Decimator decimator(kChannels, kRate / 16000);
    zorva::audio::Pcm16ChannelMixer mixer(kChannels);
    for (const PcmBytes& b : input()) {
      PcmBytes mono = mixer.process(decimator.process(b));
      produced += mono.size();
      benchmark::DoNotOptimize(mono.data());
    }
  }
  state.counters["out_bytes_per_s_of_audio"] = static_cast<double>(produced) / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_Decimator_48kStereoTo16kMono)->Unit(benchmark::kMicrosecond);

void BM_LibsamplerateSincFastest_48kStereoTo16kMono(benchmark::State& state) {
  std::size_t produced = 0;
  // Holds exactly one buffer, 6144 frames of two samples, or 24576 bytes, which is what the memcpy
  // below fills.
  std::vector<short> shorts(static_cast<std::size_t>(kBufferFrames) * kChannels);
  std::vector<float> in(shorts.size());
  std::vector<float> out(in.size());
  std::vector<short> mono(static_cast<std::size_t>(kBufferFrames));
  for (auto _ : state) {
    int error = 0;
    SRC_STATE* src = src_new(SRC_SINC_FASTEST, kChannels, &error);
    for (const PcmBytes& b : input()) {
      std::memcpy(shorts.data(), b.data(), b.size());
      src_short_to_float_array(shorts.data(), in.data(), static_cast<int>(shorts.size()));
      // Zeroing the struct leaves end_of_input at 0, which tells the converter that more buffers
      // follow.
      SRC_DATA data{};
      data.data_in = in.data();
      data.input_frames = kBufferFrames;
      data.data_out = out.data();
      // Room for 6144 frames is about three times what a ratio of 1/3 yields, so output space does
      // not limit a call.
      data.output_frames = kBufferFrames;
      data.src_ratio = 16000.0 / kRate;
      src_process(src, &data);
      const long frames = data.output_frames_gen;
      // Mixing in place works because the write position never passes the samples still to be
      // read: frame 1 is read from 2 and 3 and written to 1.
      for (long f = 0; f < frames; ++f) out[static_cast<std::size_t>(f)] = (out[2 * f] + out[2 * f + 1]) / 2;
      src_float_to_short_array(out.data(), mono.data(), static_cast<int>(frames));
      // Two bytes per mono sample, to match the byte count the other benchmark takes from its
      // buffers.
      produced += static_cast<std::size_t>(frames) * 2;
      benchmark::DoNotOptimize(mono.data());
    }
    src_delete(src);
  }
  state.counters["out_bytes_per_s_of_audio"] = static_cast<double>(produced) / state.iterations();
  state.SetItemsProcessed(state.iterations() * kRate);
}
BENCHMARK(BM_LibsamplerateSincFastest_48kStereoTo16kMono)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
