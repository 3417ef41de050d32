/*
 * Lays a running stroke over a child while it is active. The loader boxes its settings as a
 * TraceConfig, and the state answers the lap questions of its LapState base from that config. Each
 * active build puts the current lap progress into a new BorderTracePainter, which derives the
 * outline from the painted size and hands it to paint_trace.
 */
#include "ui/widgets/border_trace_loader.h"

#include <memory>

#include "ui/toolkit/paint/path_builder.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/stateful.h"

namespace zorva::ui::widgets {

using namespace literals;

namespace {

// What the state reads of its element; the child travels as the element's child.
struct TraceConfig {
  bool active;
  QColor color;
  double radius;
  double stroke;
  int period;
  friend bool operator==(const TraceConfig&, const TraceConfig&) = default;
};

const TraceConfig& trace_config_of(const Element& e) {
  // An element without a config reads as inactive, so it shows its child with no trace.
  static const TraceConfig none{false, QColor(), 0, kTraceStrokeWidth, 1200};
  const TraceConfig* c = unbox<TraceConfig>(e.prop("config"_kw));
  return c ? *c : none;
}

class BorderTraceState final : public LapState {
 protected:
  // These two take the element as an argument instead of reading element(), so the base can ask
  // about whichever element it passes in.
  bool active_of(const Element& e) const override { return trace_config_of(e).active; }
  int period_of(const Element& e) const override { return trace_config_of(e).period; }

  Element build() override {
    const TraceConfig& c = trace_config_of(element());
    const Element child = element().children().empty() ? Element() : element().children().front();
    if (!c.active) return child;
    auto painter = std::make_shared<BorderTracePainter>(lap_progress(), c.color, c.radius, c.stroke);
    // The child keeps the constraints it had without the trace, and its shadows are not cut.
    return stack({child, positioned_fill(custom_paint(std::move(painter)))},
                 Value::map({{"fit"_kw, "passthrough"_kw}, {"clip"_kw, false}}));
  }
};
const StateKind<BorderTraceState> kBorderTraceLoader("border-trace-loader");

}  // namespace

Element BorderTraceLoader::build() const {
  return Element(kBorderTraceLoader,
                 Value::map({{"config"_kw, box(TraceConfig{active, color, borderRadius, strokeWidth, periodMs})}}),
                 one_child(child));
}

QPainterPath border_trace_path(QSizeF size, double radius, double stroke_width) {
  // Written as a negated comparison so that a NaN size also ends in an empty path.
  if (!(size.width() > 0 && size.height() > 0)) return {};
  const double half = stroke_width / 2;
  // Insetting by half the stroke keeps the whole stroke inside the box: a 100 x 40 box with a
  // stroke of 2 is traced along a 98 x 38 rectangle at (1, 1).
  const QRectF rect(half, half, size.width() - stroke_width, size.height() - stroke_width);
  if (!(rect.width() > 0 && rect.height() > 0)) return {};
  return paint::PathBuilder().rounded_rect(rect, std::max(radius, 0.0)).path();
}

void BorderTracePainter::paint(QPainter& painter, QSizeF size) const {
  const QPainterPath path = border_trace_path(size, radius, strokeWidth);
  // border_trace_path returns an empty path for a box no larger than the stroke, and then nothing
  // is painted.
  if (path.isEmpty()) return;
  paint_trace(painter, path, progress, 0.4, color, strokeWidth);
}

bool BorderTracePainter::should_repaint(const CustomPainter& old) const {
  const auto& o = static_cast<const BorderTracePainter&>(old);
  return o.progress != progress || o.color != color || o.radius != radius;
}

}  // namespace zorva::ui::widgets
