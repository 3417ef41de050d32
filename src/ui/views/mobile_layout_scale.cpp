/*
 * Turns a screen size into one drawing factor, the smaller of two ratios, so that the reference
 * layout fits both ways.
 */
#include "ui/views/mobile_layout_scale.h"

#include <algorithm>

namespace zorva::ui::views::session {

double mobile_layout_scale(QSizeF screen) {
  return std::min(screen.width() / kMobileReferenceWidth, screen.height() / kMobileReferenceHeight);
}

// The reference screen held upright still gives 1 here, while mobile_layout_scale gives 0.45.
double mobile_listen_button_scale(QSizeF screen) {
  const double short_side = std::min(screen.width(), screen.height());
  const double long_side = std::max(screen.width(), screen.height());
  return std::min(short_side / kMobileReferenceHeight, long_side / kMobileReferenceWidth);
}

}  // namespace zorva::ui::views::session
