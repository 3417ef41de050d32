// The ornamental frame at a window's size: one frame tick with ten glass frames gliding between
// two looks over a striped backdrop at 1280 × 720 (aim: under 4 ms), beside the same ten looks
// painted straight onto an image with the frame's own painters (no tree, no clip layers, no
// damage tracking); and a rebuild of ten resting frames with the same look (aim: no repaint,
// counted as painter calls per rebuild). Process CPU time, since Qt's raster engine hands fills
// to its own threads. Compiled into ui_bench.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/surface.h"
#include "ui/widgets/multi_line_border.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using ui::testing::UiHarness;
using ui::widgets::MultiLineBorder;

constexpr QSizeF kWindow(1280, 720);
constexpr QSizeF kContent(200, 120);

QColor band_color(int i) {
  const QColor colors[] = {QColor(0x5a, 0x3d, 0x8a), QColor(0x1f, 0x68, 0x94), QColor(0x2f, 0x80, 0x2c),
                           QColor(0xa3, 0x2a, 0x1c)};
  return colors[i % 4];
}

ui::Element backdrop() {
  std::vector<ui::Element> bands;
  for (int i = 0; i < 40; ++i) bands.push_back(ui::sized_box(32, std::nullopt, ui::colored_box(band_color(i))));
  return ui::row(std::move(bands), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

// The two looks the frames glide between.
MultiLineBorder look(bool second) {
  MultiLineBorder b;
  b.color = second ? QColor(0x5f, 0xb0, 0x6a) : QColor(0xc6, 0xa0, 0x52);
  b.gap = second ? 10 : 7;
  b.innerRadius = second ? 12 : 0;
  b.glass = true;
  return b;
}

// Ten framed cards in two rows over the backdrop.
ui::Element screen(bool second, const ui::Element& content) {
  std::vector<ui::Element> rows;
  for (int r = 0; r < 2; ++r) {
    std::vector<ui::Element> cards;
    for (int c = 0; c < 5; ++c) {
      MultiLineBorder b = look(second);
      b.child = content;
      cards.push_back(ui::padding(ui::Insets::all(12), b));
    }
    rows.push_back(ui::row(std::move(cards), Value::map({{"main-size"_kw, "min"_kw}})));
  }
  return ui::stack({backdrop(), ui::center(ui::column(std::move(rows), Value::map({{"main-size"_kw, "min"_kw}})))},
                   Value::map({{"fit"_kw, "expand"_kw}}));
}

// One frame tick per iteration while all ten glide; a new glide starts whenever one ends.
void BM_TenGlidingGlassFrames1280x720(benchmark::State& state) {
  UiHarness h(kWindow);
  const ui::Element content = ui::sized_box(kContent.width(), kContent.height());
  bool second = false;
  h.mount(screen(second, content));
  std::int64_t ticks = 0;
  for (auto _ : state) {
    if (!h.surface().frame_scheduled()) {
      second = !second;
      h.surface().set_root(screen(second, content));
    }
    h.step();
    ++ticks;
  }
  state.counters["ticks"] = benchmark::Counter(static_cast<double>(ticks));
}
BENCHMARK(BM_TenGlidingGlassFrames1280x720)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The peer: each tick paints the backdrop and the ten in-between looks straight onto the
// window's image with the frame's painters (glass backdrop and tint, then both lines).
void BM_TenGlidingGlassFrames1280x720_PeerDirectPainters(benchmark::State& state) {
  QImage image(kWindow.toSize(), QImage::Format_ARGB32_Premultiplied);
  const QSizeF box(kContent.width(), kContent.height());
  double t = 0;
  for (auto _ : state) {
    QPainter p(&image);
    for (int i = 0; i < 40; ++i) p.fillRect(QRectF(i * 32, 0, 32, kWindow.height()), band_color(i));
    const double gap = 7 + 3 * t, radius = 12 * t;
    const QColor color(0xc6, 0xa0, 0x52);
    const ui::widgets::BorderGeometry g{0, 0, radius, 7, gap, 0, 0};
    for (int i = 0; i < 10; ++i) {
      p.save();
      p.translate(190 + (i % 5) * 224, 216 + (i / 5) * 144);
      ui::widgets::GlassBackdropPainter(g, true, 1).paint(p, box);
      ui::widgets::GlassTintPainter(g, true, 46, 48, 100, 1).paint(p, box);
      ui::widgets::MultiLineBorderPainter(color, color, 2, g, true).paint(p, box);
      p.restore();
    }
    t = t >= 1 ? 0 : t + 0.0053;
  }
}
BENCHMARK(BM_TenGlidingGlassFrames1280x720_PeerDirectPainters)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MeasureProcessCPUTime();

// The parent rebuilds ten resting frames with an equal look: nothing should repaint.
void BM_RebuildTenRestingFrames(benchmark::State& state) {
  UiHarness h(kWindow);
  const ui::Element content = ui::sized_box(kContent.width(), kContent.height());
  h.mount(ui::builder([&](ui::RenderNode&) { return screen(false, content); }));
  h.settle();
  const std::uint64_t paints = ui::custom_paint_count();
  for (auto _ : state) {
    h.surface().root_node()->mark_needs_build();
    h.step();
  }
  state.counters["repaints_per_rebuild"] =
      benchmark::Counter(static_cast<double>(ui::custom_paint_count() - paints), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_RebuildTenRestingFrames)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
