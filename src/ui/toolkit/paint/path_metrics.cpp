/*
 * Flattens a path into polylines and answers questions about distance along them. PathMetrics
 * splits the path at each move and cuts its curves into chords; each Contour stores running
 * lengths beside its points, so a distance is found by binary search and then interpolated.
 * measure() keeps recent results in a shared list ordered by use, so repeated requests for one
 * path skip the flattening.
 */
#include "ui/toolkit/paint/path_metrics.h"

#include <QHash>
#include <algorithm>
#include <cmath>
#include <list>

#include "ui/toolkit/paint/path_builder.h"

namespace zorva::ui::paint {

namespace {

// A cubic's second derivative is bounded by 6 × the larger of its two second differences; a
// chord over a parameter step h strays at most h² × that / 8 from the curve.
int cubic_segments(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double tolerance) {
  // For (0,0), (0,10), (10,10), (10,0) both differences are about 14.14 long, so m is about 84.9.
  // At tolerance 0.2 the root of 84.9 / 1.6 is about 7.3, which gives 8 chords.
  const QPointF d1 = p0 - 2 * p1 + p2, d2 = p1 - 2 * p2 + p3;
  const double m = 6 * std::max(std::hypot(d1.x(), d1.y()), std::hypot(d2.x(), d2.y()));
  const double n = std::ceil(std::sqrt(m / (8 * tolerance)));
  // A straight, evenly spaced cubic gives 0 and still needs one chord. Clamping before the cast
  // also keeps a huge count from overflowing int.
  return static_cast<int>(std::clamp(n, 1.0, 4096.0));
}

QPointF cubic_at(QPointF p0, QPointF p1, QPointF p2, QPointF p3, double t) {
  const double u = 1 - t;
  // At t = 1 the first three terms vanish, so the last chord ends exactly on p3 and a closed curve
  // can be recognised by its end points.
  return u * u * u * p0 + 3 * u * u * t * p1 + 3 * u * t * t * p2 + t * t * t * p3;
}

bool same_point(QPointF a, QPointF b) { return std::abs(a.x() - b.x()) < 1e-9 && std::abs(a.y() - b.y()) < 1e-9; }

}  // namespace

// Expects at least two points: segment_at() subtracts 2 from the unsigned count. The leading 0 in
// lengths_ keeps both vectors the same size.
Contour::Contour(std::vector<QPointF> points, bool closed) : points_(std::move(points)), closed_(closed) {
  lengths_.reserve(points_.size());
  double total = 0;
  lengths_.push_back(0);
  for (std::size_t i = 1; i < points_.size(); ++i) {
    total += std::hypot(points_[i].x() - points_[i - 1].x(), points_[i].y() - points_[i - 1].y());
    lengths_.push_back(total);
  }
}

std::size_t Contour::segment_at(double distance) const {
  // Finds the first length beyond the distance and steps back one. With lengths 0, 3, 3, 7,
  // distance 3 gives index 2, past the empty segment, and distance 7 gives 3, cut to 2 so that i +
  // 1 stays valid.
  auto it = std::upper_bound(lengths_.begin(), lengths_.end(), distance);
  std::size_t i = it == lengths_.begin() ? 0 : static_cast<std::size_t>(it - lengths_.begin()) - 1;
  return std::min(i, points_.size() - 2);
}

QPointF Contour::lerp_at(std::size_t i, double distance) const {
  const double span = lengths_[i + 1] - lengths_[i];
  // Coinciding points make a segment of no length, which would divide by zero.
  if (span <= 0) return points_[i];
  const double t = std::clamp((distance - lengths_[i]) / span, 0.0, 1.0);
  return points_[i] + (points_[i + 1] - points_[i]) * t;
}

QPointF Contour::point_at(double distance) const {
  if (!std::isfinite(distance)) distance = 0;
  distance = std::clamp(distance, 0.0, length());
  return lerp_at(segment_at(distance), distance);
}

void Contour::extract(double start, double end, QPainterPath& out) const {
  if (!std::isfinite(start) || !std::isfinite(end)) return;
  start = std::clamp(start, 0.0, length());
  end = std::clamp(end, 0.0, length());
  if (end <= start) return;
  const std::size_t i0 = segment_at(start), i1 = segment_at(end);
  out.moveTo(lerp_at(i0, start));
  // Adds the vertices strictly after the start's segment begins, up to the one that begins the
  // end's segment. With lengths 0, 3, 7, the piece from 1 to 5 runs from 1 through the vertex at 3
  // to 5; within a single segment the loop adds nothing.
  for (std::size_t i = i0 + 1; i <= i1; ++i) out.lineTo(points_[i]);
  out.lineTo(lerp_at(i1, end));
}

QPainterPath Contour::extract(double start, double end) const {
  QPainterPath out;
  extract(start, end, out);
  return out;
}

void Contour::extract_wrapping(double start, double length, QPainterPath& out) const {
  if (!std::isfinite(start) || !std::isfinite(length) || length <= 0) return;
  const double total = this->length();
  if (total <= 0) return;
  if (!closed_) {
    extract(start, start + length, out);
    return;
  }
  // fmod keeps the sign of its argument, so on a contour of length 10 a start of -2 stays -2 until
  // the total is added, giving 8.
  start = std::fmod(start, total);
  if (start < 0) start += total;
  // At most one full turn, so the piece never overlaps itself.
  length = std::min(length, total);
  // On length 10, start 8 with length 5 gives 8 to 10 here and 0 to 3 below.
  extract(start, std::min(start + length, total), out);
  if (start + length > total) extract(0, start + length - total, out);
}

PathMetrics::PathMetrics(const QPainterPath& path, double pixel_ratio) {
  if (!std::isfinite(pixel_ratio) || pixel_ratio <= 0 || !is_finite(path)) return;
  // Dividing by the ratio tightens the tolerance on dense screens: 0.1 logical units at ratio 2.
  const double tolerance = kTolerance / pixel_ratio;
  std::vector<QPointF> points;
  auto flush = [&] {
    if (points.size() >= 2) {
      // QPainterPath has no close element, so a contour counts as closed when its ends coincide,
      // even if it was never closed explicitly.
      const bool closed = same_point(points.front(), points.back());
      contours_.emplace_back(std::move(points), closed);
    }
    // Discards a lone point, such as a move followed by another move, and leaves the vector empty
    // after its contents were moved out.
    points.clear();
  };
  const int n = path.elementCount();
  for (int i = 0; i < n; ++i) {
    const QPainterPath::Element e = path.elementAt(i);
    switch (e.type) {
      case QPainterPath::MoveToElement:
        flush();
        points.emplace_back(e.x, e.y);
        break;
      case QPainterPath::LineToElement:
        if (points.empty() || !same_point(points.back(), QPointF(e.x, e.y))) points.emplace_back(e.x, e.y);
        break;
      case QPainterPath::CurveToElement: {
        // A cubic takes three consecutive elements and starts from the previous point; without
        // them, measuring stops and only contours already flushed remain.
        if (i + 2 >= n || points.empty()) return;
        const QPointF p0 = points.back(), p1(e.x, e.y);
        const QPointF p2(path.elementAt(i + 1).x, path.elementAt(i + 1).y);
        const QPointF p3(path.elementAt(i + 2).x, path.elementAt(i + 2).y);
        const int segments = cubic_segments(p0, p1, p2, p3, tolerance);
        for (int k = 1; k <= segments; ++k)
          points.push_back(cubic_at(p0, p1, p2, p3, static_cast<double>(k) / segments));
        // Skips the two data elements just read.
        i += 2;
        break;
      }
      case QPainterPath::CurveToDataElement:
        break;
    }
  }
  flush();
}

QPainterPath PathMetrics::extract(double start, double end) const {
  return contours_.empty() ? QPainterPath() : contours_.front().extract(start, end);
}

namespace {

// Holds its own copy of the path, since equal hashes alone do not prove equal paths.
struct CacheEntry {
  std::size_t key;
  QPainterPath path;
  double pixel_ratio;
  std::shared_ptr<const PathMetrics> metrics;
};

constexpr std::size_t kCacheEntries = 64;
std::list<CacheEntry>& cache() {
  static std::list<CacheEntry> entries;  // most recent first
  return entries;
}
std::uint64_t g_measured = 0;

std::size_t path_key(const QPainterPath& path, double pixel_ratio) {
  std::size_t h = qHash(pixel_ratio);
  for (int i = 0; i < path.elementCount(); ++i) {
    const auto e = path.elementAt(i);
    h = qHashMulti(h, static_cast<int>(e.type), e.x, e.y);
  }
  return h;
}

}  // namespace

std::shared_ptr<const PathMetrics> measure(const QPainterPath& path, double pixel_ratio) {
  const std::size_t key = path_key(path, pixel_ratio);
  auto& entries = cache();
  // The hash is compared first, which rejects most entries without walking their elements.
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->key == key && it->pixel_ratio == pixel_ratio && it->path == path) {
      // splice relinks the node at the front without copying it, so the iterator is still valid
      // for the return.
      entries.splice(entries.begin(), entries, it);
      return it->metrics;
    }
  ++g_measured;
  auto metrics = std::make_shared<const PathMetrics>(path, pixel_ratio);
  entries.push_front({key, path, pixel_ratio, metrics});
  // Drops the least recently used entry. Callers still holding its metrics keep them alive through
  // the shared pointer.
  if (entries.size() > kCacheEntries) entries.pop_back();
  return metrics;
}

std::uint64_t measure_count() { return g_measured; }

}  // namespace zorva::ui::paint
