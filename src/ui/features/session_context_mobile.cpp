/*
 * Builds the mobile form of the context choosers: a row of selector tiles, the option columns that
 * open in line with them, and two side panels. Tiles and columns both take their sizes from
 * mobile_selector_metrics, so they line up only when both are given matching side widths, scales
 * and scene flags. Nothing is stored here: the open selector and the selections arrive as props. A
 * tile press reports its kind through :on-toggle, while an option press runs the kind's own select
 * function and then the shared :on-select.
 */
#include "ui/features/session_context_mobile.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_mobile.h"
#include "ui/composites/context_option_images.h"
#include "ui/composites/imaged_toggle_button.h"
#include "ui/features/session_context_choosers.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/features/session_context_settings_tab.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/stack.h"
#include "ui/toolkit/text.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
namespace composites = ui::composites::general;
namespace general = components::general;
namespace themes = app::styles::themes;
using options::exactly;

// Nil, non-numbers, NaN and infinities give the fallback. Negative numbers pass through, so
// callers that need a size clamp the result themselves.
double number_or(const Value& v, double fallback) {
  return v.truthy() && v.is_number() && std::isfinite(v.as_number()) ? v.as_number() : fallback;
}

// The option's size and spacing, and its press.
struct OptionFrame {
  double width, height, spacing;
  // While a selection is loading this is the option's own :selected?, so only the selected option
  // shows busy; otherwise it is the :loading? value as it came.
  Value busy;
  Value press;
};
// Turns the props both renderers share into a box and a press. The width is taken as final and the
// height follows from the aspect ratio; only the spacing is multiplied by the scale. The press
// ignores its own arguments and reports the option's :idx, holding copies because it runs after
// the props are gone.
OptionFrame option_frame(const Value& option_props) {
  const Value p = option_props.is_map() ? option_props : Value::map({});
  const double s = number_or(p.get("scale"_kw), 1.0);
  const double width = std::max(0.0, number_or(p.get("width"_kw), 0.0));
  const Value loading = p.get("loading?"_kw);
  const Value on_select = p.get("on-select"_kw);
  const Value idx = p.get("idx"_kw);
  return {
      width, width / kMobileOptionAspect, kMobileOptionSpacing * s, loading.truthy() ? p.get("selected?"_kw) : loading,
      make_fn("mobile-option-press", [on_select, idx](std::span<const Value>) { return invoke(on_select, {idx}); })};
}

// The spacing lies outside the sized box, so changing it moves the options apart without altering
// their aspect ratio.
Element framed_option(const OptionFrame& f, Element option) {
  return padding(Insets{0, f.spacing, 0, f.spacing}, sized_box(f.width, f.height, std::move(option)));
}

}  // namespace

// Divides the side width among the buttons after taking off the corner inset and the gaps between
// them. If the scaled inset were 10 and the gap 6, a side of 340 with three buttons would give
// (330 - 12) / 3 = 106 for each and a step of 112. Only an exact false removes the scene button;
// nil keeps all three.
MobileSelectorMetrics mobile_selector_metrics(const Value& side_width, const Value& scale, const Value& scene_enabled) {
  const double s = number_or(scale, 1.0);
  const double side = number_or(side_width, 0.0);
  MobileSelectorMetrics m;
  m.button_count = exactly(scene_enabled, false) ? 2 : 3;
  m.button_gap = kMobileTileGap * s;
  m.corner_inset = kMobileCornerInset * s;
  m.button_height = kMobileTileHeight * s;
  const double available = std::max(0.0, side - m.corner_inset);
  // The clamp covers a side too narrow for its gaps: the buttons shrink to zero width instead of
  // going negative.
  m.button_width = std::max(0.0, (available - (m.button_count - 1) * m.button_gap) / m.button_count);
  m.step = m.button_width + m.button_gap;
  return m;
}

// Offsets count from the right edge, where the last tile stands. With base 20 and step 112, mood
// is at 244, location at 132 and scene at 20. Without the scene tile, location takes the base and
// mood is one step further left. The order must match that of the tile row.
double mobile_choice_right_offset(const Value& kind, bool scene_enabled, double base, double step) {
  if (kind == "mood"_kw) return base + (scene_enabled ? 2 : 1) * step;
  if (kind == "location"_kw) return base + (scene_enabled ? step : 0);
  return base;
}

