// Cost of the Silero detector per second of audio, fed chunk by chunk as the
// speech library feeds it, beside whisper.cpp's own whole-buffer call on a
// one-thread context over the same audio; and the cost of decoding, on a model
// of the tiny model's dimensions with random weights (scripts/whisper-test-model:
// its text is meaningless, its cost is the tiny model's), streamed through the
// library beside one whole-buffer decode of the same audio. The figure to
// compare is "per_audio_s": wall time spent per second of audio; below 1 is
// faster than real time. Last, what decodes leave resident.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "native_asr/engine.h"
#include "native_asr/probability_feed.h"
#include "native_asr/vad_runtime.h"
#include "native_asr/zorva_native_asr.h"
#include "whisper.h"

namespace {

const std::string kSilero = std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin";
const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr size_t kChunk = 1600;  // 100 ms, as the microphone hands it over

// The samples of the 16-bit mono WAV test file (44-byte header).
const std::vector<int16_t>& speech() {
  static const std::vector<int16_t> samples = [] {
    std::ifstream in(kJfk, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<int16_t> out;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2) {
      out.push_back(static_cast<int16_t>(static_cast<uint8_t>(bytes[at]) | (static_cast<uint8_t>(bytes[at + 1]) << 8)));
    }
    return out;
  }();
  return samples;
}

void report(benchmark::State& state, size_t samples) {
  const double audio_seconds = static_cast<double>(samples) / 16000.0;
  // An inverted rate: seconds of wall time per second of audio.
  state.counters["per_audio_s"] =
      benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The library's probability feed: one dependency call per 100 ms chunk (its whole windows).
void BM_LibraryFeedWindowByWindow(benchmark::State& state) {
  auto detector = zorva_asr::whisper_engine().load_detector(kSilero);
  if (!detector) return state.SkipWithError("cannot load the Silero model");
  const std::vector<int16_t>& audio = speech();
  for (auto _ : state) {
    detector->reset_state();
    zorva_asr::ProbabilityFeed feed;
    for (size_t at = 0; at < audio.size(); at += kChunk) {
      const size_t n = std::min(kChunk, audio.size() - at);
      feed.feed(*detector, std::span<const int16_t>(audio.data() + at, n));
    }
    benchmark::DoNotOptimize(feed.probability());
  }
  report(state, audio.size());
}
BENCHMARK(BM_LibraryFeedWindowByWindow)->Unit(benchmark::kMillisecond);

// The whole detector export: feed, gate and one JSON event per chunk.
void BM_LibraryDetectorExport(benchmark::State& state) {
  ZorvaVadRuntime* vad = zorva_vad_create(kSilero.c_str(), nullptr);
  if (vad == nullptr) return state.SkipWithError("cannot load the Silero model");
  const std::vector<int16_t>& audio = speech();
  for (auto _ : state) {
    zorva_vad_reset(vad);
    for (size_t at = 0; at < audio.size(); at += kChunk) {
      const size_t n = std::min(kChunk, audio.size() - at);
      char* event = zorva_vad_accept_audio(vad, reinterpret_cast<const uint8_t*>(audio.data() + at),
                                           static_cast<int32_t>(n * 2), nullptr);
      benchmark::DoNotOptimize(event);
      zorva_asr_free_string(event);
    }
  }
  zorva_vad_destroy(vad);
  report(state, audio.size());
}
BENCHMARK(BM_LibraryDetectorExport)->Unit(benchmark::kMillisecond);

// Peer: whisper.cpp scoring the whole buffer in one call, one thread.
void BM_WhisperWholeBufferVad(benchmark::State& state) {
  zorva_asr::whisper_engine();  // installs the log filter
  whisper_vad_context_params params = whisper_vad_default_context_params();
  params.n_threads = 1;
  params.use_gpu = false;
  whisper_vad_context* context = whisper_vad_init_from_file_with_params(kSilero.c_str(), params);
  if (context == nullptr) return state.SkipWithError("cannot load the Silero model");
  const std::vector<int16_t>& audio = speech();
  std::vector<float> samples;
  for (const int16_t s : audio) samples.push_back(static_cast<float>(s) / 32768.0f);
  for (auto _ : state) {
    const bool ok = whisper_vad_detect_speech(context, samples.data(), static_cast<int>(samples.size()));
    benchmark::DoNotOptimize(ok);
  }
  whisper_vad_free(context);
  report(state, audio.size());
}
BENCHMARK(BM_WhisperWholeBufferVad)->Unit(benchmark::kMillisecond);

// The recognizer export streaming the speech in 100 ms chunks, then silence that
// ends the utterance: partial decodes every 1.5 s of speech and the final.
void BM_LibraryStreamingDecode(benchmark::State& state) {
  ZorvaAsrRuntime* asr = zorva_asr_create(ZORVA_RANDOM_WHISPER_MODEL, nullptr);
  if (asr == nullptr) return state.SkipWithError("cannot load the random-weight speech model");
  std::vector<int16_t> audio = speech();
  audio.insert(audio.end(), 2 * 16000, 0);
  for (auto _ : state) {
    zorva_asr_start_stream_with_language(asr, "bench", "en", nullptr);
    for (size_t at = 0; at < audio.size(); at += kChunk) {
      const size_t n = std::min(kChunk, audio.size() - at);
      char* event = zorva_asr_accept_audio(asr, reinterpret_cast<const uint8_t*>(audio.data() + at),
                                           static_cast<int32_t>(n * 2), nullptr);
      benchmark::DoNotOptimize(event);
      zorva_asr_free_string(event);
    }
    zorva_asr_stop_stream(asr);
  }
  zorva_asr_destroy(asr);
  report(state, audio.size());
}
BENCHMARK(BM_LibraryStreamingDecode)->Unit(benchmark::kMillisecond)->Iterations(2);

// Peer: one decode of the whole speech, as a batch transcription would run it.
void BM_WholeBufferDecode(benchmark::State& state) {
  auto model = zorva_asr::whisper_engine().load_speech_model(ZORVA_RANDOM_WHISPER_MODEL);
  if (!model) return state.SkipWithError("cannot load the random-weight speech model");
  const std::vector<int16_t>& audio = speech();
  std::vector<float> samples;
  for (const int16_t s : audio) samples.push_back(static_cast<float>(s) / 32768.0f);
  zorva_asr::DecodeRequest request;
  request.language = "en";
  for (auto _ : state) benchmark::DoNotOptimize(model->decode(samples, request));
  report(state, audio.size());
}
BENCHMARK(BM_WholeBufferDecode)->Unit(benchmark::kMillisecond)->Iterations(3);

double resident_mib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  }
  return 0;
}

