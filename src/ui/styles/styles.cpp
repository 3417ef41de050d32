/*
 * Makes the style maps and decorations that controls share, mostly through two helpers:
 * text_style() for text and bordered() for boxes with four equal sides. Looks built from fixed
 * theme colours or constants are largely static locals, made at the first call and returned by
 * reference. Those that read the visual_style tokens return a new value, so a caller must ask
 * again after a style change to see it. outlined_text() and on_image_text() lay entries over a
 * caller's style.
 */
#include "ui/styles/styles.h"

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/styles/qcolor.h"

namespace zorva::app::styles::styles {

namespace {

Value text_style(Color color, double size = 0, int weight = 0) {
  Value style = Value::map({{"color"_kw, color_int(color)}});
  // Zero means not given: the entry is left out, so the surrounding text decides it. text_style(c,
  // 0, 600) holds a colour and a weight but no size.
  if (size > 0) style = std::move(style).assoc("size"_kw, Value(size));
  if (weight > 0) style = std::move(style).assoc("weight"_kw, Value(static_cast<std::int64_t>(weight)));
  return style;
}

ui::Decoration bordered(QColor fill, ui::BorderSide side, double radius) {
  ui::Decoration d;
  d.fill = fill;
  d.borders = {side, side, side, side};
  d.radii = {radius, radius, radius, radius};
  return d;
}

}  // namespace

const Value& input_text() {
  static const Value style = text_style(themes::text_primary);
  return style;
}
const Value& input_hint_text() {
  static const Value style = text_style(themes::text_muted);
  return style;
}
const Value& input_label_text() {
  static const Value style = text_style(themes::text_secondary);
  return style;
}
const Value& control_label_text() {
  static const Value style = text_style(themes::text_secondary);
  return style;
}
const Value& shell_title_text() {
  static const Value style = text_style(themes::text_primary, 22, 700);
  return style;
}
const Value& shell_subtitle_text() {
  static const Value style = text_style(themes::text_secondary, 13);
  return style;
}
const Value& section_title_text() {
  static const Value style = text_style(themes::text_primary, 16, 600);
  return style;
}
const Value& section_subtitle_text() {
  static const Value style = text_style(themes::text_secondary, 12);
  return style;
}

Value button_text(Color color) { return text_style(color, 0, 600); }

Value segmented_tab_text(bool selected) {
  return text_style(selected ? visual_style::text_primary() : visual_style::text_secondary(), 12, 600);
}

const Value& black_outline_shadows() {
  static const Value shadows = [] {
    Value v = Value::vector({});
    for (const auto& [x, y] : {std::pair{-1, -1}, {1, -1}, {-1, 1}, {1, 1}}) {
      v = std::move(v).conj(Value::map(
          {{"color"_kw, color_int(Color{0xFF000000})},
           {"offset"_kw, Value::vector({Value(static_cast<std::int64_t>(x)), Value(static_cast<std::int64_t>(y))})},
           {"blur"_kw, Value(static_cast<std::int64_t>(0))}}));
    }
    return v;
  }();
  return shadows;
}

const ui::Decoration& section_card_decoration() {
  // Caching works because these are fixed colours; a token read here would freeze at its value on
  // the first call.
  static const ui::Decoration d =
      bordered(qcolor(themes::bg_surface), {1, qcolor(themes::border_subtle)}, radius_large);
  return d;
}

ui::Decoration segmented_tab_decoration(bool selected) {
  using namespace visual_style;
  // Both branches use the same border width and radius, so selecting a tab changes colours only.
  if (!selected) return bordered(qcolor(bg_elevated()), {1, qcolor(border_subtle())}, radius_pill);
  return bordered(qcolor(is_fancy() ? themes::accent_soft : frame_soft()), {1, qcolor(control_accent())}, radius_pill);
}

ui::Decoration top_nav_item_decoration(bool selected) {
  ui::Decoration d;
  QColor line = qcolor(visual_style::frame_primary());
  // Only the alpha drops to 0: a line of 0xFF336699 becomes 0x00336699 and keeps its width of 2.
  if (!selected) line = QColor(line.red(), line.green(), line.blue(), 0);
  d.borders[3] = {2, line};
  return d;
}

const ui::SliderTheme& slider_theme() {
  static const ui::SliderTheme theme = [] {
    ui::SliderTheme t;
    t.active_track = qcolor(themes::accent_primary);
    t.inactive_track = qcolor(themes::border_subtle);
    t.thumb = qcolor(themes::accent_primary);
    t.overlay = qcolor(themes::accent_soft);
    t.track_inset = 0;
    return t;
  }();
  return theme;
}

ui::Decoration input_border(Color color, double width) {
  return bordered(Qt::transparent, {width, qcolor(color)}, radius_medium);
}

Value outlined_text(const Value& style) {
  Value s = style.is_map() ? style : Value::map();
  return std::move(s).assoc("shadows"_kw, black_outline_shadows());
}

Value on_image_text(const Value& style) {
  Value s = style.is_map() ? style : Value::map();
  // Colour and shadows replace what the style had, while its other entries, such as size and
  // weight, stay.
  return outlined_text(std::move(s).assoc("color"_kw, color_int(Color{0xFFFFFFFF})));
}

}  // namespace zorva::app::styles::styles
