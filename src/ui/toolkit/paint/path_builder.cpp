/*
 * Builds QPainterPath outlines from chained calls, converting clockwise radians to Qt's
 * counter-clockwise degrees. Each call that takes numbers passes them through check() before
 * touching the path, and one bad value sets a flag that is never cleared, turning the rest of the
 * chain into no-ops. The free functions at the end test paths for finite coordinates and compare
 * paths and transforms exactly.
 */
#include "ui/toolkit/paint/path_builder.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zorva::ui::paint {

namespace {

// Used with a sign flip: a quarter turn clockwise, π/2, becomes -90 for Qt, which is the bottom of
// the oval on screen in both systems.
constexpr double kDegreesPerRadian = 180.0 / std::numbers::pi;

// QPainterPath measures angles counter-clockwise in degrees (y up); ours run clockwise on screen.
double qt_degrees(double radians) { return -radians * kDegreesPerRadian; }

}  // namespace

// Returns false for a builder already spoiled as well as for a new bad value, so callers need just
// this one test before drawing.
bool PathBuilder::check(std::initializer_list<double> values) {
  if (spoiled_) return false;
  for (double v : values)
    if (!std::isfinite(v)) {
      spoiled_ = true;
      return false;
    }
  return true;
}

PathBuilder& PathBuilder::move_to(QPointF p) {
  if (check({p.x(), p.y()})) path_.moveTo(p);
  return *this;
}

PathBuilder& PathBuilder::line_to(QPointF p) {
  if (check({p.x(), p.y()})) path_.lineTo(p);
  return *this;
}

PathBuilder& PathBuilder::arc(QRectF oval, double start, double sweep, bool force_move) {
  if (!check({oval.x(), oval.y(), oval.width(), oval.height(), start, sweep})) return *this;
  if (oval.width() < 0 || oval.height() < 0) {
    spoiled_ = true;
    return *this;
  }
  // arcTo() joins the current point to the arc's start with a line. On an empty path that line
  // would come from the origin, so the first arc always moves.
  if (force_move || path_.elementCount() == 0) path_.arcMoveTo(oval, qt_degrees(start));
  path_.arcTo(oval, qt_degrees(start), qt_degrees(sweep));
  return *this;
}

PathBuilder& PathBuilder::arc_to(QPointF end, double radius, ArcDirection direction, bool large) {
  if (!check({end.x(), end.y(), radius})) return *this;
  if (radius < 0) {
    spoiled_ = true;
    return *this;
  }
  // An empty path starts at the origin, and the move makes that explicit before anything is drawn.
  const QPointF start = path_.elementCount() == 0 ? QPointF() : path_.currentPosition();
  if (path_.elementCount() == 0) path_.moveTo(start);
  const QPointF chord = end - start;
  const double d = std::hypot(chord.x(), chord.y());
  // With no chord there is no direction to build a centre from, and the division by d below would
  // fail.
  if (d == 0) return *this;
  if (radius == 0) return line_to(end);
  // A circle narrower than the chord cannot reach both ends. For a chord of 10 and radius 3, r
  // becomes 5 and h 0, which gives a half circle around the midpoint.
  const double r = std::max(radius, d / 2);
  // h is the distance from the chord's midpoint to the centre; the max keeps rounding from handing
  // sqrt a negative number.
  const double h = std::sqrt(std::max(0.0, r * r - d * d / 4));
  // The centre lies on the chord's perpendicular bisector; which side follows from the direction
  // and whether the long way round is wanted.
  const QPointF mid = (start + end) / 2;
  const QPointF normal(-chord.y() / d, chord.x() / d);
  const bool cw = direction == ArcDirection::clockwise;
  // From (0, 0) to (10, 0) with radius 13, h is 12 and the normal points down. The short clockwise
  // arc has its centre at (5, 12) and bulges upwards; asking for the large arc or the other
  // direction flips the centre to (5, -12), and asking for both flips it back.
  const QPointF center = mid + normal * (cw != large ? h : -h);
  const double a0 = std::atan2(start.y() - center.y(), start.x() - center.x());
  const double a1 = std::atan2(end.y() - center.y(), end.x() - center.x());
  double sweep = a1 - a0;
  // atan2 jumps at ±π, so the raw difference can have the wrong sign. Going clockwise from 170° to
  // -170° gives -340°, corrected to 20°.
  if (cw && sweep < 0) sweep += 2 * std::numbers::pi;
  if (!cw && sweep > 0) sweep -= 2 * std::numbers::pi;
  path_.arcTo(QRectF(center.x() - r, center.y() - r, 2 * r, 2 * r), qt_degrees(a0), qt_degrees(sweep));
  return *this;
}

