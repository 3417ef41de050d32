/*
 * Fills a box with a dark radial gradient whose radius is worked out from the box's size, through
 * one painter shared by every element built here.
 */
#include "ui/widgets/slate_fill.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "ui/toolkit/paint/paint_style.h"

namespace zorva::ui::widgets {

double slate_radius(QSizeF size) {
  // Both bottom corners lie at the same distance from the top centre.
  const double half = size.width() / 2;
  const double r = std::sqrt(half * half + size.height() * size.height());
  // An infinite or NaN distance becomes 1; a box 6 wide and 4 high gives sqrt(9 + 16) = 5.
  return std::isfinite(r) ? std::max(r, 1.0) : 1.0;
}

void paint_slate(QPainter& painter, QSizeF size) {
  // Negated so that a NaN side is turned away too.
  if (!(size.width() > 0 && size.height() > 0)) return;
  const QBrush brush = paint::radial_gradient(QPointF(size.width() / 2, 0), slate_radius(size),
                                              {{0, QColor::fromRgba(0xFF181818)}, {1, QColor::fromRgba(0xFF0E0E0E)}});
  painter.fillRect(QRectF(QPointF(), size), brush);
}

Element SlateFill::build() const {
  static const std::shared_ptr<const CustomPainter> painter = std::make_shared<SlateFillPainter>();
  return custom_paint(painter, {}, QSizeF(0, 0));
}

}  // namespace zorva::ui::widgets
