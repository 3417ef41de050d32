// Network pictures, each beside its peer: a 2048 × 1365 PNG decoded at 400 wide by the toolkit's
// decoder vs a full decode plus QImage::scaled; a disk-cache hit (index lookup on the worker,
// then the decode) vs reading and decoding the file directly; the dominant-colour measurement
// (48 × 48 decode plus quantiser) vs the 48 × 48 decode alone. Wall time: Qt's image code and
// the cache's worker run off the calling thread.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <chrono>
#include <memory>
#include <stdexcept>

#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"
#include "platform/image_cache/image_cache.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/network_image.h"

namespace {

using namespace zorva;
namespace fs = std::filesystem;

constexpr QSize kNatural(2048, 1365);
constexpr QSize kAt400(400, 267);
constexpr std::chrono::milliseconds kCap{60000};

// A photograph stand-in: smooth gradients with a little noise, so the PNG is neither trivial nor
// incompressible.
QImage photo() {
  QImage image(kNatural, QImage::Format_RGB32);
  std::uint32_t x = 2463534242u;
  for (int y = 0; y < image.height(); ++y) {
    auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int i = 0; i < image.width(); ++i) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const int n = static_cast<int>(x & 15);
      line[i] =
          qRgb((i * 255 / image.width() + n) & 255, (y * 255 / image.height() + n) & 255, ((i + y) / 16 + n) & 255);
    }
  }
  return image;
}

// One loop, backend and cache for the whole program; the picture served and cached once.
struct World {
  int argc = 1;
  char name[32] = "ui_image_bench";
  char* argv[2] = {name, nullptr};
  QCoreApplication app{argc, argv};
  async::QtLoop loop;
  QTemporaryDir dir;
  std::string file;
  std::unique_ptr<devbackend::DevBackend> backend;
  std::unique_ptr<platform::ImageCache> cache;
  std::string url;

  World() {
    file = dir.filePath("photo.png").toStdString();
    if (!photo().save(QString::fromStdString(file), "PNG")) throw std::runtime_error("cannot write the picture");
    devbackend::DevBackend::Options options;
    options.log_requests = false;
    backend = std::make_unique<devbackend::DevBackend>(options);
    backend->start();
    devbackend::Reply reply = devbackend::Reply::raw("", 200, "image/png");
    reply.body_file = file;
    backend->set_reply("/photo.png", reply);
    url = backend->origin() + "/photo.png";
    cache = std::make_unique<platform::ImageCache>(fs::path(dir.filePath("cache").toStdString()));
    load();  // the download: every later load is a hit
  }

  fs::path load() {
    const async::Future<fs::path> f = cache->load("photo", url);
    if (!loop.pump_until([&] { return f.is_ready(); }, kCap)) throw std::runtime_error("timed out");
    return f.get();
  }
};

World& world() {
  static World* w = new World();
  return *w;
}

QImage decode_at(const std::string& path, QSize size, ui::paint::Fit fit) {
  return ui::paint::decode_picture({QString::fromStdString(path), size, fit, {}}).frames.front();
}

void BM_DecodeAt400Wide(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(decode_at(w.file, kAt400, ui::paint::Fit::contain));
}
BENCHMARK(BM_DecodeAt400Wide)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_FullDecodeThenScaled(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    QImageReader reader(QString::fromStdString(w.file));
    const QImage full = reader.read();
    benchmark::DoNotOptimize(full.scaled(kAt400, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
}
BENCHMARK(BM_Peer_FullDecodeThenScaled)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CacheHitThenDecode(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(decode_at(w.load().string(), kAt400, ui::paint::Fit::contain));
}
BENCHMARK(BM_CacheHitThenDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_DecodeTheFileDirectly(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(decode_at(w.file, kAt400, ui::paint::Fit::contain));
}
BENCHMARK(BM_Peer_DecodeTheFileDirectly)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DominantColourAt48(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) {
    const ui::paint::Palette p = ui::paint::quantize(decode_at(w.file, QSize(48, 48), ui::paint::Fit::fill));
    benchmark::DoNotOptimize(p.dominant());
  }
}
BENCHMARK(BM_DominantColourAt48)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Peer_DecodeAt48Alone(benchmark::State& state) {
  World& w = world();
  for (auto _ : state) benchmark::DoNotOptimize(decode_at(w.file, QSize(48, 48), ui::paint::Fit::fill));
}
BENCHMARK(BM_Peer_DecodeAt48Alone)->Unit(benchmark::kMillisecond)->UseRealTime();

// The quantiser alone on a 48 × 48 decode, to show its own share.
void BM_QuantizeAt48(benchmark::State& state) {
  World& w = world();
  const QImage small = decode_at(w.file, QSize(48, 48), ui::paint::Fit::fill);
  for (auto _ : state) benchmark::DoNotOptimize(ui::paint::quantize(small));
}
BENCHMARK(BM_QuantizeAt48)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
