/*
 * Picks a button's fill and text colour by comparing its variant with two keywords and falling
 * through to the primary pair.
 */
#include "app/styles/styles.h"

#include "app/styles/themes.h"

namespace zorva::app::styles::styles {

ButtonColors button_colors(const Value& variant) {
  if (variant == "danger"_kw) return {themes::error_color, themes::bg_primary};
  if (variant == "secondary"_kw) return {secondary_button_fill, themes::accent_primary};
  return {themes::accent_primary, themes::bg_primary};
}

}  // namespace zorva::app::styles::styles
