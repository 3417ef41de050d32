// bin/ui_screenshots: renders every registered screen with its fixture state into
// <out>/<name>.png, for review by eye (no goldens); screens with native widgets are shown in a
// canvas and grabbed whole. Exits non-zero when a screen fails to build, draws nothing, or cannot
// be written. Usage: ui_screenshots <output folder>
#include <QApplication>
#include <QDir>
#include <QImage>
#include <QPixmap>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "app/action/transactions_settings_internal.h"
#include "app/async/ui.h"
#include "core/log.h"
#include "core/random.h"
#include "support/ui/screenshot_registry.h"
#include "support/ui/ui_harness.h"
#include "ui/composites/context_option_images_internal.h"
#include "ui/toolkit/canvas.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/views/transcript_typewriter.h"

namespace zorva::ui::testing {

std::vector<ScreenEntry>& registered_screens() {
  static std::vector<ScreenEntry> screens;
  return screens;
}

namespace {

// The screen in a window: the canvas's picture with the native widgets over it.
QImage grab_window(const ScreenEntry& s) {
  async::QtLoop loop{async::QtLoop::Time::fake};
  // Each screen decodes on a loader of its own: a loader delivers on the loop it was made on.
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader(paint::image_loader_slot(),
                                                        std::make_shared<paint::ImageLoader>());
  Canvas canvas;
  canvas.resize(s.size.toSize());
  canvas.show();
  QApplication::setActiveWindow(&canvas);  // fields show their focus
  canvas.set_root(s.build());
  if (s.act) {
    loop.advance(Surface::kFrameInterval);  // built before it is acted on
    s.act(canvas.surface());
  }
  for (int i = 0; i <= s.frames; ++i) loop.advance(Surface::kFrameInterval);
  QCoreApplication::processEvents();
  if (canvas.surface().root_node() == nullptr) return {};
  return canvas.grab().toImage();
}

// The bare backing image.
QImage draw(const ScreenEntry& s) {
  UiHarness h(s.size);
  const auto loader = std::make_shared<paint::ImageLoader>();
  SlotScope<std::shared_ptr<paint::ImageLoader>> loader_scope(paint::image_loader_slot(), loader);
  // Work that waits for the next frame (a chooser opening once its pictures are ready) waits for this screen's.
  SlotScope<app::async_ui::FrameScheduler*> frames(app::async_ui::frame_scheduler_slot(), &h.surface());
  h.mount(s.build());
  if (s.act) s.act(h.surface());
  h.step(s.frames);
  if (s.ready) {
    h.loop().pump_until(s.ready, std::chrono::seconds(10));
    h.step(2);
    // Every picture a frame asked for is drawn, not only those the screen waits for: a frame
    // may ask for more once the first arrive.
    for (int round = 0; round < 20 && (loader->in_flight() > 0 || round == 0); ++round) {
      h.loop().pump_until([&] { return loader->in_flight() == 0; }, std::chrono::seconds(10));
      h.step(2);
    }
  }
  if (h.surface().root_node() == nullptr) return {};
  return h.surface().image();
}

}  // namespace

}  // namespace zorva::ui::testing

int main(int argc, char** argv) {
  using namespace zorva;
  static const char kUsage[] = "usage: ui_screenshots <output folder>\n";
  const std::string_view arg = argc == 2 ? argv[1] : "";
  if (arg == "--help" || arg == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  // An option is never taken for a folder name.
  if (argc != 2 || arg.empty() || arg.front() == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  ui::testing::offscreen_app();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  int failures = 0;
  for (const ui::testing::ScreenEntry& s : ui::testing::registered_screens()) {
    // The typewriter's cells are process-wide: each screen starts from none typed.
    ui::views::session::reset_transcript_animation();
    // So are the option pictures' preparations: one begun on an earlier screen's loop and loader
    // never ends on this one's.
    ui::composites::general::internal::cells() = {};
    // And so is the frame last applied for a location: an earlier screen's would keep this one
    // from applying its own.
    app::state::transactions::settings_internal::reset_appearance_cells();
    log::Capture faults;
    // Random pauses (the typewriter's after a shortened line) repeat from run to run.
    seed_random(1);
    const QImage image = s.widgets ? ui::testing::grab_window(s) : ui::testing::draw(s);
    const QString path = out + "/" + QString::fromStdString(s.name) + ".png";
    const bool drawn = !image.isNull();
    const bool saved = drawn && image.save(path);
    const auto ui_faults = faults.lines_starting("[UI]");
    for (const std::string& l : ui_faults) std::fprintf(stderr, "%s: %s\n", s.name.c_str(), l.c_str());
    if (!saved || !ui_faults.empty()) ++failures;
    std::printf("%s %s (%dx%d)\n", saved && ui_faults.empty() ? "ok  " : "FAIL", path.toStdString().c_str(),
                image.width(), image.height());
  }
  std::printf("%zu screens, %d failed\n", ui::testing::registered_screens().size(), failures);
  return failures == 0 ? 0 : 1;
}
