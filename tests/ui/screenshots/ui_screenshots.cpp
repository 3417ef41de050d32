// bin/ui_screenshots: renders every registered screen with its fixture state into
// <out>/<name>.png, for review by eye (no goldens). Exits non-zero when a screen fails to build,
// draws nothing, or cannot be written. Usage: ui_screenshots <output folder>
#include <QDir>
#include <QImage>
#include <cstdio>
#include <string>

#include "core/log.h"
#include "support/ui/screenshot_registry.h"
#include "support/ui/ui_harness.h"

namespace zorva::ui::testing {

std::vector<ScreenEntry>& registered_screens() {
  static std::vector<ScreenEntry> screens;
  return screens;
}

}  // namespace zorva::ui::testing

int main(int argc, char** argv) {
  using namespace zorva;
  if (argc != 2) {
    std::fprintf(stderr, "usage: ui_screenshots <output folder>\n");
    return 2;
  }
  ui::testing::offscreen_app();
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);
  int failures = 0;
  for (const ui::testing::ScreenEntry& s : ui::testing::registered_screens()) {
    log::Capture faults;
    ui::testing::UiHarness h(s.size);
    h.mount(s.build());
    h.step(s.frames);
    const QImage& image = h.surface().image();
    const QString path = out + "/" + QString::fromStdString(s.name) + ".png";
    const bool drawn = !image.isNull() && h.surface().root_node() != nullptr;
    const bool saved = drawn && image.save(path);
    const auto ui_faults = faults.lines_starting("[UI]");
    for (const std::string& l : ui_faults) std::fprintf(stderr, "%s: %s\n", s.name.c_str(), l.c_str());
    if (!saved || !ui_faults.empty()) ++failures;
    std::printf("%s %s (%dx%d)\n", saved && ui_faults.empty() ? "ok  " : "FAIL", path.toStdString().c_str(), image.width(), image.height());
  }
  std::printf("%zu screens, %d failed\n", ui::testing::registered_screens().size(), failures);
  return failures == 0 ? 0 : 1;
}
