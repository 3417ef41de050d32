// The mood, location and scene of the session as three captioned tiles beside the desktop
// transport controls; a press on a tile runs its callback (the panel opens the matching context
// tab). Draws from the values and callbacks it is handed and reads no state. Loop thread only.
//
// desktop_playback_context options: :mood, :location (texts or nil), :scene (the scene's shown
// name or nil), :width (the three tiles and the two gaps of 8), :on-mood-press,
// :on-location-press, :on-scene-press (no arguments). Other keys are ignored.
#pragma once

#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kContextTileGap = 8;
inline constexpr double kContextTileHeight = 60;

// (width − 2 × 8) / 3, never below 0; a width that is no number gives 0.
double context_tile_width(const Value& width);
// "No Scene" for nil, an empty text, "No Scene" and "scene/no-scene"; the scene otherwise.
std::string context_scene_text(const Value& scene);
// The value's text, or "—" for nil.
std::string context_value_text(const Value& value);

Element desktop_playback_context(const Value& options);

}  // namespace zorva::ui::views::session
