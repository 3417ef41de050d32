/*
 * Builds the part of the editor where a scene's name, active flag, description and triggers are
 * shown and changed. Each builder is a plain function from a props map to an element and keeps no
 * edit state of its own. Edits leave through function values that call the scene draft
 * transactions directly, so nothing is returned to the caller. The mobile flag picks between
 * fields edited in place and tiles that open a sheet, and both forms write through the same
 * transactions.
 */
#include "ui/views/scene_builder_details.h"

#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_scene_draft.h"
#include "app/styles/themes.h"
#include "core/text.h"
#include "ui/components/general_switches.h"
#include "ui/components/text_entry.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"
#include "ui/views/scene_builder_internal.h"
#include "ui/views/scene_builder_triggers.h"

namespace zorva::ui::views::scene_builder {

namespace {

using namespace literals;
namespace themes = app::styles::themes;
namespace styles = app::styles::styles;
namespace tx = app::state::transactions;
using app::styles::color_int;
using internal::style;
using internal::vgap;

bool is_mobile_props(const Value& props) { return props.get("mobile?"_kw) == Value(true); }

// A function value writing its first argument (nil when none) with `write`.
Value writer(std::string name, Value (*write)(const Value&)) {
  // The function pointer is captured by value, so the closure stays valid after this call returns.
  // What the write returns is dropped and the caller gets nil; arguments after the first are
  // ignored.
  return make_fn(std::move(name), [write](std::span<const Value> a) {
    write(a.empty() ? Value() : a[0]);
    return Value();
  });
}

// The looks are assoc'ed last, so they replace the same keys in the caller's props. Other keys,
// such as the focused outline of the title field, pass through unchanged.
Value field_looks(Value props) {
  return std::move(props)
      .assoc("fill-color"_kw, color_int(themes::bg_elevated))
      .assoc("style"_kw, styles::input_text())
      .assoc("outline-color"_kw, color_int(themes::border_subtle))
      .assoc("outline-width"_kw, 1);
}

// Made on the first call and kept for the life of the process, so every build hands the switch the
// same function value and the returned reference stays valid.
const Value& set_active() {
  static const Value fn = writer("set-active", tx::is_set_scene_builder_active);
  return fn;
}

const Value& set_description() {
  static const Value fn = writer("set-description", tx::set_scene_builder_description);
  return fn;
}

// The narrow layout's description: a tile showing it (three lines at most) or the hint, opening
// the sheet that edits it. What the sheet confirms is stored exactly as entered.
Element description_tile(const Value& description) {
  // A description that is not a string, nil included, counts as empty text here.
  const std::string shown = description.is_string() ? std::string(description.as_string()) : std::string();
  // Trimming only decides whether the hint is shown: "  " gives the hint, while " a " is drawn
  // with its spaces.
  const bool blank = text::trim(shown).empty();
  Decoration tile;
  tile.fill = qcolor(themes::bg_elevated);
  tile.borders.fill(BorderSide{1, qcolor(themes::border_subtle)});
  tile.radii = {styles::radius_medium, styles::radius_medium, styles::radius_medium, styles::radius_medium};
  Element content =
      text(blank ? std::string("Scene description") : shown,
           Value::map({{"style"_kw, blank ? styles::input_hint_text() : styles::input_text()}, {"max-lines"_kw, 3}}));
  // The sheet receives the description itself, not the text drawn on the tile, so the hint never
  // becomes content to edit.
  return components::general::text_input_overlay(
      Value::map({{"multiline?"_kw, true},
                  {"value"_kw, description},
                  {"title"_kw, "Description"},
                  {"hint"_kw, "Scene description"},
                  {"on-submit"_kw, set_description()}}),
      constrained_box(
          Constraints{0, kInfinity, 72, kInfinity},
          decorated_box(std::move(tile), padding(Insets::all(12), align(Alignment::top_left(), std::move(content))))));
}

Element description_section(const Value& props) {
  const Value description = props.get("description"_kw);
  // The wide field writes on every change as well as on submit, so leaving it needs no separate
  // commit. Its key carries the scene id: id "x" gives "x::description", which differs from the
  // title's "x::name". Typing leaves the key alone, while selecting another scene changes it, so
  // the field is not taken for the previous scene's.
  Element field =
      is_mobile_props(props)
          ? description_tile(description)
          : text_field(field_looks(Value::map({{"label"_kw, "Description"},
                                               {"initial-text"_kw, description.is_string() ? description : Value("")},
                                               {"multiline"_kw, true},
                                               {"min-lines"_kw, 3},
                                               {"max-lines"_kw, 3},
                                               {"on-changed"_kw, set_description()},
                                               {"on-submit"_kw, set_description()}})))
                .with_key(Value(to_text(props.get("selected-scene-id"_kw)) + "::description"));
  // The column takes only the height of its content, because details_column puts it either in a
  // scroll view or above the expanded trigger editor.
  return column({text("Description", Value::map({{"style"_kw, style(themes::text_secondary, 14, 600)}})), vgap(2),
                 text("This helps Zorva suggest scene changes more accurately.",
                      Value::map({{"style"_kw, style(themes::text_muted, 11)}})),
                 vgap(8), std::move(field)},
                Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace

Element scene_title(const Value& props) {
  const Value name = props.get("name"_kw);
  const bool mobile = is_mobile_props(props);
  // Shared by the read-only title and the mobile tile. The text sits at the left and is centred
  // vertically in the fixed-height box that scene_metadata_fields puts around it.
  auto shown = [&] {
    return align(Alignment{-1, 0},
                 internal::one_line(to_text(name), style(themes::text_primary, mobile ? 18 : 20, 700)));
  };
  // Without edit permission both layouts get the same plain text, with no field, sheet or write.
  if (!props.get("allow-edit?"_kw).truthy()) return shown();
  static const Value set_name = writer("set-name", tx::set_scene_builder_name);
  if (mobile) {
    // The name as shown, opening the sheet that renames; a cancelled sheet writes nothing.
    return components::general::text_input_overlay(Value::map({{"value"_kw, name.is_string() ? name : Value("")},
                                                               {"title"_kw, "Scene name"},
                                                               {"hint"_kw, "Scene name"},
                                                               {"on-submit"_kw, set_name}}),
                                                   shown());
  }
  // Any name that is not a string starts the field empty, whereas the read-only form shows its
  // to_text. On focus the outline goes from width 1 to 1.5 and takes the accent colour.
  return text_field(field_looks(Value::map({{"label"_kw, "Title"},
                                            {"initial-text"_kw, name.is_string() ? name : Value("")},
                                            {"focused-outline-color"_kw, color_int(themes::accent_primary)},
                                            {"focused-outline-width"_kw, 1.5},
                                            {"on-changed"_kw, set_name},
                                            {"on-submit"_kw, set_name}})))
      .with_key(Value(to_text(props.get("selected-scene-id"_kw)) + "::name"));
}

Element scene_metadata_fields(const Value& props) {
  const Value scene = props.get("ui-scene"_kw);
  const bool mobile = is_mobile_props(props);
  const Value active = scene.get("scene/active?"_kw);
  Element title = scene_title(Value::map({{"name"_kw, scene.get("scene/name"_kw)},
                                          {"allow-edit?"_kw, props.get("allow-name-icon-edit?"_kw)},
                                          {"mobile?"_kw, mobile},
                                          {"selected-scene-id"_kw, props.get("selected-scene-id"_kw)}}));
  // A missing active flag counts as on: nil and true show the switch on, false shows it off. The
  // switch stays enabled even when the name may not be edited, so such a scene can still be turned
  // on or off.
  Element active_group =
      row({text("Active", Value::map({{"style"_kw, style(themes::text_secondary, 12, 600)}})), internal::hgap(4),
           components::general::switch_fn(Value::map({{"value"_kw, active.is_nil() || active.truthy()},
                                                      {"enabled?"_kw, true},
                                                      {"color"_kw, color_int(themes::accent_primary)},
                                                      {"on-changed"_kw, set_active()}}))},
          Value::map({{"main-size"_kw, "min"_kw}}));
  // The title takes the width left over by the gap and the switch group. The fixed height, 38 on
  // mobile and 42 otherwise, keeps the row the same whether the title is text or a field.
  std::vector<Element> items{row({expanded(sized_box(std::nullopt, mobile ? 38 : 42, std::move(title))),
                                  internal::hgap(8), std::move(active_group)})};
  // This only adds the message under the row; the flag is worked out by the caller, and the title
  // stays editable so the name can be changed.
  if (props.get("duplicate-name?"_kw).truthy()) {
    items.push_back(vgap(8));
    items.push_back(text("Cannot create scenes with duplicate names",
                         Value::map({{"style"_kw, style(themes::error_color, 12, 500)}})));
  }
  return column(std::move(items), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "start"_kw}}));
}

Element details_column(const Value& props) {
  const Value tab = props.get("active-content-tab"_kw);
  // A lambda, so the trigger editor is built only in the branches that show it and not for the
  // description tab.
  auto editor = [&] {
    return editable_trigger_field_with_context(props.get("selected-scene-id"_kw), props.get("triggers"_kw),
                                               props.get("scene-moods"_kw), props.get("scene-locations"_kw),
                                               is_mobile_props(props));
  };
  if (tab == "description"_kw) return scroll_view(Value::map(), description_section(props));
  if (tab == "triggers"_kw) return editor();
  // Any other tab value, nil included, stacks both parts: the description keeps its own height and
  // the editor fills what remains.
  return column({description_section(props), vgap(8), expanded(editor())},
                Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace zorva::ui::views::scene_builder
