// The drawing of the round listen control: stacked logo pictures for the listening state, a small
// status badge in the top-right corner for the states that need attention, one accessible button
// node that speaks the state, and a tap that toggles listening. Pure functions of plain values:
// the stateful control around it watches the store, builds the listening indicator and passes
// everything in. Loop thread only.
//
// Option map of listen_button (absent keys take the defaults):
//   :ready?          exactly true: the controls can be used; otherwise a spinner, no taps
//   :transitioning?  exactly true: a start or stop of listening runs; all pointer input ignored
//   :indicator       {:state :animated? :label :tooltip}; :state one of :off :starting :active
//                    :recovering :failed :permission-denied, anything else drawn as :off
//   :size            side of the square (200)
//   :on-toggle []    run on a tap while ready and not transitioning
//
// Invariants:
// (1) The idle, error and listening bottom pictures stay in the drawing in every ready state and
//     are switched by opacity alone; each is decoded as soon as the square is laid out, so a
//     state change never shows an empty square. Only the animated top layer enters and leaves.
// (2) Nothing inside the square reaches the accessible tree but its one button node.
#pragma once

#include <string>

#include "app/styles/color.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::composites::general {

inline constexpr app::styles::Color listen_warning_color{0xFFDABD3C};
inline constexpr app::styles::Color listen_error_color{0xFFAC3025};

inline constexpr const char* kListenIdlePicture = "assets/images/AILogoOff_3.png";
inline constexpr const char* kListenErrorPicture = "assets/images/AILogoError.png";
inline constexpr const char* kListenOnBottomPicture = "assets/images/AILogoOn_BottomLayer.png";
inline constexpr const char* kListenOnTopPicture = "assets/images/AILogoOn_TopLayer.gif";

// Indicator state -> badge style {:color 0xAARRGGBB :icon "glyph name"}; states without an
// entry get no badge.
const Value& listen_status_styles();

// The asset paths visible now, as a vector of texts.
Value listen_button_image_assets(const Value& indicator, const Value& transitioning);
// The stacked pictures filling the square, each keyed by its asset path.
Element listen_button_layers(const Value& indicator, const Value& transitioning);
// One picture fitted whole into its box, kept while a replacement loads, decoded as soon as it is
// laid out even while transparent, and left out of the accessible tree.
Element listen_logo_image(std::string path);

// The badge's diameter for a square of `size`: 18% of it, never under 20.
double listen_badge_diameter(double size);
// The round badge of a style from listen_status_styles(); with a non-empty tooltip text it gains
// 12 of touch area on its left and bottom, and a tap shows the text for 8 seconds.
Element listen_status_badge(const Value& style, double size, const Value& tip);
// The indicator's :tooltip when a non-empty text, else its :label when one, else nil.
Value listen_button_status_tooltip(const Value& indicator);
// The accessible label of {:ready? :transitioning? :indicator}.
std::string listen_button_semantic_label(const Value& props);

Element listen_button(const Value& props);

}  // namespace zorva::ui::composites::general
