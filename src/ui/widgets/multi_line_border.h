// One look of the ornamental frame: an outer line along the box's edge with a square step cut
// into each corner, an inner rounded line set in by the gap, an optional bump rising at the middle
// of the top edge, and the glass, slate and parchment fills behind the content, each faded by its
// weight and clipped to the frame's outline. The outlines are pure functions of a size and a
// geometry; the look is rebuilt for every drawing by whoever animates it. Loop thread only.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <QPointF>
#include <QSizeF>
#include <array>

#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/geometry.h"

namespace zorva::ui::widgets {

// The seven numbers that shape the outlines.
struct BorderGeometry {
  double outerRadius = 0;
  double stepRadius = 0;
  double innerRadius = 0;
  double inset = 7;
  double gap = 7;
  double bumpRadius = 0;
  double bumpProtrusion = 0;
  // The y of the frame's top line: the bump's protrusion when there is a bump, else 0.
  double top() const { return bumpRadius > 0 && bumpProtrusion > 0 ? bumpProtrusion : 0; }
  friend bool operator==(const BorderGeometry&, const BorderGeometry&) = default;
};

// The geometry fitted to one size.
struct FrameMetrics {
  double inset = 0;
  double gap = 0;
  double outerRadius = 0;
  double stepRadius = 0;
  double innerRadius = 0;
};

// One corner of the outer outline: the corner, the unit directions into and out of it, and the
// radius of its arc.
struct CornerTurn {
  QPointF point;
  QPointF incoming;
  QPointF outgoing;
  double radius = 0;
};

FrameMetrics frameMetrics(QSizeF size, const BorderGeometry& geometry);
// The outer outline's twelve corners, clockwise from the left end of the top-left step.
std::array<CornerTurn, 12> cornerTurns(QSizeF size, const BorderGeometry& geometry);
QPainterPath outerOutlinePath(QSizeF size, const BorderGeometry& geometry);
QPainterPath innerOutlinePath(QSizeF size, const BorderGeometry& geometry);
// The line width in logical pixels: 1.5 rounded to whole device pixels, 1 to 8 of them.
double borderStrokeWidth(double pixelRatio);

// Paints both lines over the content; takes no pointer hits.
class MultiLineBorderPainter final : public CustomPainter {
 public:
  MultiLineBorderPainter(QColor color, QColor outerLineColor, double strokeWidth, BorderGeometry geometry,
                         bool showOuterLine)
      : color_(color), outerLineColor_(outerLineColor), strokeWidth_(strokeWidth), geometry_(geometry),
        showOuterLine_(showOuterLine) {}
  void paint(QPainter& painter, QSizeF size) const override;
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }

 private:
  QColor color_;
  QColor outerLineColor_;
  double strokeWidth_;
  BorderGeometry geometry_;
  bool showOuterLine_;
};

// The glass fill: what lies behind blurred (sigma 4) under a vertical 0xFF444444 gradient and a
// flat tint of the same grey, all inside the clip outline and faded by the weight. It paints the
// backdrop itself, so it stands outside any layer that would hide what lies behind.
class GlassFillPainter final : public CustomPainter {
 public:
  GlassFillPainter(BorderGeometry geometry, bool outerClip, int glassAlpha, int topAlpha, int bottomAlpha,
                   double weight)
      : geometry_(geometry), outerClip_(outerClip), glassAlpha_(glassAlpha), topAlpha_(topAlpha),
        bottomAlpha_(bottomAlpha), weight_(weight) {}
  void paint(QPainter& painter, QSizeF size) const override;
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }

 private:
  BorderGeometry geometry_;
  bool outerClip_;
  int glassAlpha_, topAlpha_, bottomAlpha_;
  double weight_;
};

// One look of the frame, rebuilt for every drawing.
struct PaintedMultiLineBorder {
  Element child;
  QColor color;           // the inner line
  QColor outerLineColor;  // the outer line, already faded by its opacity
  double outerRadius = 0, stepRadius = 0, innerRadius = 0, inset = 7, gap = 7;
  bool showOuterLine = true;  // also clips the fills to the outer outline instead of the inner one
  double bumpRadius = 0, bumpProtrusion = 0;
  Insets padding;
  int glassAlpha = 46, topAlpha = 48, bottomAlpha = 100;
  double slateWeight = 0, glassWeight = 0, parchmentWeight = 0;

  BorderGeometry geometry() const {
    return {outerRadius, stepRadius, innerRadius, inset, gap, bumpRadius, bumpProtrusion};
  }
  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a look stands wherever an element does
};

}  // namespace zorva::ui::widgets
