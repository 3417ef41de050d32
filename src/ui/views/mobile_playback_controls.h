// The transport part of the phone's playback bar: previous, play or pause and next as round
// buttons above the credits of the current song and artwork. Everything comes from the props map
// the panel hands in; nothing is subscribed and the buttons call only the functions they are
// given. Holds no state. Loop thread only.
//
// Props (all optional; nil and false count as absent):
//   :show-playback-buttons?  only false hides the row; it keeps its place and takes no input
//   :playing?                the centre button shows pause, else play
//   :transitioning?          truthy: the centre button takes no press; exactly true: the loader
//                            runs, dims the row and blocks every button
//   :on-play-toggle :on-prev :on-next   functions of no arguments (absent: not pressable)
//   :scale                   1.0 unless a number; every size but the loader's stroke follows it
//   :current-song-name :current-song-artist :current-image-artist   the credit texts
//   :foreground-color        passed through; the credits do not draw with it
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kMobilePlaySize = 80;
inline constexpr double kMobilePlayIconSize = 40;
inline constexpr double kMobileSideButtonSize = 44;
inline constexpr double kMobileSideIconSize = 22;
inline constexpr double kMobileButtonGap = 8;
inline constexpr double kMobileCreditsGap = 2;
inline constexpr double kMobileSongLineSize = 11;
inline constexpr double kMobileArtLineSize = 10;
inline constexpr double kMobileLoaderStroke = 2.8;
inline constexpr int kMobileLoaderPeriodMs = 1800;

// The button row over a gap of 2 × scale over the credits, a column as small as its content.
// :show-web-playback-prompt? is always worked out here; a caller's value is replaced.
Element mobile_playback_controls(const Value& props);
// The button row inside its transition loader; the centre button carries the web halo while
// :show-web-playback-prompt? is truthy.
Element mobile_playback_buttons(const Value& props);
// The song line (white, 11 × scale, weight 600) above the art line (secondary, 10 × scale).
Element mobile_playback_credits(const Value& props);

}  // namespace zorva::ui::views::session
