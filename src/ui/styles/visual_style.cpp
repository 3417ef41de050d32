/*
 * Joins the style's colour tokens to toolkit types: a theme, glow shadows and elements whose
 * colour blends. The with_transition_color() overloads all end in the QColor one, which takes its
 * element key from transition_color_key(). Those keys sit in a single process-wide map that only
 * grows, so a source finds its key again after a rebuild.
 */
#include "ui/styles/visual_style.h"

#include "ui/styles/qcolor.h"
#include "ui/styles/themes.h"
#include "ui/toolkit/element.h"
#include "ui/widgets/animated_frame_color.h"

namespace zorva::app::styles::visual_style {

ui::Theme theme_data() {
  // A copy, so the token colours below never reach the shared static theme.
  ui::Theme t = themes::app_theme();
  t.colors.on_error = qcolor(bg_primary());
  t.colors.surface = qcolor(bg_surface());
  t.colors.on_surface = qcolor(text_primary());
  t.page = qcolor(bg_primary());
  t.canvas = qcolor(bg_surface());
  t.divider = qcolor(border_subtle());
  t.app_bar.background = qcolor(bg_surface());
  t.app_bar.foreground = qcolor(text_primary());
  return t;
}

std::vector<ui::Shadow> glow_shadows() {
  std::vector<ui::Shadow> out;
  if (const std::optional<GlowShadow> g = glow_shadow())
    out.push_back(ui::Shadow{qcolor(g->color), QPointF(g->offset_x, g->offset_y), g->blur_radius, g->spread_radius});
  return out;
}

namespace {

Value& keys_cell() {
  static Value keys = Value::map();
  return keys;
}

}  // namespace

Value transition_color_key(const Value& key_source) {
  if (!key_source.truthy()) return Value();
  Value& keys = keys_cell();
  // The lookup must come first: a second key for a known source would give its element a new
  // identity and cut off the running transition.
  if (const Value* key = keys.find(key_source)) return *key;
  Value key = ui::make_global_key();
  keys = std::move(keys).assoc(key_source, key);
  return key;
}

const Value& transition_color_keys() { return keys_cell(); }

ui::Element with_transition_color(QColor color, ColorBuilder builder, const Value& key_source) {
  return ui::widgets::AnimatedFrameColor{
      .color = color, .builder = std::move(builder), .key = transition_color_key(key_source)};
}

ui::Element with_transition_color(Color color, ColorBuilder builder, const Value& key_source) {
  return with_transition_color(qcolor(color), std::move(builder), key_source);
}

ui::Element with_transition_color(Color color, const Value& builder, const Value& key_source) {
  return with_transition_color(
      qcolor(color),
      [builder](QColor c) { return ui::Element::from(ui::invoke(builder, {color_int(Color{c.rgba()})})); }, key_source);
}

}  // namespace zorva::app::styles::visual_style
