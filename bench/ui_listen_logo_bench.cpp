// The listening logo's frame: the round listen control while listening (its animated top layer
// shows a new picture every 80 ms), 220 wide in a 1280 × 800 window over a cover-fitted
// 1920 × 1080 backdrop picture under a translucent scrim, as the session screen shows it. One
// iteration is one picture frame: five frame ticks, one of which draws. At pixel ratios 1 and 2.
// Process CPU time, since Qt's raster engine hands fills to its own threads. Compiled into ui_bench.
#include <benchmark/benchmark.h>

#include <QImage>
#include <QTemporaryDir>
#include <chrono>
#include <stdexcept>

#include "support/ui/ui_harness.h"
#include "ui/composites/listen_button.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/paint/image_view.h"
#include "ui/toolkit/stack.h"

namespace {

using namespace zorva;
using namespace zorva::literals;
using ui::testing::UiHarness;

// A backdrop stand-in: smooth gradients, written once.
const std::string& backdrop_file() {
  static QTemporaryDir dir;
  static const std::string path = [] {
    QImage image(1920, 1080, QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
      auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
      for (int x = 0; x < image.width(); ++x)
        line[x] = qRgb(x * 255 / image.width(), y * 255 / image.height(), (x + y) / 16 & 255);
    }
    const QString file = dir.filePath(QStringLiteral("backdrop.png"));
    if (!image.save(file)) throw std::runtime_error("cannot write the backdrop picture");
    return file.toStdString();
  }();
  return path;
}

ui::Element listening_screen() {
  const Value indicator = Value::map({{"state"_kw, "active"_kw}, {"animated?"_kw, true}});
  return ui::stack({ui::positioned_fill(ui::paint::image(backdrop_file(), Value::map({{"fit"_kw, "cover"_kw}}))),
                    ui::positioned_fill(ui::colored_box(QColor(0, 0, 0, 90))),
                    ui::center(ui::composites::general::listen_button(
                        Value::map({{"ready?"_kw, true}, {"indicator"_kw, indicator}, {"size"_kw, 220}})))},
                   Value::map({{"fit"_kw, "expand"_kw}}));
}

void BM_ListeningLogoFrame(benchmark::State& state) {
  const double ratio = static_cast<double>(state.range(0));
  UiHarness h({1280, 800}, ratio);
  h.mount(listening_screen());
  // Every picture decoded (each decode asks for the frame that shows it), then at rest.
  for (int round = 0; round < 20 && (ui::paint::image_loader().in_flight() > 0 || round == 0); ++round) {
    h.loop().pump_until([] { return ui::paint::image_loader().in_flight() == 0; }, std::chrono::seconds(10));
    h.step(5);
  }
  const std::uint64_t drawn = h.surface().frames_drawn();
  for (auto _ : state) h.step(5);
  state.counters["drawn per picture frame"] =
      static_cast<double>(h.surface().frames_drawn() - drawn) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ListeningLogoFrame)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond)->UseRealTime()->MeasureProcessCPUTime();

}  // namespace
