// The border trace: a bright, fading stroke that runs round the rounded border of a control while
// it is busy, one lap per period, without replacing the control. Inactive, it shows the child
// alone and nothing ticks. Loop thread only.
//
//   widgets::BorderTraceLoader{.child = button, .active = loading, .color = c, .borderRadius = 999}
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>

#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"
#include "ui/widgets/trace_stroke.h"

namespace zorva::ui::widgets {

class BorderTraceLoader {
 public:
  Element child{};
  bool active = false;
  QColor color{};
  double borderRadius = 0;
  double strokeWidth = kTraceStrokeWidth;
  int periodMs = 1200;

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a loader stands wherever an element does
};

// The traced outline for a painted size: the box inset by half the stroke width, its corners
// rounded by `radius` (cut to half the shorter side). Empty when nothing is left to trace.
QPainterPath border_trace_path(QSizeF size, double radius, double stroke_width = kTraceStrokeWidth);

class BorderTracePainter final : public CustomPainter {
 public:
  BorderTracePainter(double progress, QColor color, double radius, double strokeWidth = kTraceStrokeWidth)
      : progress(progress), color(color), radius(radius), strokeWidth(strokeWidth) {}
  void paint(QPainter& painter, QSizeF size) const override;
  // Progress, colour or radius; the stroke width is not compared.
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }

  double progress;
  QColor color{};
  double radius;
  double strokeWidth;
};

}  // namespace zorva::ui::widgets
