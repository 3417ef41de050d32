// Session settings values: the change sensitivity of a session (how readily proposed mood and
// location changes are offered), its range, rounding and the slider that sets it. Pure; any thread.
#pragma once

#include "core/value.h"

namespace zorva::data_structures::session_settings {

inline constexpr double kChangeSensitivityMin = 0.5;
inline constexpr double kChangeSensitivityMax = 0.9;
inline constexpr double kDefaultChangeSensitivity = 0.75;

// True for a number from 0.5 to 0.9, both ends included; false for NaN and other values.
bool is_change_sensitivity(const Value& v);

// The slider shows the range the other way round; moved to within this distance (in slider
// units) of the default's position, it settles on the default.
inline constexpr double kChangeSensitivitySnapDistance = 0.015;

// x rounded to two decimals, halves away from zero.
double round_hundredths(double x);

// The absolute value of a - b.
double absolute_difference(double a, double b);

// The sensitivity: a number clamped into [0.5, 0.9] and rounded to hundredths; any other value,
// and NaN, gives the default 0.75.
double change_sensitivity(const Value& x);

// Slider position for a sensitivity, and sensitivity for a slider position (the mapping
// 0.5 + 0.9 - x is its own inverse), clamped and rounded as change_sensitivity does.
double change_sensitivity_slider_value(const Value& x);

// The sensitivity for a slider position: the default itself when the position is within the snap
// distance of the default's position (0.65), else the position's sensitivity.
double snap_change_sensitivity(double position);

}  // namespace zorva::data_structures::session_settings
