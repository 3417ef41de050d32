// A playback channel's volume row: its label, the mute button, the number and the live slider with
// the ghost slider over it. The row watches the channel's mute state, its stored live level, its
// runtime output volume and the visual settings, and hands them down; every change of a volume is
// made by the controls inside it. The thumb and the number show the output volume while the
// channel has one (so they follow a mute or unmute glide), else the stored live level. The
// slider's colour glides to each new frame colour over three seconds, one glide per channel for
// the process. Loop thread only.
//
// mutable_volume_slider: :label, :volume-key (:music or :ambience; another raises "Unsupported
// volume key."), :foreground-color (for the mute button and the value field), :label-width (64),
// :scale (1.0; also for nil and false), :mobile? (the value field's sheet form).
// music_playback_slider / ambience_playback_slider: the row of that channel labelled "Music" /
// "Ambience", the given props merged over that preset.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::composites::general {

inline constexpr double kVolumeRowLabelGap = 8;
inline constexpr double kVolumeRowFontSize = 14;
inline constexpr double kVolumeRowGap = 4;

// The level the row shows: the output volume × 100 when it is a number, else the stored level.
Value volume_row_level(const Value& output_volume, const Value& stored_level);

Element mutable_volume_slider(const Value& props);
Element music_playback_slider(const Value& props = Value::map({}));
Element ambience_playback_slider(const Value& props = Value::map({}));

}  // namespace zorva::ui::composites::general
