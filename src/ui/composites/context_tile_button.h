// The picture-less tile with which a scene is chosen: a dark rounded tile with the scene's name
// in up to three centred lines, outlined when chosen, faded while it cannot be pressed, and
// traced by a running stroke while the choice is applied. Fills the space its parent gives it.
// Stateless; the text colours follow the visual style's tokens, read at each build. Loop thread
// only.
//
// Option map (every key optional): :label (text; nil shows nothing), :on-press [], :disabled?
// (truthy: inactive), :loading? (truthy: inactive; exactly true also runs the loading mark),
// :selected? (truthy: chosen).
//
// Invariants:
// (1) An inactive tile takes no tap and shows no ink; fill, border and text are drawn at 0.58,
//     the loading mark over them is not faded.
#pragma once

#include "app/styles/color.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::composites::general {

inline constexpr app::styles::Color scene_tile_fill{0xFF2E2E2E};
inline constexpr app::styles::Color scene_tile_outline{0xFF9A9A9A};

Element context_tile_button(const Value& props);

}  // namespace zorva::ui::composites::general
