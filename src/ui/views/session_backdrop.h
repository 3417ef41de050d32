// The bottom layer of the session screens: the background colour, the session's picture over the
// whole area and a dark tint over it, with an optional part centred on it and optional taps: a
// double tap runs its action at once, a single tap (reported only once a second one is ruled out)
// runs its action 350 ms later, and single taps right after a double tap are ignored.
// Loop thread only.
//
// Invariants:
// (1) The suppression cell is written only by the double-tap handler and read only when a single
//     tap is reported; it holds the loop's monotonic time, so a change of the wall clock never
//     swallows a tap.
// (2) A single tap accepted once runs its action when its timer fires, whatever happens between.
// (3) Without a double-tap action there is no tap layer: a single-tap action alone never runs.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr std::uint32_t kSessionBackdropTint = 0x4D0B0F16;
// Both the delay of a single tap's action and how long single taps are ignored after a double tap.
inline constexpr std::chrono::milliseconds kBackgroundTapDelay{350};

// Fills the stack that holds it. `visual` is a session visual (session_visuals.h); `child`, when
// given, is centred in the area that ends `right_inset` before the right edge (nil, false or a
// negative inset count as 0). The actions are function values of no arguments, or nil.
Element session_backdrop(Element child = {}, const Value& visual = Value(), const Value& on_double_tap = Value(),
                         const Value& on_single_tap = Value(), const Value& right_inset = Value());
// The tint layer.
Element session_backdrop_overlay();

// Runs `action` (a function value, or nil) 350 ms from now on a kit timer and gives that run's
// completion; gives nothing, and runs nothing, while single taps are suppressed.
std::optional<async::Future<void>> schedule_background_tap(Value action);
// What a double tap does: suppresses single taps for 350 ms from now, then runs `action`.
void handle_background_double_tap(const Value& action);

// Until when single taps are ignored, on the loop's monotonic clock; nothing before the first double
// tap. Process-wide.
std::optional<async::TimePoint>& background_tap_suppressed_until();

}  // namespace zorva::ui::views::session
