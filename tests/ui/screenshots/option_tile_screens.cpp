// Picture tiles in each visual state in both styles, their labels, grids of tiles under section
// headers, and the scene tiles.
#include <string>
#include <vector>

#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/context_tile_button.h"
#include "ui/composites/imaged_toggle_button.h"
#include "ui/composites/option_grids.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/image_loader.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace general = composites::general;
namespace visual_style = app::styles::visual_style;

// Draws the picture tiles in their states once per visual style, and adds two grids to the fancy
// screen. states_row() first synchronises the global style and then builds a row through tile(),
// which lays a state's props over common defaults. tile_pictures_decoded() reads that same global
// style to choose the fit it asks the loader for, so its answer concerns the style synchronised
// last. The grids receive renderer functions that turn an item's props into a tile.
Element caption(const std::string& s) {
  return text(s,
              Value::map({{"style"_kw, Value::map({{"color"_kw, 0xFFE8ECF2}, {"size"_kw, 11}})}, {"max-lines"_kw, 1}}));
}

Element tile(const char* option, Value extra) {
  // The label is built before the extras are merged, so "selected?" is read from them here as
  // well; a state without that key counts as not selected. This keeps the label's look in step
  // with the tile's.
  Value props = Value::map(
      {{"image-asset"_kw, general::context_option_to_image_asset(Value(option))},
       {"width"_kw, 180},
       {"label"_kw, general::imaged_toggle_button_label(
                        Value::map({{"text"_kw, option}, {"selected?"_kw, extra.get("selected?"_kw).truthy()}}))
                        .value()}});
  // The extras are applied last and win over the defaults: an extra "width" of 90, say, would
  // replace the 180.
  for (const MapEntry& e : extra.entries()) props = std::move(props).assoc(e.key, e.val);
  return general::imaged_toggle_button(props);
}