PathBuilder& PathBuilder::rounded_rect(QRectF rect, std::array<double, 4> radii) {
  if (!check({rect.x(), rect.y(), rect.width(), rect.height(), radii[0], radii[1], radii[2], radii[3]})) return *this;
  if (rect.width() < 0 || rect.height() < 0 ||
      std::any_of(radii.begin(), radii.end(), [](double r) { return r < 0; })) {
    spoiled_ = true;
    return *this;
  }
  // Half the shorter side ensures that two neighbouring corners never overlap: a 100 × 40 box with
  // radii of 30 gets 20.
  const double cap = std::min(rect.width(), rect.height()) / 2;
  for (double& r : radii) r = std::min(r, cap);
  const double l = rect.left(), t = rect.top(), rr = rect.right(), b = rect.bottom();
  // Starts just after the top-left corner and runs clockwise, drawing that corner last. Distances
  // measured along the outline therefore begin on the top edge.
  path_.moveTo(l + radii[0], t);
  path_.lineTo(rr - radii[1], t);
  // Qt's 90 is the top of the corner's circle and a sweep of -90 runs clockwise to its right side.
  // A zero radius skips the arc and leaves the square corner made by the lines.
  if (radii[1] > 0) path_.arcTo(QRectF(rr - 2 * radii[1], t, 2 * radii[1], 2 * radii[1]), 90, -90);
  path_.lineTo(rr, b - radii[2]);
  if (radii[2] > 0) path_.arcTo(QRectF(rr - 2 * radii[2], b - 2 * radii[2], 2 * radii[2], 2 * radii[2]), 0, -90);
  path_.lineTo(l + radii[3], b);
  if (radii[3] > 0) path_.arcTo(QRectF(l, b - 2 * radii[3], 2 * radii[3], 2 * radii[3]), -90, -90);
  path_.lineTo(l, t + radii[0]);
  if (radii[0] > 0) path_.arcTo(QRectF(l, t, 2 * radii[0], 2 * radii[0]), 180, -90);
  path_.closeSubpath();
  return *this;
}

PathBuilder& PathBuilder::circle(QPointF center, double radius) {
  if (!check({center.x(), center.y(), radius})) return *this;
  if (radius < 0) {
    spoiled_ = true;
    return *this;
  }
  // Starts at the top and runs clockwise, like the rounded rectangle, so both measure alike.
  const QRectF oval(center.x() - radius, center.y() - radius, 2 * radius, 2 * radius);
  path_.arcMoveTo(oval, 90);
  path_.arcTo(oval, 90, -360);
  path_.closeSubpath();
  return *this;
}

PathBuilder& PathBuilder::close() {
  if (!spoiled_) path_.closeSubpath();
  return *this;
}

PathBuilder& PathBuilder::unite(const QPainterPath& other) {
  if (spoiled_) return *this;
  if (!is_finite(other)) {
    spoiled_ = true;
    return *this;
  }
  QPainterPath a = path_;
  // Under Qt's default odd-even rule, overlapping sub-paths of one operand would cancel into
  // holes; the winding rule keeps overlaps of the same direction filled.
  a.setFillRule(Qt::WindingFill);
  QPainterPath b = other;
  b.setFillRule(Qt::WindingFill);
  path_ = a.united(b);
  return *this;
}

bool is_finite(const QPainterPath& path) {
  for (int i = 0; i < path.elementCount(); ++i) {
    // Curve control points are elements too, so they are checked along with the end points.
    const auto e = path.elementAt(i);
    if (!std::isfinite(e.x) || !std::isfinite(e.y)) return false;
  }
  return true;
}

bool same_path(const QPainterPath& a, const QPainterPath& b) {
  if (a.elementCount() != b.elementCount() || a.fillRule() != b.fillRule()) return false;
  for (int i = 0; i < a.elementCount(); ++i) {
    const auto p = a.elementAt(i), q = b.elementAt(i);
    if (p.type != q.type || p.x != q.x || p.y != q.y) return false;
  }
  return true;
}

bool same_transform(const QTransform& a, const QTransform& b) {
  return a.m11() == b.m11() && a.m12() == b.m12() && a.m13() == b.m13() && a.m21() == b.m21() && a.m22() == b.m22() &&
         a.m23() == b.m23() && a.m31() == b.m31() && a.m32() == b.m32() && a.m33() == b.m33();
}

}  // namespace zorva::ui::paint
