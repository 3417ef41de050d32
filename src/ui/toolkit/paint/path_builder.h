// Building outlines over QPainterPath: moves, lines, arcs by start angle and sweep, arcs to a
// point with a radius and a direction, rounded rectangles, circles and unions. Angles are in
// radians, measured clockwise from the positive x axis (screen coordinates, y down).
//
// A builder that is handed a non-finite number, a negative radius or size is spoiled: every
// later call is ignored and path() is empty, so a bad value draws nothing instead of a stray
// shape. Intentionally copyable; any thread (no shared state).
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QTransform>
#include <array>

namespace zorva::ui::paint {

enum class ArcDirection { clockwise, counter_clockwise };

class PathBuilder {
 public:
  PathBuilder& move_to(QPointF p);
  PathBuilder& line_to(QPointF p);
  // The arc of the ellipse inscribed in `oval` from `start` through `sweep` (negative sweeps run
  // counter-clockwise). Starts a new sub-path at the arc's start when `force_move`, else draws a
  // line to it from the current point.
  PathBuilder& arc(QRectF oval, double start, double sweep, bool force_move = false);
  // A circular arc from the current point to `end` of `radius` (raised to half the chord when too
  // small), the shorter of the two such arcs unless `large`.
  PathBuilder& arc_to(QPointF end, double radius, ArcDirection direction, bool large = false);
  // A rounded rectangle; radii top-left, top-right, bottom-right, bottom-left. A radius above
  // half the shorter side is cut to it, so 999 makes a pill.
  PathBuilder& rounded_rect(QRectF rect, std::array<double, 4> radii);
  PathBuilder& rounded_rect(QRectF rect, double radius) { return rounded_rect(rect, {radius, radius, radius, radius}); }
  PathBuilder& rect(QRectF rect) { return rounded_rect(rect, 0); }
  PathBuilder& circle(QPointF center, double radius);
  PathBuilder& close();
  // Adds the union of what was built so far and `other` (both filled with the winding rule).
  PathBuilder& unite(const QPainterPath& other);

  bool spoiled() const { return spoiled_; }
  // The outline built; empty once spoiled.
  QPainterPath path() const { return spoiled_ ? QPainterPath() : path_; }

 private:
  bool check(std::initializer_list<double> values);
  QPainterPath path_;
  bool spoiled_ = false;
};

// Whether every coordinate of `path` is finite.
bool is_finite(const QPainterPath& path);

// Whether two paths have the same elements and fill rule, coordinate for coordinate (QPainterPath's
// own == is fuzzy, and a picture cut by one path must not be reused for a nearby one).
bool same_path(const QPainterPath& a, const QPainterPath& b);
// Whether two transforms are the same, entry for entry.
bool same_transform(const QTransform& a, const QTransform& b);

}  // namespace zorva::ui::paint
