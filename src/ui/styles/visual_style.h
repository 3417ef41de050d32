// What the visual style gives the toolkit: the theme of the signed-in session screen, read from
// the colour tokens at each call, and the global keys that colour transitions hang on. The style
// cells and the tokens themselves are in app/styles/visual_style.h. Loop thread only.
//
// (1) transition_color_key() gives one global key per key source for the life of the process:
//     entries are added, never removed or replaced.
#pragma once

#include <QColor>
#include <functional>
#include <optional>
#include <vector>

#include "app/styles/visual_style.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/theme.h"

namespace zorva::app::styles::visual_style {

// app_theme() with the colours that differ read from the tokens: on-error, surface, on-surface,
// page, canvas, divider and the app bar follow the current style; primary, secondary, on them
// and error stay the base colours. Equal to app_theme() in the simple style.
ui::Theme theme_data();

// glow_shadow() as a decoration's shadows: one in the fancy style, none in any other.
std::vector<ui::Shadow> glow_shadows();

// The global key of a key source (any value that can key a map; equal sources give the identical
// key); nil for nil and false, which add nothing.
Value transition_color_key(const Value& key_source);
// The key sources seen so far with their keys.
const Value& transition_color_keys();

// A piece of screen built from one colour that blends into each new colour over three seconds
// (widgets/animated_frame_color.h). With a key source (a text or keyword naming the control
// uniquely, e.g. "volume-slider-music") the element is keyed by transition_color_key(source), so
// its running transition survives a rebuild of the layout around it or a move in the tree; at
// most one element of one key source may be on screen at a time.
using ColorBuilder = std::function<ui::Element(QColor color)>;
ui::Element with_transition_color(QColor color, ColorBuilder builder, const Value& key_source = Value());
ui::Element with_transition_color(Color color, ColorBuilder builder, const Value& key_source = Value());
// The same with a function value as builder, called with the colour as its 0xAARRGGBB int; its
// result is taken as the element (nothing when it returns no element).
ui::Element with_transition_color(Color color, const Value& builder, const Value& key_source = Value());

// The ornamental frame round a panel, following the nine frame values the user sets
// (:ui/frame-*), watched from the frame's first build until it leaves the screen; every change
// glides over three seconds (widgets/multi_line_border.h). Options, all optional:
//   :child            the framed element (as a Value)
//   :padding          [left top right bottom], or one number for all four sides
//   :border-color     the line colour (0xAARRGGBB int), unless a :frame map names a palette colour
//   :bump-radius :bump-protrusion   the bump on the top edge (0: none)
//   :fill             :glass, :slate or :parchment forces that fill, :none draws none (and pads
//                     the content by the gap); anything else is ignored
//   :frame            a frame map {:outer :step :inner :inset :gap :outer-line? :fill :border}
//                     that replaces the UI frame values as a whole (never merged with them)
//   :scope-key        names the frame: the scope of its subscriptions and, through
//                     transition_color_key, the identity of its border, whose glide survives a
//                     move; one scope key names one frame on screen at a time
// A frame value or option that should be a number and is something else (nil and, for options,
// false read as absent) breaks the frame's contract: its subtree draws nothing and the fault is
// logged. Not-finite numbers read as absent.
ui::Element multi_line_frame(const Value& options);

// The session screen's context panel: in the fancy style the child in a multi-line frame (padding
// 12, scope :app.styles.visual-style/context-panel, the given border colour, else frame_primary()),
// padded 12 on every side; in any other style the child on bg_primary(), nothing more.
ui::Element context_panel(ui::Element child);
ui::Element context_panel(std::optional<Color> border_color, ui::Element child);

}  // namespace zorva::app::styles::visual_style
