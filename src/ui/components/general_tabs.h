// Two small controls: pill-shaped tabs that wrap onto further runs, and the round icon button of
// the playback panels on the slate fill. Stateless: the caller owns the selection and the playing
// state and rebuilds the control when they change. The visual style is read when a control is
// built. Loop thread only.
#pragma once

#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kTabSpacing = 8;
inline constexpr double kCircleButtonSize = 44;
inline constexpr double kCircleButtonIconSize = 20;
inline constexpr double kCircleButtonBorder = 1.8;

// Option map (every key optional):
//   :tabs            the labels in order, each shown as its text form (nil and false: empty)
//   :selected-index  the index of the selected tab, by value; one that matches no tab (or nil)
//                    selects none
//   :on-select [i]   called with the pressed tab's index, also for the selected tab; absent, the
//                    tabs take no press
// The tabs run left to right, 8 apart, onto a new run directly below when the width runs out.
Element simple_tabs(const Value& options);

// Options: :icon (a glyph name of the icon font, required), :on-press [] (absent: drawn the same,
// takes no press), :size (44), :icon-size (20). A size × size circle on the slate fill with the
// icon centred in the frame colour, and in the fancy style a 1.8 border in it; the colour blends
// into a new frame colour under the transition key text below.
Element playback_circle_button(const Value& options);

// "playback-circle-", the icon's code point in decimal, "-", and the size as it was given (the
// default prints as 44.0): the key source of the button's colour transition.
std::string playback_circle_key_text(const Value& options);

}  // namespace zorva::ui::components::general
