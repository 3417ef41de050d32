// Measuring paths along their length, over a flattened copy: the contours of a path, their
// lengths, points at a distance and the pieces between two distances. QPainterPath's own
// percentAtLength/pointAtPercent walk the curves afresh on every call; painters that draw a trace
// as hundreds of pieces per frame measure once here instead.
//
// Invariants:
// (1) A contour has at least two points; lengths_[i] is the distance along the contour from its
//     first point to points_[i], non-decreasing, and lengths_.back() is its length.
// (2) Curves are flattened within kTolerance device pixels of the true curve (the tolerance in
//     logical units is kTolerance / pixel_ratio), so a piece drawn at that ratio shows no corners.
//
// Values: intentionally copyable, immutable after construction, any thread.
#pragma once

#include <QPainterPath>
#include <QPointF>
#include <memory>
#include <vector>

namespace zorva::ui::paint {

class Contour {
 public:
  Contour(std::vector<QPointF> points, bool closed);

  double length() const { return lengths_.back(); }
  // Whether the contour ends where it began (a closed sub-path).
  bool closed() const { return closed_; }
  const std::vector<QPointF>& points() const { return points_; }

  // The point at `distance` along the contour (clamped to [0, length()]).
  QPointF point_at(double distance) const;
  // The piece between two distances (each clamped to [0, length()]) as a new sub-path beginning
  // with a move, appended to `out`. Nothing is added when end <= start or either is not finite.
  void extract(double start, double end, QPainterPath& out) const;
  QPainterPath extract(double start, double end) const;
  // A piece of `length` beginning at `start` that may run past the end of a closed contour: the
  // part past the end continues from the contour's start as a second sub-path, so the piece shows
  // no gap where the contour closes. On an open contour the piece stops at the end.
  void extract_wrapping(double start, double length, QPainterPath& out) const;

 private:
  // The index i with lengths_[i] <= distance < lengths_[i + 1] (the last segment at the end).
  std::size_t segment_at(double distance) const;
  QPointF lerp_at(std::size_t i, double distance) const;

  std::vector<QPointF> points_;
  std::vector<double> lengths_;
  bool closed_;
};

class PathMetrics {
 public:
  static constexpr double kTolerance = 0.2;

  // REQUIRES nothing: a path with non-finite coordinates, or a ratio that is not positive and
  // finite, measures as no contours.
  explicit PathMetrics(const QPainterPath& path, double pixel_ratio = 1);

  const std::vector<Contour>& contours() const { return contours_; }
  // The first contour's length (0 for an empty path).
  double length() const { return contours_.empty() ? 0 : contours_.front().length(); }
  // The first contour's piece between two distances (empty for an empty path).
  QPainterPath extract(double start, double end) const;

 private:
  std::vector<Contour> contours_;
};

// The metrics of `path` at `pixel_ratio`, from a small cache kept while the same path is measured
// frame after frame (keyed by the path's elements and the ratio). Loop thread only.
std::shared_ptr<const PathMetrics> measure(const QPainterPath& path, double pixel_ratio);
// Measurements made since the process began (tests read differences).
std::uint64_t measure_count();

}  // namespace zorva::ui::paint
