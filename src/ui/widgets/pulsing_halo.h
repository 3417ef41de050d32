// The pulsing halo: a soft outline that breathes in and out round a child, in the space `spread`
// adds on every side. Every halo reads one process-wide pulse, set every 16 ms from the loop's
// clock, so all halos on screen pulse alike whenever each was made. The pulse's timer runs while
// at least one halo is in a tree: the first halo starts it and the last one to leave stops it.
// A halo repaints only its own painting, and only when the pulse changes. Loop thread only.
#pragma once

#include <QColor>
#include <QPainterPath>
#include <QSizeF>
#include <cstddef>

#include "core/async_clock.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::widgets {

class PulsingHalo {
 public:
  Element child{};
  QColor color{};  // its own opacity is the halo's peak
  double spread = 0;
  bool fullyRounded = false;

  Element build() const;
  operator Element() const { return build(); }  // NOLINT: a halo stands wherever an element does
};

// The pulse for a time on the loop's clock: a phase repeating every 5 s that rises smoothly over
// 2.125 s, holds at 1 for 0.75 s and falls over 2.125 s.
double pulse_at(async::TimePoint time);

// The shared pulse: its value, whether its timer runs and how many halos hear it.
double pulse_progress();
bool pulse_timer_running();
std::size_t pulse_listeners();
// Tests: stops the timer, forgets the listeners' count and puts the value back to 0.
void reset_pulse_for_tests();

// The halo's outline for the padded child's size: the box inset by spread / 2, its corners half
// the inset box's height, cut to 10 unless fully rounded.
QPainterPath halo_path(QSizeF size, double spread, bool fullyRounded);
double halo_radius(QSizeF size, double spread, bool fullyRounded);

class PulsingHaloPainter final : public CustomPainter {
 public:
  PulsingHaloPainter(QColor color, double pulse, double spread, bool fullyRounded)
      : color(color), pulse(pulse), spread(spread), fullyRounded(fullyRounded) {}
  void paint(QPainter& painter, QSizeF size) const override;
  // Colour or pulse; the spread and the rounding are not compared.
  bool should_repaint(const CustomPainter& old) const override;

  QColor color{};
  double pulse;
  double spread;
  bool fullyRounded;
};

}  // namespace zorva::ui::widgets
