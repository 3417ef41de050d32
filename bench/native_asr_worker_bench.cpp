// The wake-up detector through its worker, as the application runs it, beside the library's
// detector export called directly on the same 100 ms blocks of the same recording, in the same
// run. The worker path per block: copy into the command, queue, the binding's native copy and
// call, the reply posted to the loop, and the JSON decode into an event map on the loop; blocks
// go one at a time, each awaited before the next, as the detector's caller does. The figure to
// compare is "per_audio_s": wall time per second of audio (the worker's time is spent on another
// thread, so both are timed by the wall clock).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/audio/native_api.h"
#include "app/audio/native_asr_worker.h"
#include "core/async.h"
#include "core/qtloop/qt_loop.h"

namespace {

using zorva::Value;
using zorva::app::audio::NativeApi;
using zorva::app::audio::NativeAsrWorker;
namespace async = zorva::async;

const std::string kSilero = std::string(ZORVA_SHARED_DIR) + "/models/ggml-silero-v6.2.0.bin";
const std::string kJfk = std::string(ZORVA_SHARED_DIR) + "/audio/jfk.wav";
constexpr std::size_t kBlockBytes = 3200;  // 100 ms

// The PCM bytes of the 16-bit mono WAV test file (44-byte header).
const std::vector<std::uint8_t>& speech() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(kJfk, std::ios::binary);
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    all.erase(all.begin(), all.begin() + std::min<std::size_t>(44, all.size()));
    all.resize(all.size() & ~std::size_t{1});
    return all;
  }();
  return bytes;
}

std::vector<std::span<const std::uint8_t>> blocks() {
  const std::vector<std::uint8_t>& pcm = speech();
  std::vector<std::span<const std::uint8_t>> out;
  for (std::size_t at = 0; at < pcm.size(); at += kBlockBytes) {
    out.emplace_back(pcm.data() + at, std::min(kBlockBytes, pcm.size() - at));
  }
  return out;
}

void report(benchmark::State& state) {
  const double audio_seconds = static_cast<double>(speech().size()) / 32000.0;
  state.counters["per_audio_s"] =
      benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "native_asr_worker_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Peer: zorva_vad_accept_audio on each block, its text released, on the calling thread.
void BM_DetectorExportDirect(benchmark::State& state) {
  const NativeApi api = NativeApi::load();
  ZorvaVadRuntime* vad = api.vadCreate(kSilero.c_str(), nullptr);
  if (vad == nullptr) return state.SkipWithError("cannot load the Silero model");
  const auto pcm = blocks();
  for (auto _ : state) {
    api.vadReset(vad);
    for (const std::span<const std::uint8_t> block : pcm) {
      char* event = api.vadAcceptAudio(vad, block.data(), static_cast<std::int32_t>(block.size()), nullptr);
      benchmark::DoNotOptimize(event);
      api.freeString(event);
    }
  }
  api.vadDestroy(vad);
  report(state);
}

async::Task<std::size_t> feed(std::shared_ptr<NativeAsrWorker> worker, std::vector<std::span<const std::uint8_t>> pcm) {
  std::size_t maps = 0;
  for (const std::span<const std::uint8_t> block : pcm) {
    const Value event = co_await worker->acceptVadEvent(block);
    maps += event.is_map() ? 1 : 0;
  }
  co_return maps;
}

void BM_DetectorThroughWorker(benchmark::State& state) {
  app();
  async::QtLoop loop;
  const auto started = NativeAsrWorker::startVad(kSilero);
  if (!loop.pump_until([&] { return started.is_ready(); }, std::chrono::seconds(30)) || started.future().has_error()) {
    return state.SkipWithError("cannot start the detector worker");
  }
  const std::shared_ptr<NativeAsrWorker> worker = started.get();
  const auto pcm = blocks();
  for (auto _ : state) {
    const auto reset = worker->resetVad();
    const auto run = feed(worker, pcm);
    if (!loop.pump_until([&] { return reset.is_ready() && run.is_ready(); }, std::chrono::seconds(60)) ||
        run.get() != pcm.size()) {
      return state.SkipWithError("the worker did not answer every block with an event");
    }
  }
  worker->dispose();
  report(state);
}

BENCHMARK(BM_DetectorExportDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DetectorThroughWorker)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
