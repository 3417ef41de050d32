// Painting primitives beside Qt's own: pieces of a path cut from a measured, flattened copy
// beside QPainterPath's percentAtLength/pointAtPercent, and a sigma-4 backdrop blur beside
// QGraphicsBlurEffect on the same image. Compiled into ui_bench.
#include <benchmark/benchmark.h>

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <numbers>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/paint/path_metrics.h"

namespace {

using namespace zorva::ui::paint;

// 310 × 200 with radius 20 / (8 - 2π): a perimeter of 1000 units.
QPainterPath thousand_unit_outline() {
  return PathBuilder().rounded_rect({0, 0, 310, 200}, 20 / (8 - 2 * std::numbers::pi)).path();
}

constexpr double kPiece = 2;

// A frame's worth of 2-unit pieces along the whole outline, measured through the cache.
void BM_PathPiecesMeasured(benchmark::State& state) {
  const QPainterPath outline = thousand_unit_outline();
  for (auto _ : state) {
    const auto metrics = measure(outline, 2);
    const Contour& c = metrics->contours().front();
    QPainterPath pieces;
    for (double d = 0; d < c.length(); d += kPiece) c.extract(d, d + kPiece, pieces);
    benchmark::DoNotOptimize(pieces);
  }
  state.counters["pieces"] = 1000 / kPiece;
}
BENCHMARK(BM_PathPiecesMeasured)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

// Peer: the same pieces from QPainterPath itself, each reduced to its two end points.
void BM_PathPiecesQtPercentAtLength(benchmark::State& state) {
  const QPainterPath outline = thousand_unit_outline();
  const double total = outline.length();
  for (auto _ : state) {
    QPainterPath pieces;
    for (double d = 0; d < total; d += kPiece) {
      pieces.moveTo(outline.pointAtPercent(outline.percentAtLength(d)));
      pieces.lineTo(outline.pointAtPercent(outline.percentAtLength(std::min(total, d + kPiece))));
    }
    benchmark::DoNotOptimize(pieces);
  }
  state.counters["pieces"] = 1000 / kPiece;
}
BENCHMARK(BM_PathPiecesQtPercentAtLength)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

QImage backdrop_source() {
  QImage image(400, 300, QImage::Format_ARGB32_Premultiplied);
  QPainter p(&image);
  QLinearGradient g(0, 0, 400, 300);
  g.setColorAt(0, QColor(30, 40, 200));
  g.setColorAt(1, QColor(220, 120, 30));
  p.fillRect(image.rect(), g);
  for (int i = 0; i < 20; ++i) p.fillRect(QRect(i * 20, (i * 37) % 280, 12, 20), QColor(255, 255, 255));
  return image;
}

// Sigma 4 over all of a 400 × 300 backing image, what lies behind changing each time.
void BM_BackdropBlurSigma4(benchmark::State& state) {
  QImage backing = backdrop_source();
  const QPainterPath glass = PathBuilder().rect({0, 0, 400, 300}).path();
  int n = 0;
  for (auto _ : state) {
    backing.setPixel(0, 0, qRgba(n & 0xff, 0, 0, 255));
    ++n;
    QPainter p(&backing);
    backdrop_blur(p, glass, 4);
  }
}
BENCHMARK(BM_BackdropBlurSigma4)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The same with nothing changed behind it: the last blur is reused.
void BM_BackdropBlurSigma4Cached(benchmark::State& state) {
  QImage original = backdrop_source();
  const QPainterPath glass = PathBuilder().rect({0, 0, 400, 300}).path();
  QImage backing = original;
  for (auto _ : state) {
    state.PauseTiming();
    backing = original.copy();
    state.ResumeTiming();
    QPainter p(&backing);
    backdrop_blur(p, glass, 4);
  }
}
BENCHMARK(BM_BackdropBlurSigma4Cached)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// Peer: QGraphicsBlurEffect (blur radius 8, twice the sigma) on the same image, drawn into an
// image of the same size.
void BM_QGraphicsBlurEffectPeer(benchmark::State& state) {
  zorva::ui::testing::offscreen_app();
  QGraphicsScene scene(0, 0, 400, 300);
  auto* item = scene.addPixmap(QPixmap::fromImage(backdrop_source()));
  auto* effect = new QGraphicsBlurEffect;
  effect->setBlurRadius(8);
  effect->setBlurHints(QGraphicsBlurEffect::QualityHint);
  item->setGraphicsEffect(effect);
  QImage out(400, 300, QImage::Format_ARGB32_Premultiplied);
  int n = 0;
  for (auto _ : state) {
    // A new radius each time, so the effect cannot reuse its last result.
    effect->setBlurRadius(8 + (n++ & 1) * 0.01);
    QPainter p(&out);
    scene.render(&p);
  }
}
BENCHMARK(BM_QGraphicsBlurEffectPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