// What the process keeps resident between decodes: the model loaded (load_mib), and after eight
// decodes of three seconds of speech, greedy and beam search in turn, how far the resident set grew
// beyond where the first decode left it (growth_mib).
void BM_ResidentBetweenDecodes(benchmark::State& state) {
  const double before_load = resident_mib();
  auto model = zorva_asr::whisper_engine().load_speech_model(ZORVA_RANDOM_WHISPER_MODEL);
  if (!model) return state.SkipWithError("cannot load the random-weight speech model");
  const double loaded = resident_mib();
  const std::vector<int16_t>& audio = speech();
  std::vector<float> samples;
  for (size_t i = 0; i < std::min<size_t>(audio.size(), 3 * 16000); ++i)
    samples.push_back(static_cast<float>(audio[i]) / 32768.0f);
  zorva_asr::DecodeRequest request;
  request.language = "en";
  double first = 0;
  double most = 0;
  int n = 0;
  for (auto _ : state) {
    request.greedy = n % 2 == 0;
    benchmark::DoNotOptimize(model->decode(samples, request));
    const double now = resident_mib();
    if (n++ == 0) first = now;
    most = std::max(most, now);
  }
  state.counters["load_mib"] = loaded - before_load;
  state.counters["growth_mib"] = most - first;
}
BENCHMARK(BM_ResidentBetweenDecodes)->Unit(benchmark::kMillisecond)->Iterations(8);

}  // namespace

BENCHMARK_MAIN();
