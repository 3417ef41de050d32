// What the busy loaders and the travelling band share: a segment drawn along a closed outline as
// many short pieces, each in the colour with an opacity of its own (replacing the colour's), and
// the lap clock of a loader whose frame ticker runs only while it is active. Loop thread only.
#pragma once

#include <QColor>
#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <vector>

#include "core/async_clock.h"
#include "ui/toolkit/paint/path_metrics.h"
#include "ui/toolkit/stateful.h"
#include "ui/toolkit/ticker.h"

namespace zorva::ui::widgets {

inline constexpr double kTraceStrokeWidth = 2.8;

// The fraction of a lap of `period_ms` that `elapsed` reaches: (e mod P) / P with e the whole
// milliseconds elapsed. 0 for a period that is not positive.
double lap_progress(async::Duration elapsed, int period_ms);

// One piece of a segment: the part of `contour` from distance a to b, where both may lie past its
// length. a' = a mod L and b' = b mod L; when a' >= b' the piece wraps past the start and is the
// two sub-paths [a', L] and [0, b'], otherwise the one sub-path [a', b']. Appended to `out`.
void add_wrapped_piece(const paint::Contour& contour, double a, double b, QPainterPath& out);

struct TracePiece {
  QPainterPath path;
  double opacity = 0;
};

// The pieces of the fading trace segment along `contour`: from S = frac(progress) × L, q × L
// long, in 2-unit pieces that are faint (0.08) at both ends and opaque in the middle.
std::vector<TracePiece> trace_pieces(const paint::Contour& contour, double progress, double q);

// Strokes the trace along the first contour of `path` (measured at the painter's pixel ratio):
// round caps and joins, `stroke_width` wide. Nothing when the path has no contour of length.
void paint_trace(QPainter& painter, const QPainterPath& path, double progress, double q, QColor color,
                 double stroke_width);

// Strokes each piece in `color` with its own opacity.
void stroke_pieces(QPainter& painter, const std::vector<TracePiece>& pieces, QColor color, double width);

// The measured first contour of `path` at the painter's pixel ratio, or nullptr when it has none
// or its length is zero. `keep` holds the measurement alive.
const paint::Contour* first_contour(QPainter& painter, const QPainterPath& path,
                                    std::shared_ptr<const paint::PathMetrics>& keep);

// The state of a loader: a frame ticker that runs while the loader is active and sets the lap
// progress; turning inactive stops it and puts the lap back to 0, so a restart begins at the start.
class LapState : public State {
 public:
  double lap_progress() const { return lap_; }
  bool ticking() const { return ticker_ && ticker_->is_active(); }

 protected:
  virtual bool active_of(const Element& e) const = 0;
  virtual int period_of(const Element& e) const = 0;

  void init() override;
  void did_update(const Element& old) override;
  void dispose() override { ticker_.reset(); }

 private:
  std::unique_ptr<Ticker> ticker_;
  double lap_ = 0;
};

}  // namespace zorva::ui::widgets
