// Local model files: the reuse check of an installed 128 MiB model beside `sha256sum` on the same
// file, and its streamed download from the development backend beside `curl -o` of the same URL.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "app/audio/local_asr_artifact_store_io.h"
#include "app/data/config.h"
#include "bench_support.h"
#include "core/log.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"

namespace {

using namespace zorva;
using namespace zorva::app::audio::local_asr;
namespace fs = std::filesystem;

constexpr std::size_t kModelBytes = std::size_t{128} << 20;
// Ten minutes, applied to each wait separately and not to the whole run.
constexpr std::chrono::milliseconds kCap{600000};

// One backend, loop and support folder for the whole program.
struct World {
  // QCoreApplication keeps referring to argc and argv after its constructor returns, so they are
  // members, declared before app to be initialized first and destroyed last.
  int argc = 1;
  char name[32] = "app_models_bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  async::QtLoop loop;
  QTemporaryDir dir;
  // These three are pointers because they can only be made in the constructor body, once the model
  // file exists and the backend has an origin. Declared after app, loop and dir, they are
  // destroyed before them.
  std::unique_ptr<devbackend::DevBackend> backend;
  std::unique_ptr<api::config::ScopedConfig> config;
  std::unique_ptr<SlotScope<SupportDirectory>> support;
  std::string model_file;
  std::string support_dir;

  // The order matters: the model file is written before it is stored, and the backend is started
  // before its origin goes into the config. The manifest field and the stored object must use the
  // same key, which artifact() and url() repeat.
  World() {
    model_file = dir.filePath("model.bin").toStdString();
    bench::writePseudoRandomFile(model_file, kModelBytes);
    devbackend::DevBackend::Options options;
    options.log_requests = false;
    backend = std::make_unique<devbackend::DevBackend>(options);
    backend->start();
    backend->storage().manifest_fields().whisperArtifact = "models/local-asr/bench-model.bin";
    backend->storage().put_file("models/local-asr/bench-model.bin", model_file);
    config = std::make_unique<api::config::ScopedConfig>(api::config::Config::for_backend(backend->origin()));
    support_dir = dir.filePath("support").toStdString();
    // The lambda holds its own copy of the path, so it does not depend on the member's lifetime.
    support = std::make_unique<SlotScope<SupportDirectory>>(support_directory_slot(), [d = support_dir] { return d; });
  }

  template <class T>
  T await(const async::Future<T>& f) {
    // The future is completed by work on this loop, so the wait has to pump it; a wait that
    // reaches the cap throws.
    if (!loop.pump_until([&] { return f.is_ready(); }, kCap)) throw std::runtime_error("timed out");
    return f.get();
  }

  // Runs a shell command on a thread while the loop serves the backend.
  int run(const std::string& command) {
    return bench::onThread<int>(
        loop, [&] { return std::system(command.c_str()); }, kCap);
  }

  LocalAsrArtifact artifact() const {
    // Size and hash come from the object the constructor stored, so they describe model_file
    // itself; that object must exist before this is called.
    const auto* o = backend->storage().object("models/local-asr/bench-model.bin");
    return LocalAsrArtifact{"bench", "models/local-asr/bench-model.bin", o->size, o->sha256};
  }
  std::string url() const { return IoArtifactStore::artifactUrl_("models/local-asr/bench-model.bin"); }
};

World& world() { return bench::standingWorld<World>(); }

void BM_ReuseCheck128MiB(benchmark::State& state) {
  World& w = world();
  const LocalAsrArtifact a = w.artifact();
  const std::shared_ptr<IoArtifactStore> store = createArtifactStore(std::nullopt);
  for (auto _ : state) {
    if (!w.await<bool>(store->validFile_(w.model_file, a))) state.SkipWithError("the file did not verify");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModelBytes));
}

void BM_Peer_Sha256sum128MiB(benchmark::State& state) {
  World& w = world();
  const std::string command = "sha256sum '" + w.model_file + "' > /dev/null";
  for (auto _ : state) {
    // Blocking the loop's thread is fine here, since sha256sum reads the file from disk and needs
    // nothing from the backend.
    if (std::system(command.c_str()) != 0) state.SkipWithError("sha256sum failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModelBytes));
}

void BM_StreamedDownload128MiB(benchmark::State& state) {
  World& w = world();
  const std::string version_dir = w.support_dir + "/local_asr";
  for (auto _ : state) {
    state.PauseTiming();
    // Without this, a later iteration could find the model already installed and time a reuse
    // check instead of a download. The deletion itself is kept off the clock.
    fs::remove_all(version_dir);
    state.ResumeTiming();
    log::Capture quiet;  // the manifest line
    w.await<Value>(prepareLocalAsrArtifacts());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModelBytes));
}

void BM_Peer_CurlOutput128MiB(benchmark::State& state) {
  World& w = world();
  const std::string target = w.dir.filePath("curl.bin").toStdString();
  const std::string command = "curl -sS -o '" + target + "' '" + w.url() + "'";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
    // This goes through run() because curl fetches from the backend in this process; a plain
    // std::system call would block the loop that has to answer it.
    if (w.run(command) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kModelBytes));
}

// Real time is used because work in child processes or other threads does not show in the main
// thread's CPU time. Five iterations process 640 MiB.
BENCHMARK(BM_ReuseCheck128MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Peer_Sha256sum128MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_StreamedDownload128MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Peer_CurlOutput128MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
