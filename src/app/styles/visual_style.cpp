/*
 * Holds the painter's style and frame fill in two function-local statics and computes the drawing
 * colours from them. sync() and sync_frame_fill() normalise a value before storing it, so the
 * predicates can compare with plain keywords. The colour tokens ask is_fancy() when called;
 * frame_primary() also consults the installed UI value reader and the active backdrop, and
 * frame_soft() derives its colour from that answer.
 */
#include "app/styles/visual_style.h"

#include <algorithm>
#include <cmath>

#include "app/data/data_structures/customization.h"
#include "app/data/util/text_forms.h"
#include "app/styles/image_palette.h"
#include "app/styles/themes.h"

namespace zorva::app::styles::visual_style {

namespace {

Value& style_cell() {
  static Value style = "fancy"_kw;
  return style;
}

Value& frame_fill_cell() {
  static Value fill = "glass"_kw;
  return fill;
}

}  // namespace

Value current_style() { return style_cell(); }

bool is_fancy() { return style_cell() == "fancy"_kw; }

bool is_slate() { return frame_fill_cell() == "slate"_kw; }

bool is_parchment() { return frame_fill_cell() == "parchment"_kw; }

Value sync(const Value& style) {
  style_cell() = data_structures::customization::normalize_visual_style(style);
  return style_cell();
}

Value normalize_fill(const Value& fill) { return data_structures::customization::normalize_fill(fill); }

Value sync_frame_fill(const Value& fill) {
  frame_fill_cell() = normalize_fill(fill);
  return frame_fill_cell();
}

std::string display_label(const Value& value) { return value.truthy() ? util::str(value) : std::string(); }

Slot<UiValueReader>& ui_value_reader_slot() {
  static Slot<UiValueReader> slot;
  return slot;
}

namespace {

Color by_style(Color fancy, Color other) { return is_fancy() ? fancy : other; }

Value read_ui_value(const Value& attr) {
  // The reader is tested before the call because calling an empty std::function throws.
  const UiValueReader& reader = ui_value_reader_slot().get();
  return reader ? reader(attr, Value()) : Value();
}

}  // namespace

Color bg_primary() { return by_style(Color{0xFF0E0C0A}, themes::bg_primary); }
Color bg_surface() { return by_style(Color{0xFF17140F}, themes::bg_surface); }
Color bg_elevated() { return by_style(Color{0xFF241C12}, themes::bg_elevated); }
Color border_subtle() { return by_style(Color{0xFF6A5430}, themes::border_subtle); }
Color border_strong() { return by_style(Color{0xFFC6A15A}, themes::border_strong); }
Color text_primary() { return by_style(Color{0xFFF4EDE0}, themes::text_primary); }
Color text_secondary() { return by_style(Color{0xFFCBBBA2}, themes::text_secondary); }
Color text_muted() { return by_style(Color{0xFF8F816C}, themes::text_muted); }

Color frame_primary() {
  if (!is_fancy()) return themes::accent_primary;
  if (auto named = image_palette::palette_color(read_ui_value("ui/frame-border-color"_kw))) return *named;
  if (auto border = image_palette::active_border()) return *border;
  return Color{0xFFC6A052};
}

// Clears the alpha byte and sets it to 0x40, so 0xFFC6A052 becomes 0x40C6A052.
Color frame_soft() { return Color{(frame_primary().argb & 0x00FFFFFFu) | 0x40000000u}; }

// In the fancy style the accent does not follow the frame's colour. Otherwise frame_primary()
// itself returns accent_primary.
Color control_accent() { return is_fancy() ? themes::accent_primary : frame_primary(); }

Color panel_background() {
  if (is_fancy())
    if (auto glass = image_palette::active_background()) return *glass;
  return bg_elevated();
}

std::optional<GlowShadow> glow_shadow() {
  if (!is_fancy()) return std::nullopt;
  return GlowShadow{Color{0x66E6C36A}, 0, 0, 14, 0.4};
}

GlassTintAlphas glass_tint_alphas(const Value& opacity_percent) {
  // What is no number (NaN included) takes the default, as a stored frame's opacity does.
  double opacity = 18;
  // NaN has to be caught before the clamp, which would pass it through to the integer conversion.
  if (opacity_percent.is_number() && !std::isnan(opacity_percent.as_number())) opacity = opacity_percent.as_number();
  opacity = std::clamp(opacity, 0.0, 50.0);
  // Adding 0.5 and truncating, in double precision: 50 x 2.55 lies just below 127.5, so 50 gives 127.
  auto byte = [](double x) { return static_cast<int>(std::clamp(x + 0.5, 0.0, 255.0)); };
  const int glass = byte(opacity * 2.55);
  // Scales both gradient ends by the tint relative to 46, the tint of the default 18 (45.9
  // rounded). At 50 the tint is 127 and the factor about 2.76, so the bottom's 276 is capped at
  // 255 and the top becomes 133.
  const double base = glass / 46.0;
  return {glass, byte(100 * base), byte(48 * base)};
}

}  // namespace zorva::app::styles::visual_style
