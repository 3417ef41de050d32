// The two buttons of the Session tab that act in two presses: the square delete-or-hide button of
// a session card and the pill that opens and closes the current session. Both are drawn from
// their props alone; the armed flag, the arming counter and the busy flag belong to the tab.
// Loop thread only.
//
// The confirmation countdown is a light bar that drains over the button on the frame clock.
// Invariants:
// (1) A countdown's identity is its element's key ("<key>-<seq>"): a new identity starts a new
//     countdown from full, a rebuild with the same identity lets the running one go on.
// (2) A countdown that runs out calls its timeout exactly once, with no arguments; one removed
//     before its end never calls it.
// (3) A busy button (or a disabled toggle) takes no presses and never lifts.
#pragma once

#include <chrono>
#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

// How long an armed removal waits for the confirming press.
inline constexpr std::chrono::milliseconds kDeleteConfirmWindow{4000};
// How long an armed close waits for the confirming press.
inline constexpr std::chrono::milliseconds kCloseConfirmWindow{3200};
// White at alpha 0x38: the countdown's light.
inline constexpr unsigned kCountdownColor = 0x38FFFFFF;
inline constexpr double kToggleHeight = 44;
inline constexpr double kDeleteButtonSize = 40;

enum class DrainTowards { bottom, left };

// A layer that fills its box with the countdown light, shrinking linearly from the whole box to
// nothing over `window` towards `edge`, then calls `on_timeout` (a function value; nil: nothing).
// Keyed by `identity`.
Element confirm_countdown(std::string identity, std::chrono::milliseconds window, DrainTowards edge, Value on_timeout);

// The tooltip of the delete-or-hide button for its props.
std::string delete_session_tooltip(const Value& props);

// Props: :session-name, :hide?, :armed?, :confirm-seq, :loading?, :on-press [], :on-timeout [].
// A 40 × 40 square; while armed, error-coloured with a countdown keyed
// "delete-session-confirm-<seq>" that drains towards the bottom edge over 4000 ms.
Element delete_session_button(const Value& props);

// A pill `height` high with the props below; the countdown, keyed "<confirm-key>-<seq>" with
// `default_confirm_key` when :confirm-key is absent, drains towards the left over `window`.
Element countdown_pill_button(const Value& props, double height, std::string default_confirm_key,
                              std::chrono::milliseconds window);

// Props: :label, :variant (:danger, :secondary, else primary), :on-press [], :disabled?,
// :loading?, :confirm-countdown?, :confirm-key ("session-confirm" when absent), :confirm-seq,
// :on-confirm-timeout []. A pill 44 high; under the pointer while active it lifts (scale 1.02 and
// a shadow). The countdown, keyed "<confirm-key>-<seq>", drains towards the left over 3200 ms.
Element session_toggle_button(const Value& props);

}  // namespace zorva::ui::features::session_context
