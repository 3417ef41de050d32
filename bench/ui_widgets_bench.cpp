// The painted busy and attention effects at a window's size: one frame of the travelling band on
// 1280 × 720 with ten active border traces round pill buttons (aim: under 2 ms), and each part
// alone. Process CPU time, since Qt's raster engine hands fills to its own threads. Compiled into
// ui_bench.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>

#include "ui/widgets/border_trace_loader.h"
#include "ui/widgets/prompted_changes_border_overlay.h"
#include "ui/widgets/pulsing_halo.h"

namespace {

using namespace zorva::ui::widgets;

constexpr QSizeF kWindow(1280, 720);
constexpr QSizeF kButton(180, 44);

void paint_band(QPainter& p, double progress) {
  AnimatedBorderPainter(progress, QColor(0xe0, 0xc0, 0x70)).paint(p, kWindow);
}

void paint_traces(QPainter& p, double progress) {
  for (int i = 0; i < 10; ++i) {
    p.save();
    p.translate(60 + (i % 5) * 230, 200 + (i / 5) * 120);
    BorderTracePainter(progress + i * 0.1, Qt::white, 999).paint(p, kButton);
    p.restore();
  }
}

// Frames of `paint` on a dark window, each a step further along the lap.
template <class Paint>
void frames(benchmark::State& state, double step, Paint paint) {
  QImage image(1280, 720, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  double progress = 0;
  for (auto _ : state) {
    QPainter p(&image);
    paint(p, progress);
    progress += step;
  }
}

// One 16 ms frame of the band's 5 s lap per iteration.
void BM_BandAndTenTraces1280x720(benchmark::State& state) {
  frames(state, 0.0032, [](QPainter& p, double progress) {
    paint_band(p, progress);
    paint_traces(p, progress);
  });
}
BENCHMARK(BM_BandAndTenTraces1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_Band1280x720(benchmark::State& state) { frames(state, 0.0032, paint_band); }
BENCHMARK(BM_Band1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_TenBorderTraces(benchmark::State& state) { frames(state, 0.0133, paint_traces); }
BENCHMARK(BM_TenBorderTraces)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

void BM_PulsingHalo(benchmark::State& state) {
  QImage image(200, 200, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  double pulse = 0;
  for (auto _ : state) {
    QPainter p(&image);
    PulsingHaloPainter(Qt::white, pulse, 16, true).paint(p, QSizeF(112, 112));
    pulse = pulse > 1 ? 0 : pulse + 0.01;
  }
}
BENCHMARK(BM_PulsingHalo)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
