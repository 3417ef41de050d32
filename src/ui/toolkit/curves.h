// Easing curves: functions from the unit interval onto itself, with f(0) = 0 and f(1) = 1.
// Plain functions; any thread.
#pragma once

#include <functional>

#include "core/value.h"

namespace zorva::ui {

using Curve = std::function<double(double t)>;

// A cubic Bézier from (0, 0) to (1, 1) with control points (a, b) and (c, d), solved for x.
// REQUIRES: 0 <= a, c <= 1 (x is then monotonic).
class CubicCurve {
 public:
  CubicCurve(double a, double b, double c, double d) : a_(a), b_(b), c_(c), d_(d) {}
  double operator()(double t) const;

 private:
  double a_, b_, c_, d_;
};

namespace curves {
Curve linear();
Curve ease_out();           // Bézier 0, 0, 0.58, 1
Curve ease_out_cubic();     // Bézier 0.215, 0.61, 0.355, 1
Curve ease_in_out_cubic();  // Bézier 0.42, 0, 0.58, 1
// 0 before `begin`, 1 after `end`, `inner` stretched over [begin, end] between.
Curve interval(double begin, double end, Curve inner = linear());
// A curve by name: :linear, :ease-out, :ease-out-cubic, :ease-in-out-cubic, or a boxed Curve;
// anything else is linear.
Curve named(const Value& v);
}  // namespace curves

}  // namespace zorva::ui
