// The selection list dropdown button: a compact pill that shows the current choice of a list and
// reports presses; the caller owns the list and its open state, shown only in the colours.
// Loop thread only.
//
// Options: :label (text), :open? (set: the primary colours, else the secondary), :enabled? (only
// exactly false disables), :on-press [], :width (120), :height (none: as the content), :font-size
// (12), :scale (1.0; multiplies the inner spacing of 12 × 8 only).
#pragma once

#include <cstdint>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr std::uint32_t kDropdownDisabledFill = 0x661B2230;

// A disabled button keeps its label colour and takes its fill from kDropdownDisabledFill; it
// shows no press feedback. The fancy style adds an outline of 1.4 in accent-primary.
Element selection_list_dropdown_button(const Value& options);

}  // namespace zorva::ui::components::general
