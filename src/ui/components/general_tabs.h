// Simple tabs: a wrapping row of pill-shaped segmented tabs, one of them marked selected, each
// reporting its index when pressed. Stateless: the caller owns the selection and rebuilds the row
// when it changes. The visual style is read when the row is built. Loop thread only.
//
// Option map (every key optional):
//   :tabs            the labels in order, each shown as its text form (nil and false: empty)
//   :selected-index  the index of the selected tab; one that matches no tab selects none
//   :on-select [i]   called with the pressed tab's index, also for the selected tab; absent, the
//                    tabs take no press
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kTabSpacing = 8;

Element simple_tabs(const Value& options);

}  // namespace zorva::ui::components::general
