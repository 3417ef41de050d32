// The playback panel at the foot of the desktop session screen: the two volume rows at the left,
// the transport controls in the middle (at the right when compact), the mood, location and scene
// tiles at the right (wide only), in the playback frame, with the web prompt floating above it
// when that shows. The arrangement is worked out from the width the frame offers its content at
// every layout. The volume rows draw in a foreground colour chosen from the brightness of the
// session picture's base colour. Watches, outermost first: the visual style, the session's mood,
// location and scene, the effective paused flag, the transitioning flag, the loading action and
// the frame fill, from the panel's first showing to its removal. Loop thread only.
//
// playback_control_panel: {:playback-visual {:base-color <0xAARRGGBB>} :authority <authority map>
// :compact? <bool>}.
#pragma once

#include "app/styles/color.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kDesktopPlaybackCompactWidth = 760;
inline constexpr double kDesktopTransportControlsWidth = 184;
inline constexpr double kDesktopVolumeControlsMaxWidth = 400;
inline constexpr double kDesktopVolumeControlsMinWidth = 240;
inline constexpr double kPanelSidePadding = 24;
inline constexpr double kPanelGap = 12;
inline constexpr double kPanelTransportLift = 16;
inline constexpr double kPanelContextShare = 0.35;

// WCAG 2 relative luminance: sRGB channels linearised, weighted 0.2126, 0.7152 and 0.0722.
double relative_luminance(app::styles::Color color);
// bg-primary (dark) above a luminance of 0.48, text-primary (light) otherwise.
app::styles::Color panel_foreground_for_luminance(double luminance);
app::styles::Color panel_foreground(const Value& base_color);

// max(240, min(400, W / 2 − 184 / 2 − 12 − 24)).
double desktop_volume_controls_width(double available_width);

struct PanelLayout {
  bool compact;
  double volume_width;
  double context_width;
};
// The arrangement for the content width W: compact when asked or W < 760.
PanelLayout playback_panel_layout(double width, bool compact);
// Whether the frame carries the bump: always while the prompt shows; else never without control,
// and with control only when the screen is not compact.
bool playback_panel_bump(bool prompt_visible, const Value& can_control, const Value& compact);

Element playback_control_panel(const Value& input);

}  // namespace zorva::ui::views::session