// The label serves twice, as the text and as the key for finding the picture. The button takes
// :enabled?, so the option's :disabled? is inverted here.
Element mobile_context_option_renderer(const Value& option_props) {
  const Value p = option_props.is_map() ? option_props : Value::map({});
  const OptionFrame f = option_frame(p);
  return framed_option(
      f,
      composites::imaged_toggle_button(Value::map(
          {{"label"_kw, composites::imaged_toggle_button_label(Value::map({{"text"_kw, p.get("label"_kw)}})).value()},
           {"image-asset"_kw, composites::context_option_to_image_asset(p.get("label"_kw))},
           {"selected?"_kw, p.get("selected?"_kw)},
           {"loading?"_kw, f.busy},
           {"enabled?"_kw, !p.get("disabled?"_kw).truthy()},
           {"width"_kw, f.width},
           {"height"_kw, f.height},
           {"on-press"_kw, f.press}})));
}

// Uses the same frame as the picture options, so both kinds of column have equal option sizes and
// spacing; selection shows through the button variant.
Element mobile_scene_option_renderer(const Value& option_props) {
  const Value p = option_props.is_map() ? option_props : Value::map({});
  const OptionFrame f = option_frame(p);
  return framed_option(
      f,
      general::pill_button(Value::map({{"label"_kw, p.get("label"_kw)},
                                       {"variant"_kw, p.get("selected?"_kw).truthy() ? "primary"_kw : "secondary"_kw},
                                       {"loading?"_kw, f.busy},
                                       {"disabled?"_kw, p.get("disabled?"_kw)},
                                       {"on-press"_kw, f.press}})));
}

// One selector's option column, placed by its distance from the right edge. A closed column stays
// in the tree under offstage instead of being left out.
Element mobile_context_choice(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  const bool open = p.get("open?"_kw).truthy();
  const double width = std::max(0.0, number_or(p.get("selector-width"_kw), 0.0));
  const double slack = number_or(p.get("bottom-slack"_kw), 0.0);
  const Value right = p.get("right-offset"_kw);
  const Value select_fn = p.get("select-fn"_kw), on_select = p.get("on-select"_kw);
  // The kind's own function gets the index first, then the shared :on-select runs without
  // arguments, so the choice is already reported when the shared handler runs. Either may be
  // absent.
  const Value press = make_fn("mobile-choice-press", [select_fn, on_select](std::span<const Value> args) {
    const Value idx = args.empty() ? Value() : args[0];
    if (select_fn.truthy()) (void)invoke(select_fn, {idx});
    if (on_select.truthy()) (void)invoke(on_select);
    return Value();
  });
  const bool scene = p.get("scene?"_kw).truthy();
  const Value height_scale = p.get("height-scale"_kw);
  // The list knows nothing of the mobile sizes, so this wrapper adds them to each option's props
  // before choosing the renderer. The height scale drives the spacing, while the width is the
  // selector's own.
  const Value renderer = make_fn("mobile-option-renderer", [scene, height_scale, width](std::span<const Value> args) {
    const Value option = (args.empty() || !args[0].is_map() ? Value::map({}) : args[0])
                             .assoc("scale"_kw, height_scale)
                             .assoc("width"_kw, width);
    return (scene ? mobile_scene_option_renderer(option) : mobile_context_option_renderer(option)).value();
  });
  const Value list = Value::map({{"options"_kw, p.get("options"_kw)},
                                 {"sections"_kw, p.get("sections"_kw)},
                                 {"selected-index"_kw, p.get("selected-index"_kw)},
                                 {"disabled?"_kw, p.get("disabled?"_kw)},
                                 {"on-select"_kw, press},
                                 {"option-renderer"_kw, renderer}});
  const Value options = p.get("options"_kw);
  // The image wrapper needs a ScreenContext, which exists only once the node is built, hence the
  // builder. Options and list are captured by value because the callback runs after this function
  // returns.
  Element content = builder([options, list](RenderNode& context) {
    return composites::with_context_option_images(
        ScreenContext(context), options.truthy() ? options : Value::vector({}),
        [list] { return scroll_view(Value::map({}), context_option_list(list)); });
  });
  // Top and bottom are both fixed, so the height follows from the stack. A slack of 40 gives a
  // bottom of -40, and the column reaches 40 below the stack's lower edge.
  return positioned(Edges{.left = std::nullopt,
                          .top = 0,
                          .right = right.is_number() ? std::optional<double>(right.as_number()) : std::nullopt,
                          .bottom = -slack,
                          .width = width,
                          .height = std::nullopt},
                    offstage(!open, std::move(content)));
}

