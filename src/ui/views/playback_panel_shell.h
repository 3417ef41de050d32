// The frame round the playback panel: in the fancy style the ornamental multi-line frame with a
// bump at the middle of its top edge, inside a margin; in the simple style the notched glass (or
// slate) panel. Keeps no state; reads the visual style and frame fill when built. Loop thread
// only.
//
// playback_panel_shell options (nil and false count as absent; given lengths are used as they
// are, only the defaults follow :scale):
//   :child              the content
//   :scale              1.0
//   :show-bump?         only false leaves the bump out
//   :horizontal-inset   left and right of the content (12 × scale)
//   :vertical-padding   above and below the content (8 × scale)
//   :vertical-inset     more above the content, and below it without :bottom-inset (0)
//   :bottom-inset       more below the content (the vertical inset)
//   :margin             round the frame, fancy style only: one number or [l t r b] (12 × scale)
//   :border-color       the frame's lines, fancy style only (frame-primary)
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::session {

inline constexpr double kPanelBumpRadius = 64;
inline constexpr double kPanelBumpProtrusion = 22;
inline constexpr double kPanelHorizontalInset = 12;
inline constexpr double kPanelVerticalPadding = 8;
inline constexpr double kPanelMargin = 12;
inline constexpr int kPanelGlassTopAlpha = 48;
inline constexpr int kPanelGlassBottomAlpha = 100;
inline constexpr int kPanelGlassFillAlpha = 46;

// The multi-line frame's scope key, :ui.views.session/playback-multi-line-frame.
const Value& playback_frame_scope_key();

Element playback_panel_shell(const Value& options);

}  // namespace zorva::ui::views::session
