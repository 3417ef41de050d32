// The colour a member is shown in: hue, saturation and brightness, completed with defaults and
// clamped into range. Pure; loop thread (they make Values).
#pragma once

#include "core/value.h"

namespace zorva::data_structures::display_color {

inline constexpr double kDefaultHue = 210.0;
inline constexpr double kDefaultSaturation = 0.7;
inline constexpr double kDefaultBrightness = 0.9;

// x as a double within [0, high]: nil or false count as 0; a negative value (and NaN, which has
// no place in a colour) gives 0.0. Throws TypeError for any other value that is not a number.
double clamp(const Value& x, double high);

// {:hue <0..360> :saturation <0..1> :brightness <0..1>} as doubles from a map whose components
// may be missing (nil or false take the defaults; 0 is a value). Throws TypeError for a
// component that is neither a number nor nil nor false.
Value normalize(const Value& m);

}  // namespace zorva::data_structures::display_color
