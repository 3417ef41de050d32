/*
 * Builds the scene list column and the text tab strip, both as plain functions of their options.
 * The pane puts the create button and divider above the list on the custom tab, and the list turns
 * each option into a pill whose press sends that option's id to :select-scene!. Selection is never
 * stored here: it is read from the options on each build, so a press shows only after the caller
 * passes a new selected id or index. Press handlers for entries and tabs come from the shared
 * callback cache and so stay the same object between builds.
 */
#include "ui/views/scene_builder_list.h"

#include <string>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "ui/components/general_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/props.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_style.h"
#include "ui/views/scene_builder_internal.h"
#include "ui/views/scene_builder_popup.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace themes = app::styles::themes;
namespace styles = app::styles::styles;
using app::styles::color_int;
using app::styles::qcolor;
using internal::style;
using options::elements;

// An empty custom list draws nothing, since the create button above already says what to do; an
// empty preset list gets a line of text instead.
Element list_body(const Value& props, bool custom) {
  const auto options = elements(props.get("active-scene-options"_kw));
  if (options.empty()) {
    if (custom) return Element();
    return padding(Insets{12, 8, 12, 0},
                   text("No scene presets available.", Value::map({{"style"_kw, style(themes::text_muted, 13)}})));
  }
  const Value selected = props.get("effective-selected-id"_kw);
  const Value select = props.get("select-scene!"_kw);
  std::vector<Element> entries;
  entries.reserve(options.size());
  // With nothing selected no entry is primary: without the nil test, an option lacking a :scene/id
  // would equal the nil selection and light up.
  for (const Value& option : options) {
    const Value id = option.get("scene/id"_kw);
    entries.push_back(
        scene_list_item(Value::map({{"label"_kw, to_text(option.get("scene/name"_kw))},
                                    {"selected?"_kw, !selected.is_nil() && id == selected},
                                    {"on-press"_kw, internal::bound_action("select-scene", select, id)}})));
  }
  // The divider on the custom tab already leaves 8 below itself, so the list adds 0 there and 8 on
  // presets; either way the first entry starts 8 down.
  return scroll_view(Value::map(),
                     padding(Insets{12, custom ? 0.0 : 8.0, 12, 0},
                             focus_group(column(std::move(entries), Value::map({{"main-size"_kw, "min"_kw},
                                                                                {"cross-align"_kw, "stretch"_kw}})))));
}

}  // namespace

// The button and divider keep their own height and the list takes the rest, so a long list scrolls
// beneath them instead of pushing them away.
Element scene_list_pane(const Value& props) {
  const bool custom = props.get("scene-builder-tab"_kw) == "custom"_kw;
  const Value loading = props.get("loading-action"_kw);
  std::vector<Element> children;
  if (custom) {
    // Two separate flags: while a save runs, :loading-action is set but is not :create-scene, so
    // the button goes inert and keeps its label; while a scene is being created it is inert and
    // shows progress.
    children.push_back(new_scene_outline_button(Value::map({{"creating?"_kw, loading == "create-scene"_kw},
                                                            {"inactive?"_kw, !loading.is_nil()},
                                                            {"on-create"_kw, props.get("on-create-new-scene"_kw)}})));
    children.push_back(
        padding(Insets{12, 8, 12, 8}, colored_box(qcolor(themes::border_subtle), sized_box(std::nullopt, 1))));
  }
  children.push_back(expanded(list_body(props, custom)));
  return sized_box(kSceneListWidth, std::nullopt,
                   column(std::move(children), Value::map({{"cross-align"_kw, "stretch"_kw}})))
      .with_key("scene-list-pane"_kw);
}

