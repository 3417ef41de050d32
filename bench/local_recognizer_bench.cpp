// One second of speech (ten 100 ms blocks) through the Linux recognizer as a run drives it: the
// manager's ordered intake and pump, the recognizer's adapter, the worker thread and the
// scripted test build of the speech library, each block awaited before the next. Beside it, the
// same blocks fed straight to zorva_asr_accept_audio of the same library on the calling thread,
// in the same run. Both streams start fresh each iteration; the figure is wall time per second
// of audio ("per_audio_s").
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/linux_local_recognizer.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_intake.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/audio/local_asr_manager_stop.h"
#include "app/audio/local_asr_manager_stream.h"
#include "app/audio/native_api.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/async.h"
#include "core/qtloop/qt_loop.h"

// After the application headers: Qt defines emit as a macro.
#include <QCoreApplication>

namespace {

using zorva::Value;
using namespace zorva::literals;
namespace fs = std::filesystem;
namespace async = zorva::async;
namespace audio = zorva::app::audio;
namespace recognizer = zorva::app::audio::linux_local_recognizer;
namespace manager_api = zorva::app::audio::local_asr_manager;

const std::string kShared = ZORVA_SHARED_DIR;
constexpr std::size_t kBlockBytes = 3200;  // 100 ms

// The first second of the recording (44-byte WAV header skipped).
const std::vector<std::uint8_t>& one_second() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::ifstream in(kShared + "/audio/jfk.wav", std::ios::binary);
    std::vector<std::uint8_t> all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    all.erase(all.begin(), all.begin() + std::min<std::size_t>(44, all.size()));
    all.resize(std::min<std::size_t>(all.size(), 32000));
    return all;
  }();
  return bytes;
}

// A folder with a decode script as the speech model and the Silero model beside it.
const std::string& model_path() {
  static const std::string path = [] {
    const fs::path folder = fs::temp_directory_path() / "zorva-local-recognizer-bench";
    fs::create_directories(folder);
    fs::copy_file(kShared + "/models/ggml-silero-v6.2.0.bin", folder / "ggml-silero-v6.2.0.bin",
                  fs::copy_options::overwrite_existing);
    std::ofstream(folder / "ggml-scripted.bin") << "0 en 0.01 and:0.92:0:30 so:0.91:30:60\n";
    return (folder / "ggml-scripted.bin").string();
  }();
  return path;
}

void report(benchmark::State& state) {
  state.counters["per_audio_s"] =
      benchmark::Counter(static_cast<double>(one_second().size()) / 32000.0,
                         benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "local_recognizer_bench";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

// Peer: the library's export on the calling thread, texts released.
void BM_AcceptAudioDirect(benchmark::State& state) {
  const audio::NativeApi api = audio::NativeApi::load(ZORVA_SCRIPTED_LIBRARY);
  ZorvaAsrRuntime* asr = api.asrCreate(model_path().c_str(), nullptr);
  if (asr == nullptr) return state.SkipWithError("cannot load the scripted library's model");
  const std::vector<std::uint8_t>& pcm = one_second();
  for (auto _ : state) {
    api.asrStartStreamWithLanguage(asr, "bench", "", nullptr);
    for (std::size_t at = 0; at < pcm.size(); at += kBlockBytes) {
      char* event = api.asrAcceptAudio(asr, pcm.data() + at,
                                       static_cast<std::int32_t>(std::min(kBlockBytes, pcm.size() - at)), nullptr);
      benchmark::DoNotOptimize(event);
      api.freeString(event);
    }
    api.asrStopStream(asr);
  }
  api.asrDestroy(asr);
  report(state);
}

async::Task<bool> feed(manager_api::ManagerRef m, std::vector<Value> chunks) {
  bool ok = true;
  for (Value& chunk : chunks) {
    const Value r = co_await manager_api::submit_audio(m, std::move(chunk));
    // A chunk the manager dropped never reached the library.
    ok = ok && manager_api::is_success(r) && !r.get("dropped?"_kw).truthy();
  }
  co_return ok;
}

void BM_ThroughManagerAndWorker(benchmark::State& state) {
  app();
  async::QtLoop loop;
  zorva::SlotScope<std::string> library(audio::library_path_slot(), ZORVA_SCRIPTED_LIBRARY);
  zorva::SlotScope<recognizer::PrepareArtifacts> prepared(recognizer::prepare_artifacts_slot(), [] {
    return async::Future<Value>::ready(Value::map({{"whisper-path", model_path()}}));
  });
  zorva::app::state::connection::init(zorva::app::state::db::default_conn_config());
  const auto init = recognizer::initialize();
  if (!loop.pump_until([&] { return init.is_ready(); }, std::chrono::seconds(60)) ||
      !manager_api::is_success(init.get())) {
    return state.SkipWithError("cannot initialize the recognizer");
  }
  auto* m = recognizer::current_manager().object_if<manager_api::Manager>();
  const manager_api::ManagerRef ref = manager_api::detail::ref_of(*m);
  const std::vector<std::uint8_t>& pcm = one_second();
  std::vector<Value> chunks;
  for (std::size_t at = 0; at < pcm.size(); at += kBlockBytes) {
    const std::span<const std::uint8_t> block(pcm.data() + at, std::min(kBlockBytes, pcm.size() - at));
    chunks.push_back(Value::map({{"audio-bytes"_kw, Value::bytes(block)}, {"duration-ms"_kw, 100}}));
  }
  for (auto _ : state) {
    const auto started = manager_api::start_session(ref, Value::map({{"session-id"_kw, "bench"}}));
    if (!loop.pump_until([&] { return started.is_ready(); }, std::chrono::seconds(10))) {
      return state.SkipWithError("the stream did not start");
    }
    const async::Future<bool> fed = feed(ref, chunks);
    if (!loop.pump_until([&] { return fed.is_ready(); }, std::chrono::seconds(30)) || !fed.get()) {
      return state.SkipWithError("a block was not accepted");
    }
    const auto stopped = manager_api::stop_session(ref, Value::map({{"discard?"_kw, true}}));
    if (!loop.pump_until([&] { return stopped.is_ready(); }, std::chrono::seconds(10))) {
      return state.SkipWithError("the stream did not stop");
    }
  }
  recognizer::reset_for_testing();
  zorva::app::audio::asr_lifecycle_controller::detail::reset_for_testing();
  report(state);
}

BENCHMARK(BM_AcceptAudioDirect)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_ThroughManagerAndWorker)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
