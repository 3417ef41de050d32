#include "ui/views/desktop_playback_context.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "ui/basics/general.h"
#include "ui/components/general_dropdown.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/imaged_toggle_button.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/keys.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace visual_style = app::styles::visual_style;
namespace themes = app::styles::themes;
namespace general_composites = ui::composites::general;
using app::styles::color_int;

// Serves both as the text shown for a missing scene and as a spelling recognised as one.
constexpr const char* kNoScene = "No Scene";

Value text_style(app::styles::Color color, double size, int weight) {
  return Value::map({{"color"_kw, color_int(color)}, {"size"_kw, size}, {"weight"_kw, weight}});
}

Element captioned(const char* caption, Element tile) {
  Element label = basics::general::outlined_label(Value(visual_style::display_label(Value(caption))),
                                                  text_style(themes::text_secondary, 11, 500));
  return column({std::move(label), sized_box(std::nullopt, 2), std::move(tile)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

// The label is built first because the tile takes it as a value in its options map. The tile is
// marked selected in every case, as it shows the current choice and is not one of several to pick
// from. The picture is looked up from the value itself, not from the text shown.
Element picture_tile(const Value& value, double width, const Value& on_press) {
  const Value label = general_composites::imaged_toggle_button_label(
                          Value::map({{"text"_kw, Value(context_value_text(value))},
                                      {"text-style"_kw, text_style(themes::text_primary, 14, 600)}}))
                          .value();
  return general_composites::imaged_toggle_button(
      Value::map({{"image-asset"_kw, Value(general_composites::context_option_to_image_asset(value))},
                  {"label"_kw, label},
                  {"selected?"_kw, true},
                  {"width"_kw, width},
                  {"height"_kw, kContextTileHeight},
                  {"on-press"_kw, on_press}}));
}

// Outside the fancy style the scene is drawn as a dropdown button, otherwise as a toggle tile
// without a picture. Both take the same width, height and callback, so a change of style leaves
// the size asked for and the press behaviour alone.
Element scene_tile(const Value& scene, double width, const Value& on_press) {
  const std::string text = context_scene_text(scene);
  if (!visual_style::is_fancy())
    return components::general::selection_list_dropdown_button(Value::map({{"label"_kw, Value(text)},
                                                                           {"font-size"_kw, 14},
                                                                           {"enabled?"_kw, true},
                                                                           {"width"_kw, width},
                                                                           {"height"_kw, kContextTileHeight},
                                                                           {"on-press"_kw, on_press}}));
  const Value label = general_composites::imaged_toggle_button_label(
                          Value::map({{"text"_kw, Value(text)},
                                      {"selected?"_kw, true},
                                      {"text-style"_kw, text_style(themes::text_primary, 14, 500)}}))
                          .value();
  return general_composites::imaged_toggle_button(Value::map({{"label"_kw, label},
                                                              {"selected?"_kw, true},
                                                              {"width"_kw, width},
                                                              {"height"_kw, kContextTileHeight},
                                                              {"on-press"_kw, on_press}}));
}

}  // namespace

// A width of 316 gives (316 − 16) / 3 = 100. A width of 10 would give −2 and is raised to 0. The
// finite test keeps an infinite width from turning into infinite tiles; it counts as 0 instead.
double context_tile_width(const Value& width) {
  const double w = width.is_number() && std::isfinite(width.as_number()) ? width.as_number() : 0;
  return std::max(0.0, (w - 2 * kContextTileGap) / 3);
}

// A scene that is not a string is turned into its display label first, and the tests below run on
// that text. They are exact: "no scene" in small letters comes back unchanged.
std::string context_scene_text(const Value& scene) {
  if (!scene.truthy()) return kNoScene;
  const std::string text = scene.is_string() ? std::string(scene.as_string()) : visual_style::display_label(scene);
  if (text.empty() || text == kNoScene || text == "scene/no-scene") return kNoScene;
  return text;
}

// Only nil gets the dash; unlike in context_scene_text, an empty string stays empty.
std::string context_value_text(const Value& value) {
  if (value.is_nil()) return "—";
  return value.is_string() ? std::string(value.as_string()) : visual_style::display_label(value);
}

Element desktop_playback_context(const Value& options) {
  // One width serves all three tiles, so with the two gaps they fill the given width: 3 × 100 + 16
  // = 316. Below 16 the tiles have no width, yet the gaps are still asked for in full.
  const double width = context_tile_width(options.get("width"_kw));
  // The three pills are one stop of the keys.
  return focus_group(
      row({captioned("Mood", picture_tile(options.get("mood"_kw), width, options.get("on-mood-press"_kw))),
           sized_box(kContextTileGap, std::nullopt),
           captioned("Location", picture_tile(options.get("location"_kw), width, options.get("on-location-press"_kw))),
           sized_box(kContextTileGap, std::nullopt),
           captioned("Scene", scene_tile(options.get("scene"_kw), width, options.get("on-scene-press"_kw)))},
          Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}})));
}

}  // namespace zorva::ui::views::session
