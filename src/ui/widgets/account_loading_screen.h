// The full-window screen shown while an account opens: a slate page, a fixed frame 12 in from each
// edge, and in its centre the logo inside a progress ring that glides towards the stage's
// progress, with the stage's label under it, cross-faded when it changes. The screen holds no
// state but the ring's glide. Loop thread only.
//
//   widgets::AccountLoadingScreen{.label = "Opening your account", .progress = 0.4}
//
// Invariants of the ring (LoadingLogoProgress):
// (1) It starts empty and glides to its first progress at once.
// (2) It never moves backwards: a target below the value shown (or less than 0.001 above it)
//     changes nothing, and a glide already running goes on to its own target.
// (3) It moves linearly at one full circle in 9 s (kRingFullCircle), whatever the step; a new
//     target replaces a running glide from wherever the ring is.
// (4) Each tick rebuilds the indicator alone; the logo is built once.
#pragma once

#include <QColor>
#include <chrono>
#include <memory>
#include <string>

#include "ui/toolkit/animation_controller.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::widgets {

inline constexpr std::chrono::milliseconds kRingFullCircle{9000};
inline constexpr std::chrono::milliseconds kLabelCrossfade{280};

struct AccountLoadingScreen {
  std::string label;
  double progress = 0;
  QColor accentColor = QColor::fromRgba(0xFF18C8E0);
  QColor textColor = QColor::fromRgba(0xFFF3F5F8);

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a screen stands wherever an element does
};

// The logo mark contained in a 132 x 132 box, centred, with medium filtering.
Element loadingLogo();

struct LoadingLogoProgress {
  double progress = 0;
  QColor color = QColor::fromRgba(0xFF18C8E0);
  double size = 220;
  double strokeWidth = 4;
  Element logo = loadingLogo();

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a ring stands wherever an element does
};

// The ring's state. Exposed so that tests can read the ring's value.
class LoadingLogoProgressState final : public State {
 public:
  void init() override;
  void did_update(const Element& old) override;
  void dispose() override;
  Element build() override;

  // Moves the ring towards `target` (clamped to 0..1), as the invariants above say.
  void glideTo(double target);
  double value() const;
  bool gliding() const;

 private:
  std::unique_ptr<AnimationController> controller_;
};

}  // namespace zorva::ui::widgets
