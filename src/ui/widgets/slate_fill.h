// The slate fill: a dark radial gradient from the top centre, laid under a panel's content. It
// takes the size its parent imposes (it prefers none) and depends on that size alone: no fields,
// no state, no animation. Loop thread only.
#pragma once

#include <QPainter>
#include <QSizeF>

#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::widgets {

// Intentionally copyable and empty: callers use one constant instance.
class SlateFill {
 public:
  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a fill stands wherever an element does
};

// The gradient's radius for a painted size: the distance from the top centre to a bottom
// corner, at least 1.
double slate_radius(QSizeF size);

// Paints the fill over (0, 0, w, h); nothing when either side is not positive.
void paint_slate(QPainter& painter, QSizeF size);

// The fill's painter: it holds nothing, so a new one never asks for a repaint, and its picture
// is cached.
class SlateFillPainter final : public CustomPainter {
 public:
  void paint(QPainter& painter, QSizeF size) const override { paint_slate(painter, size); }
  bool should_repaint(const CustomPainter&) const override { return false; }
  // One picture per size, which the cache adds to the key; it fills the box and no more.
  std::optional<PictureKey> picture_key() const override { return PictureKey{}; }
};

}  // namespace zorva::ui::widgets
