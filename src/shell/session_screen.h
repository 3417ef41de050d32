// The frames around the signed-in screens: the session screen, which follows five UI values and
// chooses the history view, the mobile view or one of the two desktop layouts (normal, with the
// context panel, and cinematic, cross-faded into each other), and the scene builder's page; both
// lay the desktop forms out on a surface of at least 960 x 600, scrolled when the page is smaller.
// Loop thread only.
//
// Invariants:
// (1) The session frame's five watches live under the scope :app.main/session-screen-root and
//     end when the frame leaves the screen; each rebuilds only on a change by value.
// (2) The visual style and the frame fill are pushed into the style module before the theme and
//     the page colour are read, so both follow the normalised values.
// (3) Only a change between the normal and the cinematic layout cross-fades.
#pragma once

#include <QSizeF>
#include <chrono>

#include "core/slot.h"
#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/geometry.h"

namespace zorva::shell {

inline constexpr double kMinSurfaceWidth = 960;
inline constexpr double kMinSurfaceHeight = 600;
inline constexpr double kPanelShare = 0.28125;
// Wide enough for the five tab labels at their size.
inline constexpr double kPanelMinWidth = 350;
inline constexpr double kPanelMaxWidth = 360;
inline constexpr std::chrono::milliseconds kLayoutCrossfade{350};

// Whether the platform is a phone or tablet one: never on this desktop build. Tests reach the
// mobile branches by installing true.
Slot<bool>& mobile_platform_slot();
bool is_mobile_layout();

// The desktop surface for an available size: each side raised to its minimum.
QSizeF desktop_surface_size(QSizeF available);
// The context panel's width on a surface `surface_width` wide.
double context_panel_width(double surface_width);

// `child` laid out at exactly w x h, in a vertical scroll view w wide inside a horizontal one.
ui::Element desktop_surface(ui::Element child, double w, double h);
ui::Element desktop_session_layout(const Value& authority, double panel_width);
ui::Element constrained_desktop_session_layout(const Value& authority, const ui::Constraints& c);

ui::Element zorva_session_screen();
ui::Element scene_builder_screen();

}  // namespace zorva::shell
