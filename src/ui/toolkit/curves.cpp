/*
 * Eases a progress value, with every built-in curve pinned to 0 and 1 at the ends. The ease
 * presets are CubicCurves that solve their Bézier by bisection on each call, while interval()
 * wraps another curve and named() picks one from a value. No state is kept between calls.
 */
#include "ui/toolkit/curves.h"

#include <algorithm>

#include "ui/toolkit/element.h"

namespace zorva::ui {

using namespace literals;

namespace {
// One coordinate of the curve at s. The end points 0 and 1 are built in, so the first Bernstein
// term drops out.
double bezier(double p1, double p2, double s) {
  const double u = 1 - s;
  return 3 * p1 * u * u * s + 3 * p2 * u * s * s + s * s * s;
}
}  // namespace

double CubicCurve::operator()(double t) const {
  if (t <= 0) return 0;
  if (t >= 1) return 1;
  // x(s) rises monotonically from 0 to 1: bisect for the s whose x is t, to double precision.
  double lo = 0, hi = 1;
  for (int i = 0; i < 60; ++i) {
    const double mid = (lo + hi) / 2;
    (bezier(a_, c_, mid) < t ? lo : hi) = mid;
  }
  return bezier(b_, d_, (lo + hi) / 2);
}

namespace curves {

Curve linear() {
  return [](double t) { return std::clamp(t, 0.0, 1.0); };
}
Curve ease_out() { return CubicCurve(0, 0, 0.58, 1); }
Curve ease_out_cubic() { return CubicCurve(0.215, 0.61, 0.355, 1); }
Curve ease_in_out_cubic() { return CubicCurve(0.42, 0, 0.58, 1); }

Curve interval(double begin, double end, Curve inner) {
  return [begin, end, inner = std::move(inner)](double t) {
    if (t <= begin) return 0.0;
    if (t >= end) return 1.0;
    // For [0.5, 1], t = 0.75 calls inner(0.5). The returns above leave begin < t < end, so the
    // divisor is above zero.
    return inner((t - begin) / (end - begin));
  };
}

Curve named(const Value& v) {
  if (const Curve* c = unbox<Curve>(v)) return *c;
  if (v == "ease-out"_kw) return ease_out();
  if (v == "ease-out-cubic"_kw) return ease_out_cubic();
  if (v == "ease-in-out-cubic"_kw) return ease_in_out_cubic();
  return linear();
}

}  // namespace curves

}  // namespace zorva::ui
