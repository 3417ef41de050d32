// The on-disk audio cache: a 64 MiB download from the development backend on loopback into the
// cache (the HTTP exchange on the loop, the body streamed to the staging file, renamed into
// place), beside libcurl's easy interface writing the same body to a file on a thread.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "audio/output/mixer_audio_cache.h"
#include "bench_support.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"

namespace {

using namespace zorva;
namespace fs = std::filesystem;

// Compares two downloads of one object served by a backend inside this same process. The first
// benchmark drives the cache through futures, pumping the shared loop until each is ready; the
// second runs a blocking transfer on another thread while the loop keeps turning. Both take the
// address and the temporary folder from the single World and delete their earlier result before
// each timed round.
constexpr std::size_t kBodyBytes = std::size_t{64} << 20;
constexpr std::chrono::milliseconds kCap{600000};
constexpr const char* kObject = "music/bench-theme.flac";

// One backend, loop and folder for the whole program.
struct World {
  // QCoreApplication keeps references to argc and argv, so they are members declared before it and
  // live as long as it does.
  int argc = 1;
  char name[32] = "audio_cache_bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  async::QtLoop loop;
  QTemporaryDir dir;
  std::unique_ptr<devbackend::DevBackend> backend;
  std::string address;

  // The body must be on disk before it is registered as the object, and the address is put
  // together once the backend has started. curl_global_init runs here, before any transfer thread
  // exists.
  World() {
    const std::string body = dir.filePath("body.bin").toStdString();
    bench::writePseudoRandomFile(body, kBodyBytes);
    devbackend::DevBackend::Options options;
    options.log_requests = false;
    backend = std::make_unique<devbackend::DevBackend>(options);
    backend->start();
    backend->storage().put_file(kObject, body);
    address = backend->origin() + backend->storage().request_path(kObject) + "?alt=media";
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }

  template <class T>
  T await(const async::Future<T>& f) {
    // Blocking on the future would stop the loop that has to complete it, so the loop is pumped
    // instead, for ten minutes at most.
    if (!loop.pump_until([&] { return f.is_ready(); }, kCap)) throw std::runtime_error("timed out");
    return f.get();
  }
};

// Both benchmarks call this ahead of their loops, so writing the 64 MiB body is not timed.
World& world() { return bench::standingWorld<World>(); }

void BM_CacheDownload64MiB(benchmark::State& state) {
  World& w = world();
  const fs::path folder = fs::path(w.dir.filePath("cache").toStdString());
  for (auto _ : state) {
    state.PauseTiming();
    // Without an empty folder the next resolve could find the earlier file and skip the download.
    // The cache object is also new each time, so it remembers nothing from the last round.
    fs::remove_all(folder);
    audio::IoMixerAudioCache cache(audio::IoMixerAudioCache::Options{folder});
    state.ResumeTiming();
    const std::shared_ptr<audio::MixerCachedAudio> lease = w.await(cache.resolve(w.address));
    if (lease->length() != static_cast<std::int64_t>(kBodyBytes)) state.SkipWithError("short download");
    w.await(lease->release());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

// libcurl expects the number of bytes handled, while fwrite returns items, hence the
// multiplication. A short write gives a smaller number, which makes libcurl abort the transfer
// with an error.
std::size_t toFile(char* data, std::size_t size, std::size_t count, void* file) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(file)) * size;
}

void BM_Peer_CurlEasy64MiB(benchmark::State& state) {
  World& w = world();
  const std::string target = w.dir.filePath("curl.bin").toStdString();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(target);
    state.ResumeTiming();
    const bool ok = bench::onThread<bool>(
        w.loop,
        [&] {
          std::FILE* file = std::fopen(target.c_str(), "wb");
          if (file == nullptr) return false;
          CURL* easy = curl_easy_init();
          curl_easy_setopt(easy, CURLOPT_URL, w.address.c_str());
          curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &toFile);
          curl_easy_setopt(easy, CURLOPT_WRITEDATA, file);
          const CURLcode code = curl_easy_perform(easy);
          long status = 0;
          curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
          curl_easy_cleanup(easy);
          std::fclose(file);
          // The file is closed first so that buffered bytes are counted in its size. The status
          // needs its own check because libcurl by default reports an HTTP error page as a
          // successful transfer.
          return code == CURLE_OK && status == 200 && fs::file_size(target) == kBodyBytes;
        },
        kCap);
    if (!ok) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

// Wall time is used because part of the work happens on other threads, which the main thread's CPU
// time would miss. Five iterations move 320 MiB per benchmark.
BENCHMARK(BM_CacheDownload64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_Peer_CurlEasy64MiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
