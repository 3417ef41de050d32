// The mobile layout's side sheets and the two round buttons that open them. Stateless: the caller
// holds which sheet is open, builds the overlay only while it is, and changes that state in the
// callbacks it passes in. Callbacks take no arguments and their results are ignored. Loop thread
// only.
//
// Invariants:
// (1) While the overlay is shown nothing beneath it can be touched: the scrim takes every tap,
//     with or without :on-dismiss, and a tap on the sheet (its empty parts too) never reaches it.
// (2) The sheet is 320 wide at every layout scale; the buttons' sizes and offsets scale.
#pragma once

#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr std::uint32_t kScrimColor = 0xAA000000;
inline constexpr double kMobileSheetWidth = 320;
inline constexpr double kMobileSheetPadding = 16;
inline constexpr double kMobileButtonSize = 48;
inline constexpr double kMobileButtonIconSize = 24;
inline constexpr double kMobileSessionButtonOffset = 12;

// Two children for a stack covering the screen, to be appended in this order after everything
// else: the scrim over the whole stack, calling :on-dismiss on a tap; and the sheet, pinned to the
// top, the bottom and the :side edge (:left or :right; neither pins no edge), holding :child in a
// vertical scroll view unless :scroll? is exactly false, its border line on the inner edge.
std::vector<Element> mobile_side_overlay(const Value& options);

// The round session button (a door icon), positioned for a stack 12 × scale from its top and
// right. Options: :open? (the primary colours while its sheet is open, else the secondary ones),
// :on-press [] (absent: drawn, takes no tap), :scale (1.0 unless a number).
Element mobile_session_button(const Value& options);

// The round menu button (three bars), not positioned. The options of mobile_session_button.
Element mobile_menu_button(const Value& options);

}  // namespace zorva::ui::components::general
