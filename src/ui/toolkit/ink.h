// Press areas with ink: a region over its child that takes taps and shows the pointer's hover
// tint, a highlight while pressed and a splash that spreads from the press point over the whole
// shape, then fades after the release. The ink is painted over the child, clipped to the area's
// shape. Without :on-tap the area is inert: no tap, no hover, no ink. Loop thread only.
//
// Properties: :on-tap [], :radius (a number or [tl tr br bl]; 999 makes a pill), :shape :circle,
// :hover-color, :highlight-color, :splash-color (the theme's ink otherwise); :selected (its focus
// group is entered here, keys.h).
#pragma once

#include "ui/toolkit/element.h"

namespace zorva::ui {

Element ink_well(Value props, Element child);

}  // namespace zorva::ui
