// The session screens: the desktop session view — the session's backdrop with the listen control
// and its taps, the live transcript at the top and the playback panel at the foot, the tabbed
// context panel at the right, and over them the prompt of proposed changes, the lost-microphone
// prompt and the inactivity banner; in cinematic mode a credits caption and an exit button in
// place of transcript and playback panel — and the phone view (mobile_session_view.h). Each takes the
// current user's authority map; the history view is in session_history_screen.h. Loop thread only.
//
// Invariants:
// (1) Twelve nested watches under the scope :ui.views.session/session; the layers are built only
//     inside the twelfth. Only watches 9 and 10 (by the pair user id, host id) and 11 (by the user
//     id) ever subscribe again.
// (2) Every build of the twelfth applies the user's visual style and location frame before it
//     resolves the session visual; a change those writes cause is drawn in the next frame.
// (3) The view keeps no state of its own: its layers follow the watched values, the pending
//     visual and the size it is given.
#pragma once

#include <optional>

#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/views/session_history_screen.h"

namespace zorva::ui::views::session {

inline constexpr double kCompactFreeWidth = 760;

// The numbers the desktop view is laid out by, for a W × H area, a context panel P wide (0: none)
// and the current visual style.
struct SessionLayout {
  double panel = 0;        // P
  bool separator = false;  // a 1-wide line left of the panel (simple style only)
  double right_inset = 0;  // R: every layer that must stay clear of the panel ends R before the edge
  double free_width = 0;   // F = W − R, at least 0
  bool compact = false;    // F < 760
  double listen_size = 0;  // S
};
SessionLayout session_layout(double width, double height, double panel_width, bool fancy);

// The desktop view; no context panel without `panel_width` (nil, false or ≤ 0 count as none).
Element session(const Value& authority, std::optional<double> panel_width = std::nullopt);
Element mobile_session_view(const Value& authority);

// Subscriptions the view's watch `n` (1–12) has opened in this process.
std::uint64_t session_view_subscriptions(int n);

}  // namespace zorva::ui::views::session
