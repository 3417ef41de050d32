// The panel fills at a window's size: the parchment painted afresh (aim: a quarter of a 16 ms
// frame) and as the tree copies it, beside the slate gradient of the same size.
// Process CPU time, since Qt's raster engine hands large fills to its own threads. Compiled into
// ui_bench.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "ui/widgets/parchment_fill.h"
#include "ui/widgets/slate_fill.h"

namespace {

template <void (*Paint)(QPainter&, QSizeF)>
void paint_fill(benchmark::State& state) {
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  for (auto _ : state) {
    QPainter p(&image);
    Paint(p, QSizeF(1280, 720));
  }
}

void BM_ParchmentFill1280x720(benchmark::State& state) { paint_fill<zorva::ui::widgets::paint_parchment>(state); }
BENCHMARK(BM_ParchmentFill1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The parchment as the tree draws it each frame: a copy of the texture of its size.
void BM_ParchmentFillCopied1280x720(benchmark::State& state) {
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  const zorva::ui::widgets::ParchmentFillPainter painter;
  for (auto _ : state) {
    QPainter p(&image);
    painter.paint(p, QSizeF(1280, 720));
  }
}
BENCHMARK(BM_ParchmentFillCopied1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_SlateFill1280x720(benchmark::State& state) { paint_fill<zorva::ui::widgets::paint_slate>(state); }
BENCHMARK(BM_SlateFill1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
