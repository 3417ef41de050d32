// Where a screen part stands, kept for work that outlives the build that started it: whether
// the part is still shown, and the pixel ratio its pictures are decoded for. Loop thread only.
// Intentionally copyable; it holds no part of the tree alive.
#pragma once

#include <memory>

#include "ui/toolkit/render_node.h"
#include "ui/toolkit/surface.h"

namespace zorva::ui {

class ScreenContext {
 public:
  ScreenContext() = default;  // a place that is never shown
  explicit ScreenContext(RenderNode& node)
      : presence_(node.presence()), pixel_ratio_(node.surface() ? node.surface()->media().pixel_ratio : 1.0) {}

  bool shown() const { return !presence_.expired(); }
  double pixel_ratio() const { return pixel_ratio_; }

 private:
  std::weak_ptr<const void> presence_;
  double pixel_ratio_ = 1.0;
};

}  // namespace zorva::ui
