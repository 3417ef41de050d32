// The base colours of the look: the fixed colours of the simple style, which do not change with
// the visual style (the fancy style changes only what reads the colour tokens of visual_style.h).
// Constants; usable from any thread.
#pragma once

#include "app/styles/color.h"

namespace zorva::app::styles::themes {

inline constexpr Color accent_primary{0xFF18C8E0};
inline constexpr Color accent_soft{0x3322D3EE};
inline constexpr Color bg_primary{0xFF0D1015};
inline constexpr Color bg_surface{0xFF161B24};
inline constexpr Color bg_elevated{0xFF1B2230};
inline constexpr Color border_subtle{0xFF2A3447};
inline constexpr Color border_strong{0xFF3A4863};
inline constexpr Color text_primary{0xFFF3F5F8};
inline constexpr Color text_secondary{0xFFA8B2C6};
inline constexpr Color text_muted{0xFF808CA2};
inline constexpr Color error_color{0xFFEB5757};
inline constexpr Color warning_color{0xFFE7B542};
inline constexpr Color success_color{0xFF13B76A};

}  // namespace zorva::app::styles::themes
