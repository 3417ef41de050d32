// Box layout geometry in logical pixels: constraints handed down, insets, alignments. Plain values,
// no Qt state; any thread.
//
// Invariants of a normalized Constraints (what layout hands a child):
// (1) 0 <= min_w <= max_w and 0 <= min_h <= max_h; the minimums are finite.
// (2) A maximum may be infinite (unbounded); it is never NaN.
#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>
#include <cmath>
#include <limits>

namespace zorva::ui {

inline constexpr double kInfinity = std::numeric_limits<double>::infinity();

// A size a node may report: finite and not negative.
inline bool is_valid_extent(double v) { return std::isfinite(v) && v >= 0; }

struct Constraints {
  double min_w = 0, max_w = kInfinity, min_h = 0, max_h = kInfinity;

  static Constraints tight(QSizeF s) { return {s.width(), s.width(), s.height(), s.height()}; }
  static Constraints loose(QSizeF s) { return {0, s.width(), 0, s.height()}; }
  static Constraints expand() { return {kInfinity, kInfinity, kInfinity, kInfinity}; }

  bool has_bounded_width() const { return max_w < kInfinity; }
  bool has_bounded_height() const { return max_h < kInfinity; }
  bool is_tight() const { return min_w >= max_w && min_h >= max_h; }

  // The size nearest to `s` that satisfies these constraints.
  QSizeF constrain(QSizeF s) const {
    return {std::clamp(s.width(), min_w, max_w), std::clamp(s.height(), min_h, max_h)};
  }
  QSizeF smallest() const { return {min_w, min_h}; }
  QSizeF biggest() const { return {max_w, max_h}; }
  Constraints loosen() const { return {0, max_w, 0, max_h}; }
  // These constraints kept within `outer`.
  Constraints enforce(const Constraints& outer) const {
    return {std::clamp(min_w, outer.min_w, outer.max_w), std::clamp(max_w, outer.min_w, outer.max_w),
            std::clamp(min_h, outer.min_h, outer.max_h), std::clamp(max_h, outer.min_h, outer.max_h)};
  }
  Constraints deflate(double dw, double dh) const {
    const double min_w2 = std::max(0.0, min_w - dw), min_h2 = std::max(0.0, min_h - dh);
    return {min_w2, std::max(min_w2, max_w - dw), min_h2, std::max(min_h2, max_h - dh)};
  }
  Constraints tighten_width(double w) const {
    return {std::clamp(w, min_w, max_w), std::clamp(w, min_w, max_w), min_h, max_h};
  }
  Constraints tighten_height(double h) const {
    return {min_w, max_w, std::clamp(h, min_h, max_h), std::clamp(h, min_h, max_h)};
  }

  // Repairs what broken input made: NaN becomes 0 (a NaN maximum unbounded), negative values 0,
  // an infinite minimum the maximum (or 0), and a maximum below its minimum the minimum. Returns
  // false when anything was repaired.
  bool normalize() {
    bool ok = true;
    auto fix_min = [&ok](double& v, double max) {
      if (std::isnan(v) || v < 0) {
        v = 0;
        ok = false;
      }
      if (std::isinf(v)) {
        v = std::isfinite(max) ? max : 0;
        ok = false;
      }
    };
    auto fix_max = [&ok](double& v, double min) {
      if (std::isnan(v)) {
        v = kInfinity;
        ok = false;
      }
      if (v < min) {
        v = min;
        ok = false;
      }
    };
    fix_min(min_w, max_w);
    fix_min(min_h, max_h);
    fix_max(max_w, min_w);
    fix_max(max_h, min_h);
    return ok;
  }

  friend bool operator==(const Constraints&, const Constraints&) = default;
};

struct Insets {
  double left = 0, top = 0, right = 0, bottom = 0;
  static Insets all(double v) { return {v, v, v, v}; }
  static Insets symmetric(double horizontal, double vertical) { return {horizontal, vertical, horizontal, vertical}; }
  double horizontal() const { return left + right; }
  double vertical() const { return top + bottom; }
  friend bool operator==(const Insets&, const Insets&) = default;
};

// A point in a box: -1 is the start (left, top), 0 the centre, 1 the end.
struct Alignment {
  double x = 0, y = 0;
  static Alignment center() { return {0, 0}; }
  static Alignment top_left() { return {-1, -1}; }
  static Alignment bottom_right() { return {1, 1}; }
  // Where a box of `inner` size lands inside `outer`.
  QPointF place(QSizeF outer, QSizeF inner) const {
    return {(outer.width() - inner.width()) * (x + 1) / 2, (outer.height() - inner.height()) * (y + 1) / 2};
  }
  friend bool operator==(const Alignment&, const Alignment&) = default;
};

}  // namespace zorva::ui
