/*
 * Builds a complete colour map by filling each missing component with its default before clamping,
 * so a missing value never becomes clamp's 0.
 */
#include "app/data/data_structures/display_color.h"

#include <algorithm>
#include <cmath>

#include "core/error.h"

namespace zorva::data_structures::display_color {

namespace {

Value component(const Value& m, const Value& key, double fallback) {
  Value v = m.get(key);
  return v.truthy() ? v : Value(fallback);
}

}  // namespace

double clamp(const Value& x, double high) {
  if (!x.truthy()) return 0.0;
  if (!x.is_number()) throw_type_error("number", x);
  // The order of arguments matters: std::min returns its first when the comparison fails, so NaN
  // stays NaN here instead of becoming high.
  const double v = std::min(x.as_number(), high);
  return v > 0.0 ? v : 0.0;  // NaN fails the test as well
}

Value normalize(const Value& m) {
  return Value::map({
      {"hue"_kw, clamp(component(m, "hue"_kw, kDefaultHue), 360.0)},
      {"saturation"_kw, clamp(component(m, "saturation"_kw, kDefaultSaturation), 1.0)},
      {"brightness"_kw, clamp(component(m, "brightness"_kw, kDefaultBrightness), 1.0)},
  });
}

}  // namespace zorva::data_structures::display_color