// Lays the columns over one another in a stack, each at its own right offset. Sizes come from the
// screen, not from the constraints, and are recomputed whenever the layout builder runs.
Element mobile_context_selection_list(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  return layout_builder([p](RenderNode& context, const Constraints&) {
    const QSizeF screen = context.media().size;
    // Each scale is the screen's size relative to the reference screen: a width of 1.5 times the
    // reference gives 1.5. The two axes scale independently.
    const double width_scale = screen.width() / kMobilePlaybackReferenceWidth;
    const double height_scale = screen.height() / kMobilePlaybackReferenceHeight;
    const Value given_side = p.get("side-width"_kw);
    // Without a given side width, the side is a fixed share of what remains of the screen between
    // the two edge insets.
    const double side = given_side.truthy()
                            ? number_or(given_side, 0.0)
                            : std::max(0.0, screen.width() - 2 * kMobileEdgeInset * width_scale) * kMobileSideShare;
    const bool scene_on = !exactly(p.get("scene-enabled?"_kw), false);
    const double scale = number_or(p.get("layout-scale"_kw), width_scale);
    const MobileSelectorMetrics m = mobile_selector_metrics(Value(side), Value(scale), Value(scene_on));
    // The tile row ends with a spacer of the corner inset, so the rightmost column must skip that
    // distance too.
    const double base = number_or(p.get("right-inset"_kw), kMobileEdgeInset * width_scale) + m.corner_inset;
    const Value active = p.get("active-selector"_kw);
    // Adds the props common to all columns. Each kind is compared with the same active value, so
    // at most one column is open, and none when no selector is active.
    const auto choice = [&](const Value& kind, Value column) {
      return mobile_context_choice(
          std::move(column)
              .assoc("open?"_kw, active == kind)
              .assoc("disabled?"_kw, p.get("disabled?"_kw))
              .assoc("on-select"_kw, p.get("on-select"_kw))
              .assoc("height-scale"_kw, height_scale)
              .assoc("selector-width"_kw, m.button_width)
              .assoc("bottom-slack"_kw, p.get("bottom-slack"_kw))
              .assoc("right-offset"_kw, mobile_choice_right_offset(kind, scene_on, base, m.step)));
    };
    std::vector<Element> columns{
        choice("mood"_kw,
               Value::map({{"options"_kw, p.get("moods"_kw)},
                           {"sections"_kw, scene_grouped_sections(p.get("moods"_kw), p.get("selected-scene-name"_kw),
                                                                  p.get("scene-moods"_kw))},
                           {"select-fn"_kw, p.get("on-mood-select"_kw)},
                           {"selected-index"_kw, p.get("selected-mood"_kw)}})),
        choice("location"_kw, Value::map({{"options"_kw, p.get("locations"_kw)},
                                          {"sections"_kw, scene_grouped_sections(p.get("locations"_kw),
                                                                                 p.get("selected-scene-name"_kw),
                                                                                 p.get("scene-locations"_kw))},
                                          {"select-fn"_kw, p.get("on-location-select"_kw)},
                                          {"selected-index"_kw, p.get("selected-location"_kw)}}))};
    // This must follow the same flag as the metrics and offsets; without the scene column,
    // location stands at the base offset.
    if (scene_on)
      columns.push_back(choice("scene"_kw, Value::map({{"options"_kw, p.get("scenes"_kw)},
                                                       {"scene?"_kw, true},
                                                       {"select-fn"_kw, p.get("on-scene-select"_kw)},
                                                       {"selected-index"_kw, p.get("selected-scene"_kw)}})));
    // Clipping stays off because a positive bottom slack makes the columns reach past the stack's
    // edge.
    return stack(std::move(columns), Value::map({{"fit"_kw, "expand"_kw}, {"clip"_kw, false}}));
  });
}

// An index that is not an integer, such as nil, counts as 0 and shows the first option. With three
// options, 2 gives the last one, while 3 or -1 gives the empty label.
Value selected_label(const Value& options, const Value& index) {
  const std::int64_t i = index.is_int() ? index.as_int() : 0;
  // The range check has to precede the cast below, which would turn a negative index into a huge
  // unsigned one.
  if (!options.is_sequential() || i < 0 || i >= static_cast<std::int64_t>(options.count())) return Value("");
  return options.nth(static_cast<std::size_t>(i));
}

