// The painter's copy of the visual style and of the frame fill: two process-wide cells that the
// drawing code reads while it builds. The lasting record is the UI entity's :ui/visual-style and
// :ui/frame-fill; whoever writes those (the settings, or a screen that watches them) brings the
// cells in step through sync() and sync_frame_fill(). Loop thread only.
//
// (1) The style cell holds :fancy or :simple, :fancy at start-up; only sync() writes it.
// (2) The fill cell holds :glass or :slate, :glass at start-up; only sync_frame_fill() writes it.
// (3) Writing a cell notifies nobody: screens rebuild from the store's subscriptions, not from
//     these cells.
// (4) The colour tokens read the cells (and, for the frame colour, the UI value and the active
//     backdrop) at every call and keep nothing: a token read during a build answers for the
//     style synchronised last.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "app/styles/color.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::styles::visual_style {

// The ink of text and icons drawn on a parchment fill.
inline constexpr Color parchment_ink{0xFF3E2A18};

// The style the painter draws in: :fancy or :simple.
Value current_style();
bool is_fancy();
// The fill of the frames: true for :slate.
bool is_slate();
// Always false once the fill cell holds a normalised fill: parchment is drawn only where a frame
// is given it explicitly, never through the cell.
bool is_parchment();

// Normalises any style value (:simple for "simple" and "current" in any case, with or without a
// colon; :fancy for everything else), stores it in the style cell and returns it.
Value sync(const Value& style);

// :slate when the value's name or text, lower-cased and without a leading colon, is "slate";
// :glass for anything else (parchment included).
Value normalize_fill(const Value& fill);

// Normalises the fill, stores it in the fill cell and returns it.
Value sync_frame_fill(const Value& fill);

// "" for nil and false, else the value's text form (":simple" for a keyword, "42" for a number).
std::string display_label(const Value& value);

// A one-off read of a UI value: (attribute, default) -> its value on the UI entity now. The
// application installs the store's reader at start-up; while none is installed (the default,
// and in tests that install none) every UI value reads as nil.
using UiValueReader = std::function<Value(const Value& attr, const Value& default_value)>;
Slot<UiValueReader>& ui_value_reader_slot();

// The colour tokens: the fancy style's colour, or the base colour of the same name otherwise.
Color bg_primary();
Color bg_surface();
Color bg_elevated();
Color border_subtle();
Color border_strong();
Color text_primary();
Color text_secondary();
Color text_muted();
// Fancy: the border-palette colour :ui/frame-border-color names, else the active backdrop's
// border, else gold. Otherwise accent-primary. Throws what the installed reader throws.
Color frame_primary();
// frame_primary() with alpha 64.
Color frame_soft();
Color control_accent();
// Fancy: the active backdrop's glass colour, else bg_elevated(). Otherwise bg_elevated().
Color panel_background();

// A box shadow as plain data (logical pixels).
struct GlowShadow {
  Color color;
  double offset_x = 0;
  double offset_y = 0;
  double blur_radius = 0;
  double spread_radius = 0;
  friend bool operator==(const GlowShadow&, const GlowShadow&) = default;
};
// The gold glow round framed controls in the fancy style; nothing in any other.
std::optional<GlowShadow> glow_shadow();

// The alphas (0..255) of a frame's glass: its flat tint and the bottom and top ends of its
// vertical gradient.
struct GlassTintAlphas {
  int glass = 0;
  int bottom = 0;
  int top = 0;
  friend bool operator==(const GlassTintAlphas&, const GlassTintAlphas&) = default;
};
// From the glass opacity percentage, clamped to 0..50; nil, false and anything that is no number
// (NaN included) read as the default 18, which gives {46 100 48}.
GlassTintAlphas glass_tint_alphas(const Value& opacity_percent);

}  // namespace zorva::app::styles::visual_style
