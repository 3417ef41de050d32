/*
 * Builds the rows of a member list, one kind for members and one for pending requests, plus the
 * menu and the fixed slot at the end of a member's row. The member row chooses its end control
 * from flags in the member map, and both kinds of row share the name label and the gap below.
 * Callbacks are bound to the whole member or request map when the row is built, so a press reports
 * the map the row was drawn from.
 */
#include "ui/components/general_members.h"

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_display_colors.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/popup_menu.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/tap.h"

namespace zorva::ui::components::general {
namespace {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

constexpr double kIconSize = 24;
constexpr double kMenuButtonPadding = 8;
constexpr double kActionPadding = 5;
constexpr double kActionGap = 6;
const char* const kUnknownMember = "Unknown member";

// A function of no arguments that calls `callback` with `arg`; nil when there is nothing to call.
Value calling(const char* name, const Value& callback, const Value& arg) {
  // A missing callback gives nil, so the controls can tell that there is nothing to call.
  // Arguments of the press itself are dropped; the callback gets only the bound value.
  const Value fn = options::callable(callback);
  if (fn.is_nil()) return Value();
  return make_fn(name, [fn, arg](std::span<const Value>) {
    call_fn(fn, {arg});
    return Value();
  });
}

Element one_line_name(const Value& name, Value style) {
  return basics::general::outlined_label(name, style, Value::map({{"max-lines"_kw, 1}}));
}

Element with_gap_below(Element child) { return padding(Insets{0, 0, 0, kMemberRowGap}, std::move(child)); }

// The own row's edit button: drawn enabled whatever its callback, since the member list always
// passes one; without it a press does nothing.
Element edit_button(const Value& member, const Value& on_begin_edit) {
  Value on_press = calling("member-begin-edit", on_begin_edit, member);
  if (on_press.is_nil()) on_press = make_fn("member-begin-edit", [](std::span<const Value>) { return Value(); });
  return icon_button(Value::map({{"icon"_kw, "edit"},
                                 {"size"_kw, kIconSize},
                                 {"color"_kw, color_int(themes::text_secondary)},
                                 {"on-pressed"_kw, on_press}}));
}

Element end_control(const Value& o) {
  const Value member = o.get("member"_kw);
  // The order matters: the member's own row gets the edit button even when :can-manage? is set
  // too, so that row does not offer the menu with its kick entry.
  if (member.get("self?"_kw).truthy()) return edit_button(member, o.get("on-begin-edit"_kw));
  if (!member.get("can-manage?"_kw).truthy()) return icon("person", kIconSize, qcolor(themes::text_secondary));
  return member_action_menu(
      Value::map({{"member"_kw, member},
                  {"on-grant-collaborative-control"_kw, o.get("on-grant-collaborative-control"_kw)},
                  {"on-revoke-collaborative-control"_kw, o.get("on-revoke-collaborative-control"_kw)},
                  {"on-kick-member"_kw, o.get("on-kick-member"_kw)}}));
}

// A coloured word that calls `on_tap` on every tap; there is no busy or disabled state.
Element action_word(const char* word, app::styles::Color color, Value on_tap) {
  Element label = basics::general::outlined_label(word, styles::button_text(color));
  Element area = tap_region(on_tap, padding(Insets::symmetric(kActionPadding, 0), std::move(label)));
  return semantics(
      Value::map(
          {{"role"_kw, "button"_kw}, {"label"_kw, word}, {"enabled"_kw, !on_tap.is_nil()}, {"on-tap"_kw, on_tap}}),
      std::move(area));
}

}  // namespace

Value member_label(const Value& member) {
  // The first value that is neither nil nor false wins: a member with :name "Ann" and :id 7 gives
  // "Ann". The value is returned as it is, so an id need not be text.
  for (const Value& key : {"display-name"_kw, "name"_kw, "id"_kw}) {
    const Value v = member.is_map() ? member.get(key) : Value();
    if (v.truthy()) return v;
  }
  return Value(kUnknownMember);
}

Element member_list_row(const Value& options) {
  const Value member = options.get("member"_kw);
  // A member without a display colour is drawn in the default of hsv_to_color, 0xFF4495E5.
  const Value name_style =
      Value::map({{"color"_kw, color_int(hsv_to_color(member.get("display-color"_kw)))}, {"weight"_kw, 600}});
  // The name takes the room left over by the fixed slot, so the end controls line up down the
  // list.
  std::vector<Element> children = {
      row({expanded(one_line_name(options.get("label"_kw), name_style)), member_action_slot(end_control(options))},
          Value::map({{"cross-align"_kw, "center"_kw}}))};
  // The editor is a finished element handed in by the caller; it goes below the name row but above
  // the gap, and stretches to the full width.
  if (options.get("editor"_kw).truthy()) children.push_back(Element::from(options.get("editor"_kw)));
  return with_gap_below(
      column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}})));
}

Element member_action_menu(const Value& options) {
  const Value member = options.get("member"_kw);
  const Value grant = options.get("on-grant-collaborative-control"_kw);
  const Value revoke = options.get("on-revoke-collaborative-control"_kw);
  const Value kick = options.get("on-kick-member"_kw);
  // The entries come from a function that holds its own copies of the member and the callbacks, so
  // it can run after this call has returned. Grant and revoke exclude each other, chosen by the
  // captured member.
  MenuEntriesFn entries = [member, grant, revoke, kick] {
    std::vector<MenuEntry> out;
    if (member.get("collaborative-control?"_kw).truthy())
      out.push_back({"Revoke collaborative control", calling("member-revoke", revoke, member)});
    else
      out.push_back({"Grant collaborative control", calling("member-grant", grant, member)});
    out.push_back({"Kick member", calling("member-kick", kick, member)});
    return out;
  };
  Element gear = padding(Insets::all(kMenuButtonPadding), icon("settings", kIconSize, qcolor(themes::text_secondary)));
  Element button = semantics(Value::map({{"role"_kw, "button"_kw}, {"label"_kw, "Show menu"}}),
                             popup_menu_button(std::move(entries), std::move(gear)));
  return tooltip("Show menu", std::move(button));
}

Element member_action_slot(Element control) {
  return sized_box(kMemberSlotSize, kMemberSlotSize, center(std::move(control)));
}

Element pending_member_list_row(const Value& options) {
  const Value request = options.get("member"_kw);
  const Value given = request.is_map() ? request.get("display-name"_kw) : Value();
  // Only the display name counts here, where member_label would go on to :name and :id, so a
  // request without one shows the fallback.
  const Value name = given.truthy() ? given : Value(kUnknownMember);
  const Value name_style = Value::map({{"color"_kw, color_int(themes::text_primary)}, {"weight"_kw, 600}});
  // The name gets the room the two words leave. Each word has 5 of padding on both sides and a gap
  // of 6 lies between them, so their texts stand 16 apart.
  return with_gap_below(
      row({expanded(one_line_name(name, name_style)),
           action_word("Approve", app::styles::visual_style::frame_primary(),
                       calling("member-approve", options.get("on-approve"_kw), request)),
           sized_box(kActionGap, std::nullopt),
           action_word("Reject", themes::error_color, calling("member-reject", options.get("on-reject"_kw), request))},
          Value::map({{"cross-align"_kw, "center"_kw}})));
}

}  // namespace zorva::ui::components::general
