// The appearance controls of the Settings tab: the visual-style switch and the frame controls
// (the location style override, fill, outer line, outline colour, six metric sliders and the
// reset button). Pure functions of their props and of the painter's style cell; every control
// starts an appearance operation without waiting for it, and the change comes back through the
// watched UI values. Loop thread only.
//
// Invariants:
// (1) A slider writes only the live UI value while it moves and persists once, on release.
// (2) A stored value outside a slider's range is shown clamped and left as it is until the
//     slider is moved.
#pragma once

#include <string>
#include <vector>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

inline constexpr double kSwatchSize = 28;
inline constexpr double kSwatchRing = 2;

// One frame metric slider: its caption, the props key the controls read, the UI value it
// writes, and its range (moved in whole steps).
struct FrameMetric {
  const char* caption;
  const char* props_key;
  const char* ui_attr;
  double min;
  double max;
};
// The six metrics in display order.
const std::vector<FrameMetric>& frame_metrics();

// The outline choices in display order (:gray :red :green :blue :gold :purple).
const std::vector<Value>& outline_color_order();
// The keyword's name with its first letter in upper case.
std::string outline_color_tooltip(const Value& color);

// The caption style: size 12, weight 600, the fixed secondary text colour.
Value appearance_caption_style();

// "Style" over "Simple" and "Fancy"; the current style's button is primary.
Element visual_style_switch();

// Props: :outer-radius :outer-inner-radius :inner-radius :inset :gap :glass-opacity :fill
// :outer-line? :border-color :override-location-styles?.
Element frame_metrics_controls(const Value& props);

// The value a metric slider shows: nil, false or a non-number (or a non-finite number) read as
// the minimum, then clamped into [min, max].
double frame_metric_shown(const Value& value, double min, double max);
// Caption and whole number over the slider (divisions max - min).
Element frame_metric_slider(const std::string& caption, const Value& value, const Value& on_changed,
                            const Value& on_change_end, double min, double max);
// "Outline" and the six swatches; the one equal to `current` is ringed in white.
Element outline_color_choices(const Value& current, const Value& caption_style);

}  // namespace zorva::ui::features::session_context
