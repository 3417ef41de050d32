// What one captured block costs while the app listens in silence: 128 ms blocks of silence from
// a scripted capture service through the input runtime, the microphone's sink, submit_pcm() on a
// :local run, the local recognition manager and the wake-up detector, each with the real speech
// library in its worker (the build's narrow random-weight model, the Silero model), until the
// block's answer is back. Fake time moves 128 ms per block, so the run's timers fire as often as
// in the app. Beside it, the two workers' detector calls alone on the same blocks, awaited the
// same way.
//
// Wall time per block is shown, but it moves with the machine's load: the figure to compare is
// the loop thread's instructions per block, e.g.
//   valgrind --tool=callgrind --separate-threads=yes --collect-atstart=no \
//     --toggle-collect='*measured_blocks*' bin/listening_block_bench --benchmark_filter=Through
// (the loop thread's part file, Ir ÷ blocks; the workers' files show their share outside the
// library's calls).
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/audio/microphone.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/linux_local_recognizer.h"
#include "app/audio/native_asr_worker.h"
#include "app/audio/wake_up_vad_runtime.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/signals.h"
#include "audio/audio_coordinator.h"
#include "audio/devices/audio_device_catalog_impl.h"
#include "audio/devices/record_input_device_provider.h"
#include "audio/devices/record_input_route_controller.h"
#include "audio/input/coordinator_input_runtime.h"
#include "audio/input/record_input_engine.h"
#include "core/async_value.h"
#include "core/fn.h"
#include "core/qtloop/qt_loop.h"
#include "core/slot.h"

// After the application headers: Qt defines emit as a macro.
#include <QCoreApplication>

