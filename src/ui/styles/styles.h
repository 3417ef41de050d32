// The shared look of the controls in toolkit terms: text styles, corner radii, paddings, box
// decorations, the slider theme, the input border and the outlined text drawn over pictures.
// Loop thread only.
//
// A text style is a style map of the text element ({:color 0xAARRGGBB :size :weight :shadows}):
// it sets only the entries it holds, and the text around it (the theme's body text) gives the
// rest. The styles without arguments are made once; the ones that read the colour tokens
// (segmented_tab_text, segmented_tab_decoration, top_nav_item_decoration) are made at each call.
#pragma once

#include "app/styles/color.h"
#include "app/styles/styles.h"
#include "core/value.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/geometry.h"
#include "ui/toolkit/theme.h"

namespace zorva::app::styles::styles {

// Fixed colours (the base colours; they do not follow the visual style).
const Value& input_text();
const Value& input_hint_text();
const Value& input_label_text();
const Value& control_label_text();
const Value& shell_title_text();       // 22, weight 700
const Value& shell_subtitle_text();    // 13
const Value& section_title_text();     // 16, weight 600
const Value& section_subtitle_text();  // 12

// Weight 600 in `color`.
Value button_text(Color color);
// 12, weight 600, in the token text-primary when selected, text-secondary otherwise.
Value segmented_tab_text(bool selected);

inline constexpr double radius_medium = 12;
inline constexpr double radius_large = 16;
// Not half a height: any control shorter than 1998 comes out fully rounded.
inline constexpr double radius_pill = 999;

inline constexpr ui::Insets pad_pill_button{16, 12, 16, 12};
inline constexpr ui::Insets pad_segmented_tab{14, 8, 14, 8};

// Four sharp black copies at (-1,-1), (1,-1), (-1,1), (1,1): a one-unit outline round glyphs.
// A vector of {:color :offset [x y] :blur 0} maps, as a style map's :shadows.
const Value& black_outline_shadows();

// bg-surface with a 1-unit border-subtle border and radius-large corners.
const ui::Decoration& section_card_decoration();
// Pill corners and a 1-unit border. Unselected: bg-elevated on border-subtle; selected:
// accent-soft (fancy) or frame-soft (otherwise) on control-accent. Tokens read at each call.
ui::Decoration segmented_tab_decoration(bool selected);
// No fill; only a 2-unit bottom line, frame-primary when selected and transparent otherwise, so
// both keep one height.
ui::Decoration top_nav_item_decoration(bool selected);

// The toolkit's slider theme with the accent's track and thumb, a border-subtle inactive track,
// an accent-soft pressed halo and no inset round the track.
const ui::SliderTheme& slider_theme();

// The outline of a text field: radius-medium corners and a line of `color` and `width` on all
// four sides, no fill.
ui::Decoration input_border(Color color, double width);

// `style` (a style map; nil reads as the empty one) with black_outline_shadows() in place of any
// shadows it had.
Value outlined_text(const Value& style);
// outlined_text() of `style` coloured pure white: labels over pictures and the session backdrop.
Value on_image_text(const Value& style);

}  // namespace zorva::app::styles::styles
