// The screens bin/ui_screenshots renders: each registers a name, a window size and a function
// building it with fixture state. Later screens add a source file to the program that registers
// them:
//
//   const ui::testing::RegisterScreen kSignIn("sign_in", {1280, 720}, [] { return sign_in_fixture(); });
#pragma once

#include <QSizeF>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/element.h"

namespace zorva::ui {
class Surface;
}

namespace zorva::ui::testing {

struct ScreenEntry {
  std::string name;
  QSizeF size;
  std::function<Element()> build;
  int frames = 1;  // frames to step before the picture is taken
  // Shown in a window (a canvas) and grabbed with its native widgets (text fields), instead of
  // the bare backing image.
  bool widgets = false;
  // When given, the picture is taken once it answers true (pictures decoded off the loop), or
  // after ten seconds.
  std::function<bool()> ready;
  // When given, runs on the mounted screen before its frames are stepped (a pointer over a
  // tooltip's anchor).
  std::function<void(Surface&)> act;
};

std::vector<ScreenEntry>& registered_screens();

struct RegisterScreen {
  RegisterScreen(std::string name, QSizeF size, std::function<Element()> build, int frames = 1, bool widgets = false) {
    registered_screens().push_back({std::move(name), size, std::move(build), frames, widgets, {}, {}});
  }
  RegisterScreen(std::string name, QSizeF size, std::function<Element()> build, std::function<bool()> ready) {
    registered_screens().push_back({std::move(name), size, std::move(build), 1, false, std::move(ready), {}});
  }
  explicit RegisterScreen(ScreenEntry entry) { registered_screens().push_back(std::move(entry)); }
};

}  // namespace zorva::ui::testing
