// The input runtime's handling of one second of microphone audio in 128 ms blocks — gain, level,
// the queue, the pump and the consumer's answer — through the real coordinator, capture engine and
// catalog over a scripted capture service, against real time: core_pct is the share of one core
// that one second of audio costs (aim: under 0.5 %). Beside it, gain and level alone on the same
// blocks, the floor any runtime pays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "audio/audio_coordinator.h"
#include "audio/devices/audio_device_catalog_impl.h"
#include "audio/devices/record_input_device_provider.h"
#include "audio/devices/record_input_route_controller.h"
#include "audio/input/coordinator_input_runtime.h"
#include "audio/input/record_input_engine.h"
#include "core/async.h"
#include "core/async_manual_loop.h"

namespace {

using namespace zorva;
using namespace zorva::audio;

// Both benchmarks process the same eight blocks of noise, one set per iteration. The first wires
// recorder, catalog, coordinator and runtime together, starts listening, then feeds the blocks
// into the recorder's stream and drains the manual loop, which runs pending work when told to. The
// consumer callback adds up the bytes it receives, and that sum is checked against what was fed.
// The second calls the gain and level functions directly, and both report through the same
// counter.
constexpr int kBlockBytes = 4096;    // 128 ms of 16 kHz mono
constexpr int kBlocksPerSecond = 8;  // 1.024 s
// A block is 4096 / 2 = 2048 samples, and 2048 / 16000 = 0.128 s. The duration is written out
// here, so it must change together with kBlockBytes.
constexpr double kSecondsPerIteration = kBlocksPerSecond * 0.128;

// The fixed seed gives both benchmarks, and each run, the same samples.
const std::vector<PcmBytes>& blocks() {
  static const std::vector<PcmBytes> out = [] {
    std::mt19937 rng(11);
    std::normal_distribution<double> noise(0, 4000);
    std::vector<PcmBytes> bs;
    for (int b = 0; b < kBlocksPerSecond; ++b) {
      PcmBytes bytes(kBlockBytes);
      for (int i = 0; i < kBlockBytes; i += 2) {
        // Noise can exceed 16 bits, and converting an out-of-range double to an integer is
        // undefined, hence the clamp first. The unsigned type makes the shift below bring in
        // zeros.
        auto s = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp(noise(rng), -32768.0, 32767.0)));
        // Low byte first: a sample of -2 is 0xfffe and is stored as fe, ff.
        bytes[i] = static_cast<std::uint8_t>(s & 0xff);
        bytes[i + 1] = static_cast<std::uint8_t>(s >> 8);
      }
      bs.push_back(std::move(bytes));
    }
    return bs;
  }();
  return out;
}

// The capture service: one device, permission granted, a stream the benchmark feeds.
struct BenchRecorder final : Recorder {
  // Empty until startStream has run, so the benchmark may only feed it after a successful start.
  std::optional<async::StreamController<PcmBytes>> stream;
  async::Future<bool> hasPermission() override { return async::Future<bool>::ready(true); }
  async::Future<async::Stream<PcmBytes>> startStream(RecordConfig) override {
    // Each start makes a new controller, replacing the one before, and hands out its stream.
    stream.emplace();
    return async::Future<async::Stream<PcmBytes>>::ready(stream->stream());
  }
  async::Future<void> stop() override { return async::Future<void>::ready(); }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
  async::Future<std::vector<RecordInputDevice>> listInputDevices() override {
    return async::Future<std::vector<RecordInputDevice>>::ready({{"alsa_input.usb", "USB Microphone", false}});
  }
};

struct NoOutputs final : OutputDeviceProvider {
  async::Future<std::vector<AudioTargetRef>> discover(bool, bool) override {
    return async::Future<std::vector<AudioTargetRef>>::ready({});
  }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

// Nothing is ever added to the controller, so no device change interrupts the measurement.
struct NoNotices final : AudioTopologyAdapter {
  async::StreamController<AudioTopologyNotice> controller;
  async::Stream<AudioTopologyNotice> notices() const override { return controller.stream(); }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

// For 1 000 iterations the value is 1 024 / 100 = 10.24. If they took 2.048 s of CPU time, the
// rate is 5 and its inverse 0.2, so 0.2 % of a core.
void reportCoreShare(benchmark::State& state) {
  // Audio seconds handled per CPU second, inverted and scaled: percent of one core.
  state.counters["core_pct"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kSecondsPerIteration / 100.0,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_InputRuntime_OneSecondOf128msBlocks(benchmark::State& state) {
  async::ManualLoop loop;
  // The device provider and the engine share this one recorder, and the benchmark keeps a pointer
  // to it to feed the stream.
  auto recorder = std::make_shared<BenchRecorder>();
  auto catalog = AudioDeviceCatalogImpl::create(RecordInputDeviceProvider::create(recorder, {}),
                                                std::make_shared<NoOutputs>(), std::make_shared<NoNotices>());
  auto coordinator =
      AudioCoordinator::create(catalog, std::make_shared<RecordInputRouteController>(),
                               RecordInputEngine::create(std::make_shared<UnmanagedAudioSession>(), recorder));
  auto runtime = CoordinatorInputRuntime::create(
      CoordinatorInputRuntime::Sources{coordinator, catalog, {}, {}, [] { return async::Future<bool>::ready(true); }});
  std::size_t handled = 0;
  double levels = 0;
  InputStartRequest request;
  request.onPcm = [&](const PcmChunk& chunk, double level) {
    handled += chunk.bytes().size();
    levels += level;
    // The answer is ready at once, so the runtime is never held up by its consumer.
    return async::Future<std::optional<PcmSinkResult>>::ready(PcmSinkResult::accepted);
  };
  request.onLevel = [&](double level) { benchmark::DoNotOptimize(level); };
  auto started = runtime->startListening(request);
  loop.run_until_idle();
  // An idle loop does not prove that the start finished, so a future still pending is treated like
  // a failed one.
  if (!started.is_ready() || started.has_error()) {
    state.SkipWithError("the runtime did not start");
    return;
  }
  for (auto _ : state) {
    // All eight blocks are added before the loop runs, so the runtime has to hold the whole set
    // without dropping any.
    for (const PcmBytes& b : blocks()) recorder->stream->add(b);
    loop.run_until_idle();
  }
  benchmark::DoNotOptimize(levels);
  // Each iteration must deliver 8 × 4096 = 32 768 bytes. This relies on the gain step leaving a
  // block's length unchanged.
  if (handled != static_cast<std::size_t>(state.iterations()) * kBlocksPerSecond * kBlockBytes)
    state.SkipWithError("blocks were dropped");
  reportCoreShare(state);
  runtime->dispose();
  // Lets the work started by dispose run while the loop and the recorder still exist.
  loop.run_until_idle();
}
BENCHMARK(BM_InputRuntime_OneSecondOf128msBlocks)->Unit(benchmark::kMicrosecond);

void BM_GainAndLevelAlone_OneSecondOf128msBlocks(benchmark::State& state) {
  double levels = 0;
  for (auto _ : state) {
    for (const PcmBytes& b : blocks()) {
      PcmBytes processed = applyInputGain(b, -5.0);
      // The level is taken from the block after gain, so the second step depends on the first.
      levels += inputLevelOf(processed);
      benchmark::DoNotOptimize(processed.data());
    }
  }
  benchmark::DoNotOptimize(levels);
  // The same formula as for the runtime, so the gap between the two core_pct values is the cost of
  // everything around gain and level.
  reportCoreShare(state);
}
BENCHMARK(BM_GainAndLevelAlone_OneSecondOf128msBlocks)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
