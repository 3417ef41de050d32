// The settings' sliders: the microphone sensitivity (dB) over a live input-level bar, and the
// inverted change-sensitivity slider of the session with a notch at the default it snaps to.
// Each watches one cell and rebuilds alone when it changes: the input level, or the drag cell.
// Loop thread only.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::settings {

inline constexpr double kSensitivityBarHeight = 10;
inline constexpr double kNotchWidth = 2;
inline constexpr double kNotchHeight = 14;

// 20·log10 of the level (nil: 0; clamped to 0.0001…1), clamped to −50…0 dB.
double microphone_level_to_db(const Value& level);
// (dB + 50) / 50: the share of the bar the level's shade covers.
double microphone_level_position(const Value& level);

// :microphone-input-level, :slider (an element): the zones, the level's shade, the slider.
Element sensitivity_range_bar(const Value& props);
// :value (dB; nil: −5), :on-changed [dB], :on-change-end [dB].
Element sensitivity_slider(const Value& props);
// :drag-key (:mood or :location), :label, :value (committed), :enabled?, :on-change-end [s].
// While dragged, the snapped value lives in the drag cell under :drag-key; the release commits once
// and removes the entry.
Element change_sensitivity_slider(const Value& props);
// The notch for a slider `width` wide, centred on the default's position; takes no pointer input.
Element sensitivity_notch(double width);

}  // namespace zorva::ui::features::settings
