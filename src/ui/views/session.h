// The session screen's views (stand-ins until the session screen is built): the desktop layout,
// with the context panel's width or, in the cinematic layout, without one; the mobile view; the
// transcript history (session_history_screen.h). Each takes the current user's authority map. Loop thread only.
#pragma once

#include <optional>

#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/views/session_history_screen.h"

namespace zorva::ui::views::session {

Element session(const Value& authority, std::optional<double> panel_width = std::nullopt);
Element mobile_session_view(const Value& authority);

}  // namespace zorva::ui::views::session
