/*
 * Turns arbitrary values into sensitivities and maps them to and from a mirrored slider, with
 * change_sensitivity as the shared step that bounds and rounds both directions.
 */
#include "app/data/data_structures/session_settings.h"

#include <algorithm>
#include <cmath>

namespace zorva::data_structures::session_settings {

bool is_change_sensitivity(const Value& v) {
  if (!v.is_number()) return false;
  const double x = v.as_number();
  return x >= kChangeSensitivityMin && x <= kChangeSensitivityMax;  // NaN fails both
}

double round_hundredths(double x) { return std::round(x * 100.0) / 100.0; }

double absolute_difference(double a, double b) { return std::fabs(a - b); }

double change_sensitivity(const Value& x) {
  // NaN is no sensitivity: it would slip past both bounds and round to 0.
  if (!x.is_number() || std::isnan(x.as_number())) return kDefaultChangeSensitivity;
  // Both bounds are whole hundredths, so rounding after the clamp cannot leave the range.
  return round_hundredths(std::clamp(x.as_number(), kChangeSensitivityMin, kChangeSensitivityMax));
}

double change_sensitivity_slider_value(const Value& x) {
  // For 0.8 this gives 1.4 - 0.8 = 0.6; the outer call rounds away floating-point residue.
  return change_sensitivity(kChangeSensitivityMin + kChangeSensitivityMax - change_sensitivity(x));
}

double snap_change_sensitivity(double position) {
  const double d = absolute_difference(position, change_sensitivity_slider_value(kDefaultChangeSensitivity));
  // Position 0.66 is 0.01 from 0.65 and gives 0.75; 0.68 is too far and gives 0.72.
  if (d <= kChangeSensitivitySnapDistance) return kDefaultChangeSensitivity;
  return change_sensitivity_slider_value(position);
}

}  // namespace zorva::data_structures::session_settings