// Inertness follows :inactive? alone, so a caller that passes :creating? should pass :inactive?
// too, or the button keeps taking presses while it shows progress.
Element new_scene_outline_button(const Value& props) {
  const bool inactive = props.get("inactive?"_kw).truthy();
  Element content;
  if (props.get("creating?"_kw).truthy()) {
    content = center(sized_box(
        18, 18,
        circular_progress(
            Value::map({{"stroke-width"_kw, 2}, {"size"_kw, 18}, {"color"_kw, color_int(themes::text_primary)}}))));
  } else {
    content = options::one_line_scaled_label("+ New Scene", styles::button_text(themes::text_primary));
  }
  Decoration outline;
  outline.borders.fill(BorderSide{1.5, qcolor(themes::border_subtle)});
  outline.radii = {styles::radius_pill, styles::radius_pill, styles::radius_pill, styles::radius_pill};
  const Value on_create = props.get("on-create"_kw);
  // While inactive the tap handler is nil, which is what stops a second press; the fade below is
  // only the visible sign. The ink takes the outline's pill radius so that it stays within the
  // border.
  Element button = decorated_box(std::move(outline),
                                 ink_well(Value::map({{"on-tap"_kw, inactive ? Value() : options::callable(on_create)},
                                                      {"radius"_kw, styles::radius_pill}}),
                                          padding(styles::pad_pill_button, std::move(content))));
  if (inactive) button = opacity(components::general::kInactiveOpacity, std::move(button));
  return padding(Insets{12, 12, 12, 0}, std::move(button)).with_key("new-scene-button"_kw);
}

// The space between entries is the 8 below each one, the last included, so the column needs no
// gaps of its own.
Element scene_list_item(const Value& props) {
  return padding(
      Insets{0, 0, 0, 8},
      scene_pill(Value::map({{"label"_kw, props.get("label"_kw)},
                             {"loading?"_kw, false},
                             {"disabled?"_kw, false},
                             {"elide?"_kw, true},
                             {"variant"_kw, props.get("selected?"_kw).truthy() ? "primary"_kw : "secondary"_kw},
                             {"on-press"_kw, props.get("on-press"_kw)}})));
}

// Tabs are told apart by position alone, in the order of :tabs, so the same number serves for the
// selected test, the press and the element key.
Element compact_top_nav_tabs(const Value& props) {
  const double width = props::number(props.get("tab-width"_kw), 132);
  const double pad_h = props::number(props.get("tab-padding-h"_kw), 6);
  const double pad_v = props::number(props.get("tab-padding-v"_kw), 6);
  const Value selected_index = props.get("selected-index"_kw);
  const Value on_select = options::callable(props.get("on-select"_kw));
  const Value label_color = props.get("label-color"_kw);
  std::vector<Element> tabs;
  std::int64_t i = 0;
  for (const Value& label : elements(props.get("tabs"_kw))) {
    // Compared as doubles, so 1 and 1.0 both pick the second tab. A nil or out-of-range index
    // selects none.
    const bool selected = selected_index.is_number() && selected_index.as_number() == static_cast<double>(i);
    // A given :label-color applies to selected and unselected tabs alike, leaving the underline as
    // the only mark of the selection.
    const QColor color = !label_color.is_nil() ? color_from(label_color, Qt::white)
                                               : qcolor(selected ? themes::accent_primary : themes::text_secondary);
    Decoration underline;
    // Unselected tabs carry the same 2 wide border in transparent, so selecting a tab changes the
    // colour and not the border's width.
    underline.borders[3] = BorderSide{2, selected ? qcolor(themes::accent_primary) : QColor(Qt::transparent)};
    Element tab = decorated_box(
        std::move(underline),
        padding(Insets::symmetric(pad_h, pad_v),
                center(text(
                    options::label_text(label),
                    Value::map({{"style"_kw,
                                 Value::map({{"color"_kw, color_value(color)}, {"size"_kw, 13}, {"weight"_kw, 600}})},
                                {"max-lines"_kw, 1},
                                {"soft-wrap"_kw, false}})))));
    if (!on_select.is_nil()) {
      // The position is bound into the handler: pressing the third tab calls :on-select with 2.
      tab = ink_well(Value::map({{"on-tap"_kw, internal::bound_action("select-tab", on_select, Value(i))},
                                 {"selected"_kw, selected}}),
                     std::move(tab));
    }
    tabs.push_back(sized_box(width, std::nullopt, std::move(tab)).with_key(Value::vector({"nav-tab"_kw, i})));
    ++i;
  }
  return focus_group(row(std::move(tabs), Value::map({{"main-size"_kw, "min"_kw}})));
}

}  // namespace zorva::ui::views::scene_builder
