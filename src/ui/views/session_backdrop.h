// The bottom layer of the session screens: the background colour, the session's picture over the
// whole area and a dark tint over it, with an optional part centred on it. This form takes no
// taps. Loop thread only.
#pragma once

#include <cstdint>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr std::uint32_t kSessionBackdropTint = 0x4D0B0F16;

// Fills the stack that holds it. `visual` is a session visual (session_visuals.h); `child`, when
// given, is centred in the area that ends `right_inset` before the right edge.
Element session_backdrop(Element child, const Value& visual, double right_inset = 0);
// The tint layer.
Element session_backdrop_overlay();

}  // namespace zorva::ui::views::session
