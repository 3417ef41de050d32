/*
 * Draws a moving stroke over a row of buttons while a transition is active, and otherwise passes
 * the row through. build() packs the settings into one boxed config, which the state reads back
 * for its lap timing and its tree. While active, each build hands the current lap progress to a
 * new painter, laid over the dimmed row. The painter derives the loop from the same sizes as the
 * row and strokes part of it.
 */
#include "ui/widgets/playback_transition_loader.h"

#include <memory>
#include <numbers>

#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

struct TransitionConfig {
  bool active;
  QColor color;
  double center;
  double side;
  double gap;
  double stroke;
  int period;
  friend bool operator==(const TransitionConfig&, const TransitionConfig&) = default;
};

// The fallback is static because a reference is returned; it is inactive, so an element without a
// config shows just its row.
const TransitionConfig& config_of(const Element& e) {
  static const TransitionConfig none{false, QColor(), 0, 0, 0, kTraceStrokeWidth, 1800};
  const TransitionConfig* c = unbox<TransitionConfig>(e.prop("config"_kw));
  return c ? *c : none;
}

class PlaybackTransitionState final : public LapState {
 protected:
  bool active_of(const Element& e) const override { return config_of(e).active; }
  int period_of(const Element& e) const override { return config_of(e).period; }

  Element build() override {
    const TransitionConfig& c = config_of(element());
    const Element child = element().children().empty() ? Element() : element().children().front();
    // This width must match the sums in playback_transition_path(), or the stroke drifts off the
    // buttons. With sides 40, centre 60 and gap 10 the row is 160 wide and the circles centre on x
    // = 20, 80 and 140.
    Element row = sized_box(c.side * 2 + c.center + 2 * c.gap, c.center, child);
    if (!c.active) return row;
    auto painter =
        std::make_shared<PlaybackTransitionPainter>(lap_progress(), c.color, c.center, c.side, c.gap, c.stroke);
    return stack(
        {gesture_detector(Value::map({{"behavior"_kw, "ignore"_kw}}), opacity(kTransitionRowOpacity, std::move(row))),
         positioned_fill(custom_paint(std::move(painter)))},
        Value::map({{"clip"_kw, false}}));
  }
};
const StateKind<PlaybackTransitionState> kPlaybackTransitionLoader("playback-transition-loader");

}  // namespace

Element PlaybackTransitionLoader::build() const {
  return Element(kPlaybackTransitionLoader,
                 Value::map({{"config"_kw,
                              box(TransitionConfig{active, color, centerSize, sideSize, gap, strokeWidth, periodMs})}}),
                 one_child(child));
}

QPainterPath playback_transition_path(double height, double centerSize, double sideSize, double gap,
                                      double stroke_width) {
  constexpr double kPi = std::numbers::pi;
  // The sine and cosine of 45 degrees: the straight parts meet the circles on their diagonals.
  constexpr double k = 0.7071067811865476;
  const double y = height / 2;
  const double half = stroke_width / 2;
  const QPointF left(sideSize / 2, y);
  const QPointF middle(sideSize + gap + centerSize / 2, y);
  const QPointF right(sideSize + gap + centerSize + gap + sideSize / 2, y);
  const double rs = sideSize / 2 - half;
  const double rm = centerSize / 2 - half;
  // A stroke as wide as a circle leaves no radius to draw; paint() stops on the empty path.
  if (!(rs > 0 && rm > 0)) return {};
  const auto oval = [](QPointF c, double r) { return QRectF(c.x() - r, c.y() - r, 2 * r, 2 * r); };
  // Angles are in radians with y pointing down, so -pi/2 is the top and a positive sweep runs
  // clockwise. The loop leaves the middle circle at its upper right, reaches the right one at its
  // lower left and goes 270 degrees anticlockwise round it, from 3pi/4 to -3pi/4. The left side
  // mirrors this, and each line must end where the next arc starts.
  return paint::PathBuilder()
      .move_to(middle + QPointF(0, -rm))
      .arc(oval(middle, rm), -kPi / 2, kPi / 4)
      .line_to(right + QPointF(-rs * k, rs * k))
      .arc(oval(right, rs), 3 * kPi / 4, -3 * kPi / 2)
      .line_to(middle + QPointF(rm * k, rm * k))
      .arc(oval(middle, rm), kPi / 4, kPi / 2)
      .line_to(left + QPointF(rs * k, -rs * k))
      .arc(oval(left, rs), -kPi / 4, -3 * kPi / 2)
      .line_to(middle + QPointF(-rm * k, -rm * k))
      .arc(oval(middle, rm), -3 * kPi / 4, kPi / 4)
      .close()
      .path();
}

// Only the height of the box enters the path; horizontal positions are counted from the left edge
// using the sizes.
void PlaybackTransitionPainter::paint(QPainter& painter, QSizeF size) const {
  if (!(size.width() > 0 && size.height() > 0)) return;
  const QPainterPath path = playback_transition_path(size.height(), centerSize, sideSize, gap, strokeWidth);
  if (path.isEmpty()) return;
  paint_trace(painter, path, progress, 0.28, color, strokeWidth);
}

bool PlaybackTransitionPainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const PlaybackTransitionPainter&>(old);
  return o.progress != progress || o.color != color || o.centerSize != centerSize || o.sideSize != sideSize ||
         o.gap != gap;
}

}  // namespace zorva::ui::widgets
