// The playback bar along the foot of the phone's session screen. Its width splits into five
// bands: the menu button and the two volume rows, a gap, the transport controls and credits, a
// gap, and the mood, location and scene selectors. It sits in the playback frame, floats the web
// prompt above itself while that shows, and reaches beyond its slot by fixed allowances above and
// below. Every length but the prompt's lift follows the phone layout's scale, which is read from
// the screen's size whenever the panel is laid out. Watches, outermost first: the visual style,
// the playback state, the effective paused flag, the transitioning flag, the loading action, the
// frame fill and the frame border colour (only to rebuild the frame), from the panel's first
// showing to its removal. Loop thread only.
//
// mobile_playback_control_panel:
//   :menu-control        function of the scale giving the menu button; absent: a 0-wide
//                        placeholder stands in its place
//   :selection-controls  function of (side width, scale) giving the selector row
//   :playback-visual     {:base-color <0xAARRGGBB>}
//   :authority           reads :can-control? (true, false or nil, each meaning something)
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kMobileEdgeMargin = 12;
inline constexpr double kMobileContentPad = 12;
inline constexpr double kMobileBottomInset = 32;
inline constexpr double kMobileBumpOverflow = 22;
inline constexpr double kMobileCenterMinWidth = 184;
inline constexpr double kMobileCenterFraction = 0.22;
inline constexpr double kMobileGapFraction = 0.01;
inline constexpr double kMobileControlsLift = 8;
inline constexpr double kMobileMenuSpacer = 10;
inline constexpr double kMobileVolumeLabelWidth = 64;
inline constexpr double kMobileSelectorLift = 16;

struct MobileBands {
  double side_width = 0;
  double center_width = 0;
  double gap_width = 0;
  friend bool operator==(const MobileBands&, const MobileBands&) = default;
};

// The centre takes max(184 × scale, 0.22 × W) but at most W; each gap min(0.01 × W, room / 4);
// the sides share the rest. A width of 0 or less (or not finite) gives three zeros.
MobileBands mobile_playback_bands(double width, double scale);

struct MobilePlaybackMetrics {
  MobileBands bands;
  double edge = 0;         // screen edge to the panel's content: 24 × scale
  double content_pad = 0;  // 12 × scale
};
// The bands of a panel spanning a screen `screen_width` wide, and how far its content stands in.
MobilePlaybackMetrics mobile_playback_metrics(double screen_width, double scale);

// The panel's frame and overflow options for these values (exposed for tests):
// the fancy top allowance is 12 × scale, plus 22 × scale when can-control is truthy; 0 simple.
double mobile_panel_top_allowance(bool fancy, const Value& can_control, double scale);

Element mobile_playback_control_panel(const Value& input);

}  // namespace zorva::ui::views::session
