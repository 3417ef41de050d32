/*
 * Lays out the whole scene builder as a header, a middle row with the scene list beside the editor
 * pane, and a footer of save buttons. It also owns the two content tab tables and the conversions
 * between a tab's key and its position. The caller converts with those functions and passes the
 * results in as options; the layout function itself does not call them. All state arrives in one
 * option map, from which the list and the pane each get just the keys they read, while the header
 * and footer read the full map.
 */
#include "ui/views/scene_builder_main_content.h"

#include <string>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/text.h"
#include "ui/views/scene_builder_editor.h"
#include "ui/views/scene_builder_internal.h"
#include "ui/views/scene_builder_list.h"
#include "ui/views/scene_builder_popup.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::color_int;
using app::styles::qcolor;

// Width of the footer buttons, except that the reset or delete button shrinks to 120 on mobile.
constexpr double kFooterButtonWidth = 168;

// Only an exact true means mobile; nil or another truthy value gives the wide layout.
bool is_mobile(const Value& mobile) { return mobile == Value(true); }

// The tab strip speaks in positions and the caller in keywords, so the header translates both
// ways: :custom is shown as index 1 and any other tab as 0.
Element header(const Value& props) {
  const Value select_tab = props.get("select-tab!"_kw);
  const Value on_close = props.get("on-close"_kw);
  Decoration line;
  line.borders[3] = BorderSide{1.4, qcolor(themes::accent_primary)};
  return decorated_box(
      std::move(line),
      padding(Insets::symmetric(16, 4),
              row({compact_top_nav_tabs(Value::map(
                       {{"tabs"_kw, Value::vector({"Presets", "Custom"})},
                        {"selected-index"_kw, props.get("scene-builder-tab"_kw) == "custom"_kw ? 1 : 0},
                        {"tab-width"_kw, 116},
                        {"label-color"_kw, Value(std::int64_t{0xFFFFFFFF})},
                        {"on-select"_kw, internal::cached_fn(Value::vector({"select-builder-tab"_kw, select_tab}),
                                                             [&] {
                                                               // Cached under `select_tab`, which is all the
                                                               // function captures, so the strip gets the same
                                                               // object until the caller supplies a different
                                                               // handler.
                                                               return make_fn(
                                                                   "select-builder-tab",
                                                                   [select_tab](std::span<const Value> a) {
                                                                     // Pressing Custom passes 1 and sends :custom; 0, or
                                                                     // a call without arguments, sends :presets. The
                                                                     // order of the two labels above must match this
                                                                     // test.
                                                                     const bool custom = !a.empty() && a[0] == Value(1);
                                                                     return invoke(select_tab, {custom ? "custom"_kw
                                                                                                       : "presets"_kw});
                                                                   });
                                                             })}})),
                   expanded(sized_box(std::nullopt, std::nullopt)),
                   icon_button(Value::map({{"icon"_kw, "close"},
                                           {"tooltip"_kw, "Close scene builder"},
                                           {"color"_kw, color_int(themes::text_secondary)},
                                           {"on-pressed"_kw, on_close}}))
                       .with_key("close-scene-builder"_kw)})));
}

// The label, progress and press handler come from the descriptor. Whether the button is disabled
// is the caller's decision, since that depends on the state of the whole footer.
Element footer_button(const Value& descriptor, const Value& variant, bool disabled, double width) {
  return sized_box(width, std::nullopt,
                   scene_pill(Value::map({{"label"_kw, descriptor.get("label"_kw)},
                                          {"loading?"_kw, descriptor.get("loading?"_kw).truthy()},
                                          {"disabled?"_kw, disabled},
                                          {"variant"_kw, variant},
                                          {"on-press"_kw, descriptor.get("on-press"_kw)}})));
}

// Any loading action, or an editor that is not enabled, blocks all three buttons. A duplicate name
// blocks just the two saves, so a scene with a clashing name can still be reset or deleted.
Element footer(const Value& props) {
  const bool mobile = is_mobile(props.get("mobile?"_kw));
  const bool blocked = !props.get("loading-action"_kw).is_nil() || !props.get("editor-enabled?"_kw).truthy();
  const bool saves_disabled = blocked || props.get("duplicate-name?"_kw).truthy();
  const Value third = props.get("reset-or-delete-button"_kw);
  Decoration bar;
  bar.fill = qcolor(themes::bg_primary);
  bar.borders[1] = BorderSide{1, qcolor(themes::border_subtle)};
  std::vector<Element> lines;
  // A failed save says why above the buttons that made it.
  if (const Value error = props.get("save-error"_kw); error.is_string()) {
    // The error line and its gap are added together and only for a string, so without an error the
    // footer holds just the button row.
    lines.push_back(
        text(std::string(error.as_string()),
             Value::map({{"style"_kw, Value::map({{"size"_kw, 13}, {"color"_kw, color_int(themes::error_color)}})},
                         {"align"_kw, "center"_kw}}))
            .with_key("save-error"_kw));
    lines.push_back(internal::vgap(8));
  }
  // The save pair is centred in what remains between 212 held empty on the left (200 + 12) and the
  // third button with its gap on the right. That right side takes 180 on the wide layout (12 +
  // 168) and 132 on mobile (12 + 120).
  lines.push_back(
      row({internal::hgap(200), internal::hgap(12),
           expanded(center(row(
               {footer_button(props.get("save-scene-button"_kw), "primary"_kw, saves_disabled, kFooterButtonWidth)
                    .with_key("primary-save"_kw),
                internal::hgap(8),
                footer_button(props.get("secondary-save-button"_kw), "secondary"_kw, saves_disabled, kFooterButtonWidth)
                    .with_key("secondary-save"_kw)},
               Value::map({{"main-size"_kw, "min"_kw}})))),
           internal::hgap(12),
           footer_button(third, third.get("variant"_kw), blocked || third.get("disabled?"_kw).truthy(),
                         mobile ? 120 : kFooterButtonWidth)
               .with_key("reset-or-delete"_kw)}));
  return decorated_box(
      std::move(bar),
      padding(mobile ? Insets{12, 8, 12, 10} : Insets::all(16),
              column(std::move(lines), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}))));
}

}  // namespace

