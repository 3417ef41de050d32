// The themed slider shared by the volume rows and the settings, and the row that puts a fixed-width
// label in front of a control. Controlled: the slider always shows :value and only reports where
// the user moves it; it moves when its caller rebuilds it with the new value. Loop thread only.
//
// slider: :value, :min-value, :max-value (numbers), :divisions (the thumb snaps to that many equal
// steps), :enabled? (unless set no handler is installed and the slider is inert and drawn
// disabled), :active-color (0xAARRGGBB; frame-primary of the style when the slider is built),
// :scale (1.0; also for nil and false), :on-change-start [v], :on-changed [v], :on-change-end [v].
// It reacts only when enabled and given :on-changed. A value outside the range is drawn at the
// nearer end.
//
// labeled_slider: :label (shown through display_label), :child (fills the rest of the row),
// :label-width (64; also for nil and false), :label-gap (0), :font-size (14).
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/theme.h"

namespace zorva::ui::components::general {

inline constexpr double kSliderTrackHeight = 4;
inline constexpr double kSliderThumbRadius = 10;
inline constexpr double kSliderHaloRadius = 24;
inline constexpr int kSliderInactiveAlpha = 85;
inline constexpr int kSliderHaloAlpha = 64;
inline constexpr double kLabelWidth = 64;
inline constexpr double kLabelFontSize = 14;

// The slider look for an active colour and a scale, over the base slider theme.
SliderTheme themed_slider_look(QColor active, double scale);

Element slider(const Value& props);

// A row: the label box, the gap, then the child taking the rest, centred vertically.
Element labeled_slider(const Value& props);

}  // namespace zorva::ui::components::general