// A picture button with its caption underneath. The given height covers the button alone; the gap
// and the caption add to it. A label that is not truthy shows as a dash.
Element mobile_context_selector_tile(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  const double s = number_or(p.get("scale"_kw), 1.0);
  const Value label = p.get("label"_kw);
  Value tile = Value::map(
      {{"label"_kw,
        composites::imaged_toggle_button_label(
            Value::map({{"text"_kw, label.truthy() ? label : Value("—")},
                        {"selected?"_kw, true},
                        {"text-style"_kw, Value::map({{"color"_kw, app::styles::color_int(themes::text_primary)},
                                                      {"size"_kw, 11 * s},
                                                      {"weight"_kw, 600}})}}))
            .value()},
       {"enabled?"_kw, !exactly(p.get("enabled?"_kw), false)},
       {"border-radius"_kw, 12 * s},
       {"as-hovered?"_kw, true},
       {"width"_kw, p.get("width"_kw)},
       {"height"_kw, p.get("height"_kw)},
       {"on-press"_kw, p.get("on-press"_kw)}});
  // The key is added only when a picture is wanted, so the scene tile's button gets no
  // :image-asset at all.
  if (!exactly(p.get("show-image?"_kw), false))
    tile = tile.assoc("image-asset"_kw, composites::context_option_to_image_asset(label));
  return column({composites::imaged_toggle_button(tile), sized_box(std::nullopt, 2 * s),
                 text(app::styles::visual_style::display_label(p.get("caption"_kw)),
                      Value::map({{"style"_kw, Value::map({{"color"_kw, app::styles::color_int(themes::text_secondary)},
                                                           {"size"_kw, 9 * s},
                                                           {"weight"_kw, 600}})},
                                  {"align"_kw, "center"_kw}}))},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "center"_kw}}));
}

// Two switches differ here: :enabled? false removes the whole row, leaving an empty box, while
// :interactive? false keeps the tiles visible but disabled. For both, only an exact false counts.
Element mobile_context_selection_dropdown_buttons(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  if (exactly(p.get("enabled?"_kw), false)) return sized_box(0, 0);
  // Resolved once, so the metrics and the tiles' text sizes use the same number even when the prop
  // is missing.
  const Value scale = Value(number_or(p.get("scale"_kw), 1.0));
  const MobileSelectorMetrics m = mobile_selector_metrics(p.get("width"_kw), scale, p.get("scene-enabled?"_kw));
  const bool tiles_enabled = !exactly(p.get("interactive?"_kw), false);
  const Value on_toggle = p.get("on-toggle"_kw);
  // The helper captures by reference because it is used only during this call. The press it
  // creates outlives the call and so copies the callback and the kind.
  const auto tile = [&](const char* caption, const Value& label, bool image, const Value& kind) {
    return mobile_context_selector_tile(
        Value::map({{"caption"_kw, caption},
                    {"label"_kw, label},
                    {"show-image?"_kw, image},
                    {"enabled?"_kw, tiles_enabled},
                    {"width"_kw, m.button_width},
                    {"height"_kw, m.button_height},
                    {"scale"_kw, scale},
                    {"on-press"_kw, make_fn("mobile-selector-press", [on_toggle, kind](std::span<const Value>) {
                       return invoke(on_toggle, {kind});
                     })}}));
  };
  // Left to right the order is mood, location, scene; mobile_choice_right_offset relies on it to
  // place each column at its tile.
  std::vector<Element> tiles{
      tile("Mood", selected_label(p.get("moods"_kw), p.get("selected-mood"_kw)), true, "mood"_kw),
      sized_box(m.button_gap, std::nullopt),
      tile("Location", selected_label(p.get("locations"_kw), p.get("selected-location"_kw)), true, "location"_kw)};
  if (!exactly(p.get("scene-enabled?"_kw), false)) {
    tiles.push_back(sized_box(m.button_gap, std::nullopt));
    tiles.push_back(tile("Scene", selected_label(p.get("scenes"_kw), p.get("selected-scene"_kw)), false, "scene"_kw));
  }
  // This spacer completes the side width: in the example of 340, three buttons of 106, two gaps of
  // 6 and the inset of 10 fill it exactly.
  tiles.push_back(sized_box(m.corner_inset, std::nullopt));
  return row(std::move(tiles), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

// Puts the session tab into the right-hand overlay. No open flag is kept here: :on-dismiss goes
// straight through, and the caller decides when the panel exists.
std::vector<Element> mobile_session_panel(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  return general::mobile_side_overlay(Value::map({{"child"_kw, in_session_tab(p.get("authority"_kw), true).value()},
                                                  {"scroll?"_kw, false},
                                                  {"on-dismiss"_kw, p.get("on-dismiss"_kw)},
                                                  {"side"_kw, "right"_kw}}));
}

// The settings counterpart on the left, with the tab asked to fill its space and the overlay's own
// scrolling turned off.
std::vector<Element> mobile_settings_panel(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  const Element tab =
      settings_tab(Value::map({{"mobile?"_kw, true}, {"fill?"_kw, true}, {"authority"_kw, p.get("authority"_kw)}}));
  return general::mobile_side_overlay(Value::map({{"child"_kw, tab.value()},
                                                  {"scroll?"_kw, false},
                                                  {"on-dismiss"_kw, p.get("on-dismiss"_kw)},
                                                  {"side"_kw, "left"_kw}}));
}

}  // namespace zorva::ui::features::session_context
