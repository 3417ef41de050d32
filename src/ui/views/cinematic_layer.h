// Cinematic mode's layer over the session backdrop: in place of the panels, a credits caption at
// the bottom centre and a button at the top right that leaves the mode; switching between the
// normal and the cinematic layer cross-fades over 350 ms. Loop thread only.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr std::chrono::milliseconds kCinematicCrossfade{350};
inline constexpr std::uint32_t kCinematicCloseFill = 0x990B0F16;
inline constexpr double kCinematicCloseInset = 8;
inline constexpr double kCreditsSidePadding = 24;
inline constexpr double kCreditsBottomPadding = 14;

// The normal content while `cinematic` is not truthy; otherwise the close button under
// `cinematic_content` in a stack filling the area. The close button turns cinematic mode off. A
// rebuild that keeps the mode swaps the content without a fade.
Element animated_cinematic_layer(const Value& cinematic, Element normal_content, Element cinematic_content);
// The white close glyph on a dark translucent circle, 8 from the top and right edges, tooltip
// "Exit cinematic mode"; a press calls `action` (a function value of no arguments).
Element cinematic_close_button(const Value& action);
// The artist line of the credits: the image's artist, or "<artist name>".
std::string cinematic_art_line(const Value& playback_state);
// The track line above the art line, both centred on one line each over the image, at the bottom
// centre with 24 at the sides and 14 below.
Element cinematic_credits(const Value& playback_state);

}  // namespace zorva::ui::views::session
