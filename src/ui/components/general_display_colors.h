// Member display colours: the conversion of {:hue :saturation :brightness} into a drawable colour,
// the twenty-one colours the display editor offers, the closest of a few choices to a colour, and
// the dots that show them. Pure functions of their arguments; the dots report only through their
// callbacks. Loop thread only (they make Values and elements).
//
// A display colour map holds real numbers: the hue in degrees, saturation and brightness from 0
// to 1. Any key may be missing; each operation says what a missing value counts as. A value that
// is no finite number counts as missing.
#pragma once

#include "app/styles/color.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kColorDotSize = 26;
inline constexpr double kColorDotMargin = 7;  // right and below only
inline constexpr double kDisabledDotOpacity = 0.24;

// An opaque colour. Missing values (and nil) take hue 210, saturation 0.7, brightness 0.9; the hue
// wraps into [0, 360) (negative hues too), saturation and brightness are clamped into [0, 1], and
// each channel is 255 × its component cut towards zero (0.9 gives 229, not 230).
app::styles::Color hsv_to_color(const Value& color);

// The distance of two hues round the colour circle, 0 to 180 degrees. Hues enter unwrapped:
// 10 and 350 are 20 apart, -30 and 330 are 0 apart.
double hue_distance(double a, double b);

// The element of `choices` (a sequence of display colour maps) nearest to `color`: hue distance
// plus the saturation and brightness differences, a missing value counting as 0 on either side.
// On equal distances the later element wins. Returns the element itself; nil when `choices` is
// empty or no sequence.
Value closest_color_choice(const Value& color, const Value& choices);

// Seven columns, left to right, of {:hue <column hue> :choices [three display colour maps]}, all
// numbers doubles. The column hue only finds the column nearest to a colour; it is not offered.
const Value& display_color_columns();

// One dot per entry of :values ({:key <display colour map> :color <0xAARRGGBB>}), top to bottom,
// the column as tall as its dots. A dot is marked when its key equals :selected-key (nil marks
// none), disabled when :unavailable-colors (a set, or any sequence) holds its key, and a tap
// calls :on-select [key]; without :on-select the dots ignore taps.
Element color_choice_column(const Value& options);

// A 26 × 26 circle filled with :color, with 7 of margin on its right and below; a border of 3 in
// text-primary when :selected?, else 1 in border-subtle; at opacity 0.24 as a whole when
// :disabled?. A tap calls :on-press []. A disabled dot has no tap handler at all, so a tap on it
// reaches whatever lies beneath.
Element color_dot(const Value& options);

}  // namespace zorva::ui::components::general
