/*
 * Builds the tile from the inside out: the label, an ink well that carries the tap, the filled and
 * faded box, and the loader that traces its edge. Everything comes from the option map of the
 * call, and nothing is kept between builds.
 */
#include "ui/composites/context_tile_button.h"

#include <utility>

#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/components/general_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/text.h"
#include "ui/widgets/border_trace_loader.h"

namespace zorva::ui::composites::general {
namespace {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
using options::exactly;
namespace visual_style = app::styles::visual_style;

constexpr double kRadius = 16;
constexpr double kTileSelectedBorder = 1.8;
constexpr double kTextSize = 14;
constexpr int kMaxLines = 3;
constexpr Insets kContentPadding{10, 8, 10, 8};
constexpr double kTileTraceStroke = 2.8;
constexpr int kTileTraceLapMs = 1200;

}  // namespace

Element context_tile_button(const Value& props) {
  const bool selected = props.get("selected?"_kw).truthy();
  const bool inactive = props.get("disabled?"_kw).truthy() || props.get("loading?"_kw).truthy();
  const app::styles::Color text_color = selected ? visual_style::text_primary() : visual_style::text_secondary();
  Element name = text(
      options::label_text(props.get("label"_kw)),
      Value::map(
          {{"style"_kw, Value::map({{"size"_kw, kTextSize}, {"weight"_kw, 600}, {"color"_kw, color_int(text_color)}})},
           {"max-lines"_kw, kMaxLines},
           {"ellipsis"_kw, true},
           {"align"_kw, "center"_kw}}));
  // Stays nil for an inactive tile, which is how the ink well learns that there is nothing to
  // press.
  Value on_tap;
  if (!inactive) {
    const Value on_press = props.get("on-press"_kw);
    // The closure holds its own copy of the handler, so it does not depend on props after the
    // build. It passes no arguments on and returns nil whatever the handler returns.
    on_tap = make_fn("context-tile-press", [on_press](std::span<const Value>) {
      invoke(on_press);
      return Value();
    });
  }
  Element body = ink_well(Value::map({{"on-tap"_kw, on_tap}, {"selected"_kw, selected}, {"radius"_kw, kRadius}}),
                          padding(kContentPadding, center(std::move(name))));
  Decoration tile;
  tile.fill = qcolor(scene_tile_fill);
  tile.radii.fill(kRadius);
  if (selected) tile.borders.fill(BorderSide{kTileSelectedBorder, qcolor(scene_tile_outline)});
  // The fade goes on before the loader is wrapped round the tile; applied after it, the running
  // stroke would fade too.
  body =
      opacity(inactive ? components::general::kInactiveOpacity : 1.0, decorated_box(std::move(tile), std::move(body)));
  // The loader gets the tile's own radius so that its stroke follows the rounded edge. A value
  // such as 1 for :loading? has already made the tile inactive above but does not start the
  // stroke.
  return sized_box(kInfinity, kInfinity,
                   widgets::BorderTraceLoader{.child = std::move(body),
                                              .active = exactly(props.get("loading?"_kw), true),
                                              .color = qcolor(scene_tile_outline),
                                              .borderRadius = kRadius,
                                              .strokeWidth = kTileTraceStroke,
                                              .periodMs = kTileTraceLapMs});
}

}  // namespace zorva::ui::composites::general