// Built once on first use and returned by reference, so repeated builds get the same value. The
// keys must stay in step with the editor pane's choice of content, and the order defines the tab
// positions.
const Value& scene_builder_content_tabs() {
  static const Value tabs =
      Value::vector({Value::map({{"key"_kw, "moods-locations"_kw}, {"label"_kw, "Moods & Locations"}}),
                     Value::map({{"key"_kw, "details"_kw}, {"label"_kw, "Details"}})});
  return tabs;
}

// Details is split in two here, so a position means different things in the two layouts: index 1
// is :description here but :details on the wide one. Convert with the same mobile value the tabs
// were drawn with.
const Value& scene_builder_mobile_content_tabs() {
  static const Value tabs =
      Value::vector({Value::map({{"key"_kw, "moods-locations"_kw}, {"label"_kw, "Moods & Locations"}}),
                     Value::map({{"key"_kw, "description"_kw}, {"label"_kw, "Description"}}),
                     Value::map({{"key"_kw, "triggers"_kw}, {"label"_kw, "Triggers"}})});
  return tabs;
}

const Value& content_tabs(const Value& mobile) {
  return is_mobile(mobile) ? scene_builder_mobile_content_tabs() : scene_builder_content_tabs();
}

// A key absent from the current layout gives 0, the pickers. For example :triggers is 2 on mobile
// but 0 on the wide layout, so a switch of layout still yields a valid position.
std::int64_t content_tab_index(const Value& key, const Value& mobile) {
  std::int64_t i = 0;
  for (const Value& tab : content_tabs(mobile).items()) {
    if (tab.get("key"_kw) == key) return i;
    ++i;
  }
  return 0;
}

// The inverse of the index lookup, with the same fallback: index 2 is :triggers on mobile but
// :moods-locations on the wide layout, which has two tabs.
Value content_tab_key(const Value& index, const Value& mobile) {
  const Value& tabs = content_tabs(mobile);
  // The range is tested on the signed value, before the cast to an unsigned index below, where a
  // negative number would turn into a huge one.
  if (!index.is_int() || index.as_int() < 0 || index.as_int() >= static_cast<std::int64_t>(tabs.count()))
    return "moods-locations"_kw;
  return tabs.nth(static_cast<std::size_t>(index.as_int())).get("key"_kw);
}

// Options are copied over by name, so one added to the pane or the list must also be named here,
// or it arrives as nil. An option outside both lists, such as :save-error, can change while the
// two maps stay equal to those of the last build.
Element scene_builder_main_content(const Value& props) {
  // The pane knows the selection as :selected-scene-id, so this key is renamed and stands outside
  // the loop.
  Value pane_props = Value::map({{"selected-scene-id"_kw, props.get("effective-selected-id"_kw)}});
  for (const char* k :
       {"content-tabs", "active-content-tab", "active-content-tab-index", "set-content-tab!", "ui-scene",
        "scene-builder-tab", "editor-enabled?", "duplicate-name?", "mobile?", "all-moods", "all-locations",
        "validation-flash?", "validation-flash-fields", "validation-flash-seq", "on-validation-flash-end!"}) {
    pane_props = std::move(pane_props).assoc(Value::keyword(k), props.get(Value::keyword(k)));
  }
  Value list_props = Value::map();
  // The list keeps the name :effective-selected-id. :scene-builder-tab goes to both sides: here it
  // decides on the create button, in the pane whether the name can be edited.
  for (const char* k : {"scene-builder-tab", "on-create-new-scene", "loading-action", "select-scene!",
                        "active-scene-options", "effective-selected-id"}) {
    list_props = std::move(list_props).assoc(Value::keyword(k), props.get(Value::keyword(k)));
  }
  // Header and footer keep their own height and the middle row takes the rest, which bounds the
  // scrolling list and the editor box. The left inset is 0 because the list's entries and button
  // already bring 12 of their own.
  return column({header(props),
                 expanded(padding(Insets{0, 16, 16, 16}, row({scene_list_pane(list_props), internal::hgap(16),
                                                              expanded(scene_editor_pane(pane_props))},
                                                             Value::map({{"cross-align"_kw, "stretch"_kw}})))),
                 footer(props)},
                Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::views::scene_builder