namespace {

using namespace zorva;
namespace fs = std::filesystem;
namespace controller = app::audio::asr_lifecycle_controller;
namespace recognizer = app::audio::linux_local_recognizer;
namespace vad_runtime = app::audio::wake_up_vad_runtime;
namespace microphone = api::audio::microphone;
using std::chrono::milliseconds;

constexpr std::size_t kBlockBytes = 4096;  // 128 ms of 16 kHz mono
constexpr int kBlocksPerIteration = 32;    // 4.1 s: the once-a-second reports come in their share
constexpr milliseconds kBlock{128};
constexpr milliseconds kCap{30000};

struct BenchRecorder final : audio::Recorder {
  std::optional<async::StreamController<audio::PcmBytes>> stream;
  async::Future<bool> hasPermission() override { return async::Future<bool>::ready(true); }
  async::Future<async::Stream<audio::PcmBytes>> startStream(audio::RecordConfig) override {
    stream.emplace();
    return async::Future<async::Stream<audio::PcmBytes>>::ready(stream->stream());
  }
  async::Future<void> stop() override { return async::Future<void>::ready(); }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
  async::Future<std::vector<audio::RecordInputDevice>> listInputDevices() override {
    return async::Future<std::vector<audio::RecordInputDevice>>::ready({{"alsa_input.usb", "USB Microphone", false}});
  }
};

struct NoOutputs final : audio::OutputDeviceProvider {
  async::Future<std::vector<audio::AudioTargetRef>> discover(bool, bool) override {
    return async::Future<std::vector<audio::AudioTargetRef>>::ready({});
  }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

struct NoNotices final : audio::AudioTopologyAdapter {
  async::StreamController<audio::AudioTopologyNotice> controller;
  async::Stream<audio::AudioTopologyNotice> notices() const override { return controller.stream(); }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

// A folder with the narrow random-weight speech model and the Silero model beside it.
std::string model_folder() {
  const fs::path folder = fs::temp_directory_path() / ("zorva-listening-block-bench-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  fs::copy_file(ZORVA_NARROW_WHISPER_MODEL, folder / "ggml-narrow-random.bin", fs::copy_options::overwrite_existing);
  fs::copy_file(ZORVA_SILERO_MODEL, folder / "ggml-silero-v6.2.0.bin", fs::copy_options::overwrite_existing);
  return folder.string();
}

struct World {
  int argc = 1;
  char name[32] = "listening_block_bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  async::QtLoop loop{async::QtLoop::Time::fake};
  std::string folder = model_folder();
  std::shared_ptr<BenchRecorder> recorder = std::make_shared<BenchRecorder>();
  std::shared_ptr<audio::AudioInputRuntime> runtime;
  vad_runtime::NativeWakeVadPtr native_vad;
  std::shared_ptr<app::audio::NativeAsrWorker> native_asr;
  const audio::PcmBytes silence = audio::PcmBytes(kBlockBytes, 0);
  std::int64_t answered = 0;
  std::int64_t sunk = 0;
  std::string failure;

  template <class T>
  T await(const async::Future<T>& f) {
    if (!loop.pump_until([&] { return f.is_ready(); }, kCap)) throw std::runtime_error("timed out");
    return f.get();
  }

  World() {
    try {
      setUp();
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }

  void setUp() {
    app::state::connection::init(app::state::db::default_conn_config());
    controller::install_stream_run_controller();
    SlotScope<recognizer::PrepareArtifacts> prepared(recognizer::prepare_artifacts_slot(), [this] {
      return async::Future<Value>::ready(Value::map({{"whisper-path", folder + "/ggml-narrow-random.bin"}}));
    });
    const Value ready = await(recognizer::initialize());
    if (ready.get("success"_kw) != Value(true)) throw std::runtime_error("the recognizer did not load");

    // The detector as the listening start wires it, its events to the run controller.
    SlotScope<vad_runtime::PrepareVadArtifact> vad_artifact(vad_runtime::prepare_vad_artifact_slot(), [this](auto) {
      return async::Future<Value>::ready(Value::map({{"vad-path", folder + "/ggml-silero-v6.2.0.bin"}}));
    });
    const Value on_event = make_fn("on-event", [](std::span<const Value> a) {
      return controller::handle_wake_event(vad_runtime::wake_vad(), a[0]);
    });
    if (await(vad_runtime::initialize(on_event)).get("success"_kw) != Value(true))
      throw std::runtime_error("the detector did not start");
    controller::register_wake_vad(vad_runtime::wake_vad());
    controller::register_stream_adapter(Value::map({{"send-local-event!"_kw, make_fn("send-local-event!", [](auto) {
                                                       return Value::map({{"success"_kw, true}});
                                                     })}}));
    const Value started = await(controller::start_asr(Value::map({{"requested-provider"_kw, "local"_kw},
                                                                  {"session-id"_kw, "bench-session"},
                                                                  {"participant-id"_kw, "user-bench"},
                                                                  {"language"_kw, "en"},
                                                                  {"wake-vad-available?"_kw, true},
                                                                  {"listening?"_kw, true}})));
    if (started.get("success"_kw) != Value(true) || controller::snapshot().get("active-provider"_kw) != "local"_kw)
      throw std::runtime_error("the local run did not start");

    // The microphone over the input runtime, its sink as the recording action builds it.
    auto catalog = audio::AudioDeviceCatalogImpl::create(audio::RecordInputDeviceProvider::create(recorder, {}),
                                                         std::make_shared<NoOutputs>(), std::make_shared<NoNotices>());
    auto coordinator = audio::AudioCoordinator::create(
        catalog, std::make_shared<audio::RecordInputRouteController>(),
        audio::RecordInputEngine::create(std::make_shared<audio::UnmanagedAudioSession>(), recorder));
    runtime = audio::CoordinatorInputRuntime::create(audio::CoordinatorInputRuntime::Sources{
        coordinator, catalog, {}, {}, [] { return async::Future<bool>::ready(true); }});
    microphone::reset_capture(runtime, coordinator);
    const Value options =
        Value::map({{"runtime-pcm-sink"_kw, make_fn("runtime-pcm-sink",
                                                    [this](std::span<const Value> a) {
                                                      ++sunk;
                                                      async::Future<Value> answer = controller::submit_pcm(a[0]);
                                                      answer.then([this](const Value&) { ++answered; },
                                                                  [this](std::exception_ptr) { ++answered; });
                                                      return async::future_value(answer);
                                                    })},
                    {"on-level"_kw, make_fn("on-level", [](std::span<const Value> a) {
                       return Value(app::state::signals::set_microphone_input_level(a[0]));
                     })}});
    if (await(microphone::start(options)).get("success"_kw) != Value(true))
      throw std::runtime_error("the microphone did not start");
    // Past the first blocks: the run settles into its steady state.
    if (!feed_blocks(*this, 16)) throw std::runtime_error("the first blocks were not answered");
  }

  // One block after another, each answered before the next and 128 ms of fake time apart.
  [[gnu::noinline]] static bool feed_blocks(World& w, int blocks) {
    for (int i = 0; i < blocks; ++i) {
      const std::int64_t before = w.answered;
      w.recorder->stream->add(w.silence);
      if (!w.loop.pump_until([&] { return w.answered > before; }, kCap)) return false;
      w.loop.advance(kBlock);
    }
    return true;
  }
};

World& world() {
  static World* w = new World();  // left standing: its workers end with the process
  return *w;
}

void report(benchmark::State& state) {
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations() * kBlocksPerIteration),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The measured blocks alone (the warm-up's go through feed_blocks directly).
[[gnu::noinline]] bool measured_blocks(World& w) { return World::feed_blocks(w, kBlocksPerIteration); }

void BM_SilentBlockThroughTheRun(benchmark::State& state) {
  World& w = world();
  if (!w.failure.empty()) return state.SkipWithError(w.failure.c_str());
  const std::int64_t sunk_before = w.sunk;
  for (auto _ : state) {
    if (!measured_blocks(w)) return state.SkipWithError("a block was not answered");
  }
  if (w.sunk - sunk_before != state.iterations() * kBlocksPerIteration)
    return state.SkipWithError("the sink was not called once per block");
  report(state);
}

// The peer: the same blocks to both workers' detector calls, both awaited, 128 ms apart.
[[gnu::noinline]] bool feed_workers(World& w, app::audio::NativeAsrWorker& asr, app::audio::NativeAsrWorker& vad,
                                    int blocks) {
  for (int i = 0; i < blocks; ++i) {
    async::Future<Value> a = asr.acceptAudioEvent(w.silence);
    async::Future<Value> v = vad.acceptVadEvent(w.silence);
    if (!w.loop.pump_until([&] { return a.is_ready() && v.is_ready(); }, kCap)) return false;
    w.loop.advance(kBlock);
  }
  return true;
}

void BM_SilentBlockToBothWorkersDirect(benchmark::State& state) {
  World& w = world();
  if (!w.failure.empty()) return state.SkipWithError(w.failure.c_str());
  std::shared_ptr<app::audio::NativeAsrWorker> asr =
      w.await(app::audio::NativeAsrWorker::start(w.folder + "/ggml-narrow-random.bin").future());
  std::shared_ptr<app::audio::NativeAsrWorker> vad =
      w.await(app::audio::NativeAsrWorker::startVad(w.folder + "/ggml-silero-v6.2.0.bin").future());
  w.await(asr->startStream("bench", "en"));
  for (auto _ : state) {
    if (!feed_workers(w, *asr, *vad, kBlocksPerIteration)) return state.SkipWithError("a worker did not answer");
  }
  asr->dispose();
  vad->dispose();
  report(state);
}

// The run first: the peer's blocks move fake time on without feeding the run.
BENCHMARK(BM_SilentBlockThroughTheRun)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SilentBlockToBothWorkersDirect)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
