// The on/off switch and the labeled switch, the settings row with a label in front of a switch
// and a spinner in its place while a setting is applied. Controlled: the position shown is always
// :value; a flip only reports the wanted position, and the switch moves when the caller rebuilds
// it. Loop thread only.
//
// switch_fn: :value (bool), :on-changed [wanted], :enabled? (disabled unless set), :color (the on
// accent, 0xAARRGGBB; frame-primary of the style when not set).
//
// labeled_switch: :label, :value, :on-changed, :enabled? (passed to the switch), :loading? (set: a
// 24 × 24 spinner in frame-primary instead of the switch), :outlined? (set: the label is a white
// outlined label on one line, clipped), :compact? (set: the row is as wide as its content, with 8
// between label and switch), :label-width (a number: the label's box in the compact row).
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kSpinnerSize = 24;
inline constexpr double kCompactSwitchGap = 8;

// The toolkit's switch with the on thumb in the accent C and the on track in C at alpha 128; the
// off and disabled looks are the theme's.
Element switch_fn(const Value& options);

// A row: the label, then the switch or the spinner, centred vertically.
Element labeled_switch(const Value& options);

}  // namespace zorva::ui::components::general
