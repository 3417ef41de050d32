// The two sliders laid over each other in a playback channel's volume row, both on the 0 … 100
// scale of a volume. The live slider shows the level its caller watches and, while dragged, makes
// each new level the channel's live and ghost level at once (unmuting it) and saves the last one
// for the signed-in user. The ghost slider is a bare translucent thumb at the channel's ghost
// level, the level an unmute returns to; it shows while the channel is not unmuted and lets every
// press through to what lies beneath. Loop thread only.
//
// ghost_slider: :volume-key (:music or :ambience), :mute-state (anything but :unmuted, absence
// included, shows it), :scale (1.0; also for nil and false). It watches the channel's ghost level
// from its first showing; a new subscription only for another volume key.
//
// live_slider: :volume-key, :live-value (50 when absent or false), :scale and :active-color
// (passed on to the themed slider as they are). It watches nothing.
#pragma once

#include <chrono>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kDefaultVolumeLevel = 50;
inline constexpr unsigned kGhostThumbColor = 0xAAFFFFFF;
inline constexpr std::chrono::milliseconds kGhostFade{200};

Element ghost_slider(const Value& props);
Element live_slider(const Value& props);

}  // namespace zorva::ui::components::general
