// The round mute button of a playback channel's volume row. It shows the channel's mute state and
// a press toggles muting with its glide; while the channel is transitioning it is drawn subdued
// and ignores presses. Holds no state: the row rebuilds it with each new mute state. Loop thread
// only.
//
// volume_mute_button: :volume-key (:music or :ambience), :mute-state (:unmuted, :muted or
// :transitioning), :foreground-color (0xAARRGGBB: the icon colour, and the border at alpha 163),
// :scale (1.0; also for nil and false).
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kMuteButtonSize = 30;
inline constexpr double kMuteIconSize = 16;
inline constexpr int kMuteForegroundBorderAlpha = 163;

// {:bg :border :icon-color (0xAARRGGBB ints) :icon (a glyph name) :enabled?} of a mute state;
// raises "Unsupported mute button state." with {:mute-state <value>} for any other value.
Value get_mute_button_props(const Value& mute_state);

Element volume_mute_button(const Value& props);

}  // namespace zorva::ui::components::general
