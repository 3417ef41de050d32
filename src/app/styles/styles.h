// The fixed colours of the shared controls that need no toolkit types: the secondary button's
// fill and the colours of each button variant. The text styles, radii and decorations built from
// them live with the toolkit (ui/styles/styles.h). Loop thread (button_colors reads a Value).
#pragma once

#include "app/styles/color.h"
#include "core/value.h"

namespace zorva::app::styles::styles {

inline constexpr Color secondary_button_fill{0xFF222222};

struct ButtonColors {
  Color bg;
  Color fg;
  friend constexpr bool operator==(const ButtonColors&, const ButtonColors&) = default;
};

// The fill and the text colour of a button variant: :danger, :secondary, or anything else (nil,
// texts and namespaced keywords included) for the primary button. Fixed colours: they do not
// follow the visual style.
ButtonColors button_colors(const Value& variant);

}  // namespace zorva::app::styles::styles
