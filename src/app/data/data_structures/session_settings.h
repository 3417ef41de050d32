// Session settings values: the change sensitivity of a session. Pure; any thread.
#pragma once

#include "core/value.h"

namespace zorva::data_structures::session_settings {

inline constexpr double kChangeSensitivityMin = 0.5;
inline constexpr double kChangeSensitivityMax = 0.9;
inline constexpr double kDefaultChangeSensitivity = 0.75;

// True for a number from 0.5 to 0.9, both ends included; false for NaN and other values.
bool is_change_sensitivity(const Value& v);

}  // namespace zorva::data_structures::session_settings
