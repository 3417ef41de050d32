// The playback transition loader: wraps the row of three round transport buttons. While a track
// change runs it dims the row to 0.74, stops it from taking taps and runs a fading stroke along
// one loop round the three buttons. Inactive, it shows the row alone and nothing ticks. Loop
// thread only.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>

#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"
#include "ui/widgets/trace_stroke.h"

namespace zorva::ui::widgets {

// The opacity of the row while a transition runs.
inline constexpr double kTransitionRowOpacity = 0.74;

class PlaybackTransitionLoader {
 public:
  Element child{};
  bool active = false;
  QColor color{};
  double centerSize = 0;
  double sideSize = 0;
  double gap = 0;
  double strokeWidth = kTraceStrokeWidth;
  int periodMs = 1800;

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a loader stands wherever an element does
};

// The loop for a painted height `height`: round the outer side of both side circles, crossing
// over between each of them and the middle circle. The circles sit on y = height / 2, their radii
// inset by half the stroke width.
QPainterPath playback_transition_path(double height, double centerSize, double sideSize, double gap,
                                      double stroke_width = kTraceStrokeWidth);

class PlaybackTransitionPainter final : public CustomPainter {
 public:
  PlaybackTransitionPainter(double progress, QColor color, double centerSize, double sideSize, double gap,
                            double strokeWidth = kTraceStrokeWidth)
      : progress(progress),
        color(color),
        centerSize(centerSize),
        sideSize(sideSize),
        gap(gap),
        strokeWidth(strokeWidth) {}
  void paint(QPainter& painter, QSizeF size) const override;
  // Progress, colour and the three sizes; the stroke width is not compared.
  bool should_repaint(const CustomPainter& old) const override;
  bool hit_test(QPointF, QSizeF) const override { return false; }

  double progress;
  QColor color{};
  double centerSize;
  double sideSize;
  double gap;
  double strokeWidth;
};

}  // namespace zorva::ui::widgets
