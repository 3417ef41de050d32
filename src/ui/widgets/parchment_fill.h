// The parchment fill: a procedural texture of light washes, darker blotches, specks, grain and
// shaded edges and corners, laid under a panel's content. It takes the size its parent imposes
// (it prefers none) and depends on that size alone: the generator starts afresh from one seed on
// every paint, so one size always gives one picture. Loop thread only.
#pragma once

#include <QPainter>
#include <QSizeF>

#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::widgets {

// Intentionally copyable and empty: callers use one constant instance.
class ParchmentFill {
 public:
  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a fill stands wherever an element does
};

// How much of each mark a size gets. Counts grow with the shortest side (washes) or the area
// (the rest) between fixed bounds.
struct ParchmentPlan {
  int washes = 0;          // 3..8
  int blotches = 0;        // 5..16
  int specks = 0;          // 12..80
  int grains = 0;          // 600..2800
  double shade_depth = 0;  // at least 28
  friend bool operator==(const ParchmentPlan&, const ParchmentPlan&) = default;
};
ParchmentPlan parchment_plan(QSizeF size);

// Paints the texture over (0, 0, w, h); nothing at all when either side is not positive.
void paint_parchment(QPainter& painter, QSizeF size);

// Textures painted by paint_parchment() since the process began.
std::uint64_t parchment_paints();

// The fill's painter: it holds nothing, so a new one never asks for a repaint. It copies the
// texture of its size and pixel ratio from a cache where the copy lands on whole device pixels.
class ParchmentFillPainter final : public CustomPainter {
 public:
  void paint(QPainter& painter, QSizeF size) const override;
  bool should_repaint(const CustomPainter&) const override { return false; }
};

}  // namespace zorva::ui::widgets
