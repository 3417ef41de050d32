// The pill button, the general push button of the screens, and the primary button fixed to its
// primary variant. Stateless: the caller owns every flag and rebuilds the button when one
// changes; a press only reports. The visual style is read when the button is built. Loop thread
// only.
//
// Option map of pill_button (every key optional; a flag is set when present and neither nil nor
// false):
//   :label              any value, shown as its text (nil and false show nothing)
//   :on-press []        called on a press while the button is active
//   :disabled?          set: inactive
//   :loading?           set: inactive; exactly true also runs the edge trace
//   :variant            :primary, :secondary or :danger (anything else: primary colours, but
//                       neither primary nor secondary for the frame and outline rules)
//   :compact?           exactly true: the compact size
//   :framed?            when present, framed exactly when true; when absent, framed in the fancy
//                       style unless primary or :bg is present (even with nil)
//   :trailing-on-press  set: a close mark follows the label and a press on it calls this
//   :bg, :fg            the fill and the label colour (0xAARRGGBB) instead of the variant's
//   :elide?             exactly true: a label too wide for the room is cut with "…" at its own
//                       size instead of scaled down (names of any length)
//
// Invariants:
// (1) An inactive button (disabled or loading) takes no press, neither on its surface nor on its
//     close mark, and is drawn at opacity 0.58; the edge trace around it is not dimmed.
// (2) A press on the close mark calls :trailing-on-press alone, never :on-press.
// (3) The label stays on one line: too wide for the room, it is scaled down (or cut, with
//     :elide?), never up.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kInactiveOpacity = 0.58;

Element pill_button(const Value& options);

// pill_button of :label, :loading?, :disabled? and :on-press with :variant :primary; every other
// key is dropped.
Element primary_button(const Value& options);

}  // namespace zorva::ui::components::general
