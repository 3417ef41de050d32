// The travelling band: a soft band of light that runs round a whole view, 30 units in from its
// edges, one lap every 5 seconds, for as long as the overlay is shown. It takes all the space it
// is allowed and never takes pointer input; callers lay it over the view in a stack. Loop thread
// only.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <vector>

#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"
#include "ui/widgets/trace_stroke.h"

namespace zorva::ui::widgets {

class PromptedChangesBorderOverlay {
 public:
  QColor color{};

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: an overlay stands wherever an element does
};

// The band's outline: the rectangle inset by 30 on every side (turned inside out on a view under
// 60 units, and still drawn along).
QPainterPath band_path(QSizeF size);

// The band's one-unit pieces along `contour` from frac(progress) × L: 700 units whatever the
// length (wrapping round and overlapping itself on a short outline), rising over the first 40 %,
// holding at 0.17 and falling over the last 40 %. The first piece (opacity 0) is left out.
std::vector<TracePiece> band_pieces(const paint::Contour& contour, double progress);

class AnimatedBorderPainter final : public CustomPainter {
 public:
  AnimatedBorderPainter(double progress, QColor color) : progress(progress), color(color) {}
  void paint(QPainter& painter, QSizeF size) const override;
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }

  double progress;
  QColor color{};
};

}  // namespace zorva::ui::widgets
