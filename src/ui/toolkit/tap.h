// Taps: the least input the canvas needs before the full input layer — a region that calls its
// :on-tap function value when a press and its release both land on it. Loop thread only.
#pragma once

#include <QPointF>

#include "ui/toolkit/element.h"

namespace zorva::ui {

class Surface;
class RenderNode;

// Calls `on_tap` (a function value; nil does nothing) with no arguments on a tap inside `child`.
Element tap_region(Value on_tap, Element child);

// Follows one pointer from press to release over a surface's hit tests. Intentionally copyable.
class PressTracker {
 public:
  // The innermost tap region under `window_point` becomes the pressed one.
  void press(Surface& surface, QPointF window_point);
  // Taps the pressed region if the release lands on it too. Returns whether it tapped.
  bool release(Surface& surface, QPointF window_point);

 private:
  // Compared, never followed: the node may have left before the release.
  RenderNode* pressed_ = nullptr;
};

}  // namespace zorva::ui
