// How big the phone layout draws: its lengths are sized against a fixed reference screen, a 20:9
// landscape screen of 6400/7 × 2880/7 logical pixels, from the size of the screen itself (the
// window as the platform reports it), never from the space a parent offers. Pure.
#pragma once

#include <QSizeF>

namespace zorva::ui::views::session {

inline constexpr double kMobileReferenceWidth = 6400.0 / 7;   // 914.2857142857143
inline constexpr double kMobileReferenceHeight = 2880.0 / 7;  // 411.42857142857144

// min(W / reference width, H / reference height).
double mobile_layout_scale(QSizeF screen);
// min(short side / reference height, long side / reference width): the same turned either way.
double mobile_listen_button_scale(QSizeF screen);

}  // namespace zorva::ui::views::session