// One row of the five states, two mixed ones and a tile without picture, in `style`.
Element states_row(const char* style) {
  visual_style::sync(style);
  std::vector<Element> cells;
  // An empty map is the plain tile; the other states add only the flags they are about.
  const std::pair<const char*, Value> states[] = {
      {"idle", Value::map({})},
      {"hovered", Value::map({{"as-hovered?"_kw, true}})},
      {"selected", Value::map({{"selected?"_kw, true}})},
      {"disabled", Value::map({{"enabled?"_kw, false}})},
      {"loading", Value::map({{"loading?"_kw, true}})},
      {"selected + loading", Value::map({{"selected?"_kw, true}, {"loading?"_kw, true}})},
  };
  // Runs parallel to the states above, with i++ stepping through it as the loop goes over them. A
  // new state needs an option here too, and the same name in tile_pictures_decoded().
  const char* options[] = {"Forest", "Tavern", "Whimsical", "Swamp", "Volcano", "Mountain"};
  int i = 0;
  for (const auto& [name, extra] : states)
    cells.push_back(sized_box(190, 80, column({caption(name), sized_box(0, 4), tile(options[i++], extra)})));
  // The seventh cell leaves out "image-asset" and gives its label an icon instead. With it the row
  // is 7 × 190 = 1330 wide, or 1362 with padding, which fits the screens' 1400.
  cells.push_back(sized_box(
      190, 80,
      column({caption("no picture"), sized_box(0, 4),
              general::imaged_toggle_button(Value::map(
                  {{"width"_kw, 180},
                   {"label"_kw,
                    general::imaged_toggle_button_label(Value::map({{"text"_kw, "Unknown"}, {"icon"_kw, "landscape"}}))
                        .value()}}))})));
  Element out = column(
      {caption(std::string(style) + " style"), sized_box(0, 6), row(cells, Value::map({{"main-size"_kw, "min"_kw}}))},
      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
  return out;
}

// The row's pictures decoded at the tiles' own size (180 × 52) and fit.
bool tile_pictures_decoded() {
  // The fit must be the one the tiles use in the current style, because a picture decoded for the
  // other fit says nothing about theirs.
  const paint::Fit fit = visual_style::is_fancy() ? paint::Fit::cover : paint::Fit::contain;
  bool all = true;
  // The names repeat the row's options. The loader is asked before "&& all" is evaluated, so all
  // six pictures are requested on each call, even when the first is still missing.
  for (const char* o : {"Forest", "Tavern", "Whimsical", "Swamp", "Volcano", "Mountain"})
    all = paint::image_loader().get({QString::fromStdString(general::context_option_to_image_asset(Value(o))),
                                     QSize(180, 52), fit, QString()}) != nullptr &&
          all;
  return all;
}

// The tiles read the style when their frame builds them, so each style has a screen of its own;
// the style synchronised here stays for the frame that draws it.
const RegisterScreen kOptionTilesSimple(
    "option_tiles_simple", {1400, 140},
    [] { return colored_box(QColor(0x0D, 0x10, 0x15), padding(Insets::all(16), states_row("simple"))); },
    tile_pictures_decoded);

// Much taller than the simple screen, since the two grids sit below the row of states.
const RegisterScreen kOptionTiles(
    "option_tiles_fancy", {1400, 640},
    [] {
      // Built first because states_row() also synchronises the fancy style, which the grids below
      // then share.
      Element fancy = states_row("fancy");
      // The grid calls this with an option's props as the first argument. The tile gets "expand?"
      // instead of a fixed width, so its size comes from the grid's cell, and "selected?" goes to
      // both the tile and its label.
      const Value renderer = make_fn("tile-renderer", [](std::span<const Value> args) {
        const Value p = args[0];
        const std::string label(p.get("label"_kw).as_string());
        return general::imaged_toggle_button(
                   Value::map(
                       {{"image-asset"_kw, general::context_option_to_image_asset(p.get("label"_kw))},
                        {"selected?"_kw, p.get("selected?"_kw)},
                        {"expand?"_kw, true},
                        {"label"_kw, general::imaged_toggle_button_label(
                                         Value::map({{"text"_kw, label}, {"selected?"_kw, p.get("selected?"_kw)}}))
                                         .value()}}))
            .value();
      });
      // The width is fixed at 420 and the height is left to the content. Indices count from zero,
      // so a selected index of 1 marks "Tense".
      Element grid = sized_box(
          420, std::nullopt,
          general::option_grid(Value::map({{"options"_kw, Value::vector({"Calm", "Tense", "Eerie", "Joyful", "Ocean"})},
                                           {"selected-index"_kw, 1},
                                           {"option-renderer"_kw, renderer}})));
      // The "idx" values run on across the sections: 0 to 2 in the first and 3 in the second. Keep
      // them unique, as the renderer below picks its states by them. The very long name shows how
      // a tile copes with text that does not fit.
      const Value scenes = Value::vector({
          Value::map({{"header"_kw, "Your scenes"},
                      {"items"_kw,
                       Value::vector(
                           {Value::map({{"idx"_kw, 0}, {"label"_kw, "Harbour at dusk"}}),
                            Value::map({{"idx"_kw, 1},
                                        {"label"_kw,
                                         "The long forgotten harbour of the drowned kings beneath the grey cliffs"}}),
                            Value::map({{"idx"_kw, 2}, {"label"_kw, "Market"}})})}}),
          Value::map({{"header"_kw, "Presets"},
                      {"items"_kw, Value::vector({Value::map({{"idx"_kw, 3}, {"label"_kw, "Dungeon Crawl"}})})}}),
      });
      // Item 2 ("Market") is drawn as loading and item 3 ("Dungeon Crawl") as disabled. With item
      // 0 selected by the grid, the four scenes show four different cases.
      const Value scene_renderer = make_fn("scene-renderer", [](std::span<const Value> args) {
        const Value p = args[0];
        return general::context_tile_button(Value::map({{"label"_kw, p.get("label"_kw)},
                                                        {"selected?"_kw, p.get("selected?"_kw)},
                                                        {"loading?"_kw, p.get("idx"_kw) == Value(2)},
                                                        {"disabled?"_kw, p.get("idx"_kw) == Value(3)}}))
            .value();
      });
      Element grouped = sized_box(
          420, std::nullopt,
          general::grouped_option_grid(
              Value::map({{"sections"_kw, scenes}, {"selected-index"_kw, 0}, {"option-renderer"_kw, scene_renderer}})));
      // Side by side the grids take 420 + 24 + 420 = 864, well within the width of the row of
      // states above them.
      return colored_box(QColor(0x0D, 0x10, 0x15),
                         padding(Insets::all(16),
                                 column({fancy, sized_box(0, 16),
                                         row({grid, sized_box(24, 0), grouped},
                                             Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))},
                                        Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}))));
    },
    tile_pictures_decoded);

}  // namespace
}  // namespace zorva::ui::testing
