// What the visual style gives the toolkit: the theme of the signed-in session screen, read from
// the colour tokens at each call, and the global keys that colour transitions hang on. The style
// cells and the tokens themselves are in app/styles/visual_style.h. Loop thread only.
//
// (1) transition_color_key() gives one global key per key source for the life of the process:
//     entries are added, never removed or replaced.
#pragma once

#include <vector>

#include "app/styles/visual_style.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/theme.h"

namespace zorva::app::styles::visual_style {

// app_theme() with the colours that differ read from the tokens: on-error, surface, on-surface,
// page, canvas, divider and the app bar follow the current style; primary, secondary, on them
// and error stay the base colours. Equal to app_theme() in the simple style.
ui::Theme theme_data();

// glow_shadow() as a decoration's shadows: one in the fancy style, none in any other.
std::vector<ui::Shadow> glow_shadows();

// The global key of a key source (any value that can key a map; equal sources give the identical
// key); nil for nil and false, which add nothing.
Value transition_color_key(const Value& key_source);
// The key sources seen so far with their keys.
const Value& transition_color_keys();

}  // namespace zorva::app::styles::visual_style
