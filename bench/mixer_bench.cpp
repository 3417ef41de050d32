// The mixer's hot paths. Decoding and resampling a 60-second 48 kHz stereo FLAC and MP3 to
// 44 100 Hz stereo float (libsndfile + libsamplerate's fastest sinc converter, as a memory source
// is loaded) beside the sox program doing the same to the same files (its default `rate`
// quality, output discarded), and rendering one second of four voices — two channels, each
// crossfading between two voices with volume steps every 20 ms — on a fake output: one iteration
// renders one second of sound, so 10 ms an iteration is 1 % of one core.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <variant>

#include "audio/mixer/fake_mixer_output.h"
#include "audio/mixer/mixer.h"
#include "audio/mixer/sound_file.h"
#include "core/async_manual_loop.h"
#include "support/sound_files.h"

namespace {

using namespace zorva::audio;
using zorva::audio::testing::TempFolder;

constexpr int kOutputRate = 44100;

// Music-like input: three tones and a little noise, 60 s of 48 kHz stereo.
const TempFolder& files() {
  static const TempFolder* folder = [] {
    auto* f = new TempFolder();
    std::mt19937 rng(11);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    auto sample = [&](std::int64_t i, int c) {
      double t = static_cast<double>(i) / 48000.0;
      return static_cast<float>(0.2 * std::sin(2 * M_PI * 220 * t) + 0.15 * std::sin(2 * M_PI * (330 + c) * t) +
                                0.1 * std::sin(2 * M_PI * 880 * t)) +
             noise(rng);
    };
    testing::writeSound(f->file("music.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, 60 * 48000, sample);
    testing::writeSound(f->file("music.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 48000, 2, 60 * 48000, sample);
    return f;
  }();
  return *folder;
}

std::string fileFor(const benchmark::State& state) {
  return files().file(state.range(0) == 0 ? "music.flac" : "music.mp3");
}

void BM_MixerDecodeAndResample(benchmark::State& state) {
  const std::string path = fileFor(state);
  state.SetLabel(state.range(0) == 0 ? "flac" : "mp3");
  std::int64_t frames = 0;
  for (auto _ : state) {
    auto opened = mixer::SoundFileReader::open(path, kOutputRate);
    auto& reader = *std::get<std::unique_ptr<mixer::SoundFileReader>>(opened);
    auto decoded = mixer::decodeAll(reader);
    frames = std::get<mixer::DecodedSound>(decoded).frames;
    benchmark::DoNotOptimize(frames);
  }
  state.counters["output_seconds"] = static_cast<double>(frames) / kOutputRate;
}
BENCHMARK(BM_MixerDecodeAndResample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the sox program, started once per iteration (its start-up, a few milliseconds, is
// part of its figure).
void BM_SoxDecodeAndResample(benchmark::State& state) {
  const std::string path = fileFor(state);
  state.SetLabel(state.range(0) == 0 ? "flac" : "mp3");
  const std::string command =
      "sox -q '" + path + "' -t raw -e floating-point -b 32 -c 2 /dev/null rate " + std::to_string(kOutputRate);
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("sox failed (is libsox-fmt-mp3 installed?)");
      break;
    }
  }
}
BENCHMARK(BM_SoxDecodeAndResample)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_MixerRenderFourVoicesOneSecond(benchmark::State& state) {
  zorva::async::ManualLoop loop;
  auto output = std::make_shared<testing::FakeMixerOutput>();
  auto engine = mixer::Mixer::create(output);
  auto ready = engine->init(PlaybackEngineOptions{});
  loop.run_until_idle();
  std::string path = files().file("ten.wav");
  testing::writeTone(path, SF_FORMAT_WAV | SF_FORMAT_FLOAT, kOutputRate, 2, 10.0, 440.0, 0.3);
  auto loaded = engine->loadFile(path, SourceLoadMode::memory);
  loop.pump_until([&] { return loaded.is_ready(); }, std::chrono::seconds(10));
  SoundSource source = loaded.get();
  VoiceHandle voices[4];
  for (auto& v : voices) v = engine->play(source, 0.5, true, false);
  constexpr std::int64_t kBuffer = 882;  // 20 ms, the players' volume step
  const auto render = [&] { return output->render(kBuffer); };
  for (auto _ : state) {
    for (int step = 0; step < 50; ++step) {
      // Equal-power crossfades on both channels: one voice fades out, the other in.
      double theta = step / 50.0 * M_PI / 2;
      engine->setVolume(voices[0], std::cos(theta));
      engine->setVolume(voices[1], std::sin(theta));
      engine->setVolume(voices[2], std::cos(theta) * 0.5);
      engine->setVolume(voices[3], std::sin(theta) * 0.5);
      benchmark::DoNotOptimize(render().data());
    }
  }
}
BENCHMARK(BM_MixerRenderFourVoicesOneSecond)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
