/*
 * Assembles the account, help and admin sections of the settings view from property maps, along
 * with the buttons they share. State such as editing, confirming or exporting lives with the
 * caller: it comes in as flags, and taps go back out through the given handlers. The exception is
 * the help links, which open the browser themselves and report a failure through one shared cell
 * that the help section watches.
 */
#include "ui/features/settings_sections.h"

#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_session.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/fn.h"
#include "platform/url_launcher.h"
#include "ui/components/general_buttons.h"
#include "ui/components/text_entry.h"
#include "ui/features/session_context_session_buttons.h"
#include "ui/features/settings_state.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/keys.h"
#include "ui/toolkit/text_field.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::settings {
namespace {

using namespace literals;
namespace themes = app::styles::themes;
using app::styles::color_int;
using app::styles::qcolor;

constexpr double kLineGap = 8;
// A fixed width keeps the button from changing size when its label switches between "Sign out" and
// "Confirm".
constexpr double kSignOutWidth = 140;
// Fixed for the same reason: "Export app state" becomes "Exporting..." during a run.
constexpr double kExportWidth = 200;
constexpr double kLinkIconSize = 18;

Element vgap() { return sized_box(std::nullopt, kLineGap); }
Element end_row(Element child) { return row({std::move(child)}, Value::map({{"main-align"_kw, "end"_kw}})); }
Value small_copy(app::styles::Color color) {
  return Value::map({{"font-size"_kw, 12}, {"color"_kw, color_int(color)}});
}
// Nil, non-strings and "" all mean there is nothing to say, so callers can clear a message with
// either nil or "".
bool non_empty_text(const Value& v) { return v.is_string() && !v.as_string().empty(); }

// The given name is just the initial text. Edits leave through :on-display-name-change as they are
// typed, and submitting calls save without an argument, so the caller must keep the latest text it
// was told about.
Element display_name_field(const Value& props) {
  const QColor frame = qcolor(app::styles::visual_style::frame_primary());
  return text_field(Value::map({{"initial-text"_kw, props.get("display-name"_kw)},
                                {"label"_kw, "Display name"},
                                {"autofocus"_kw, true},
                                {"dense"_kw, true},
                                {"style"_kw, app::styles::styles::input_text()},
                                {"label-style"_kw, app::styles::styles::input_label_text()},
                                {"floating-label-style"_kw, app::styles::styles::input_hint_text()},
                                {"fill-color"_kw, color_int(themes::bg_elevated)},
                                {"outline-color"_kw, color_int(themes::border_subtle)},
                                {"focused-outline-color"_kw, Value(static_cast<std::int64_t>(frame.rgba()))},
                                {"outline-width"_kw, 1},
                                {"focused-outline-width"_kw, 1.5},
                                {"on-changed"_kw, props.get("on-display-name-change"_kw)},
                                {"on-submit"_kw,
                                 make_fn("save-display-name",
                                         [save = props.get("on-display-name-save"_kw)](std::span<const Value>) {
                                           // The text that comes with the submit is dropped, and a
                                           // missing save handler makes submitting do nothing.
                                           return save.is_nil() ? Value() : call_fn(save, {});
                                         })}}))
      .with_key("account-display-name-field");
}

// One button with two roles: it starts the editing, and while editing it saves. Without the
// matching handler :on-pressed is left out of the map.
Element edit_button(const Value& props, bool editing) {
  const Value handler = props.get(editing ? "on-display-name-save"_kw : "on-display-name-edit"_kw);
  Value p = Value::map({{"icon"_kw, editing ? "check" : "edit"},
                        {"color"_kw, color_int(themes::text_secondary)},
                        {"tooltip"_kw, editing ? "Save display name" : "Edit display name"}});
  if (!handler.is_nil()) p = std::move(p).assoc("on-pressed"_kw, handler);
  return icon_button(std::move(p));
}

// On mobile the name is edited in an overlay instead of in the row, so the edit, save and cancel
// states of the desktop field are not used.
Element mobile_edit_button(const Value& props) {
  const Value change = props.get("on-display-name-change"_kw);
  const Value save = props.get("on-display-name-save"_kw);
  // Performs the desktop steps in one go. Change must run before save: save takes no argument, so
  // it would otherwise store the name from before the edit. A submit without arguments reports nil
  // as the new name.
  const Value submit = make_fn("mobile-display-name", [change, save](std::span<const Value> args) {
    if (!change.is_nil()) call_fn(change, {args.empty() ? Value() : args[0]});
    if (!save.is_nil()) call_fn(save, {});
    return Value();
  });
  return components::general::text_input_overlay(
      Value::map({{"title"_kw, "Display name"},
                  {"hint"_kw, "Display name"},
                  {"value"_kw, props.get("display-name"_kw)},
                  {"on-submit"_kw, submit}}),
      padding(Insets::all(8), icon("edit", 24, qcolor(themes::text_secondary))));
}

}  // namespace

// Others get the same order with the admin entry taken out. This decides what is listed;
// admin_section itself does not check for the role.
Value visible_categories(bool admin) {
  if (admin) return category_order();
  std::vector<Value> out;
  for (const Value& c : category_order().items())
    if (c != "admin"_kw) out.push_back(c);
  return Value::vector(std::move(out));
}

// Sets the height, key prefix and countdown length shared by the settings buttons; the props pass
// through unchanged.
Element action_button(const Value& props) {
  return session_context::countdown_pill_button(props, kActionButtonHeight, "settings-confirm", kConfirmCountdown);
}

// The first press and the confirming press call the same :on-press, so the caller tells them apart
// by its own confirm state. The countdown runs while confirming, and its end is reported through
// :on-timeout, where the caller can take the confirmation back. The sequence value is handed on as
// given.
Element sign_out_button(const Value& props) {
  const bool confirming = props.get("confirm-visible?"_kw).truthy();
  return sized_box(kSignOutWidth, kActionButtonHeight,
                   action_button(Value::map({{"label"_kw, confirming ? "Confirm" : "Sign out"},
                                             {"variant"_kw, "danger"_kw},
                                             {"disabled?"_kw, false},
                                             {"loading?"_kw, false},
                                             {"confirm-countdown?"_kw, confirming},
                                             {"confirm-key"_kw, "sign-out"},
                                             {"confirm-seq"_kw, props.get("confirm-seq"_kw)},
                                             {"on-confirm-timeout"_kw, props.get("on-timeout"_kw)},
                                             {"on-press"_kw, props.get("on-press"_kw)}})));
}

Element account_section(const Value& props) {
  const bool mobile = props.get("mobile?"_kw).truthy();
  // The inline editor is for desktop alone: on mobile an editing flag is ignored and the plain
  // line stays.
  const bool editing = props.get("display-name-editing?"_kw).truthy() && !mobile;
  const std::string line = "Display name: " + app::styles::visual_style::display_label(props.get("display-name"_kw));
  // Escape leaves the name as it was, as the editor's cancel does.
  // While editing, the field says how long a name may be.
  Element name = editing
                     ? escape_scope(props.get("on-display-name-cancel"_kw),
                                    column({display_name_field(props),
                                            settings_copy(Value(app::state::transactions::display_name_limit_text()),
                                                          small_copy(themes::text_secondary))},
                                           Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}})))
                     : settings_copy(Value(line), Value::map({{"max-lines"_kw, 1}, {"ellipsis"_kw, true}}));
  std::vector<Element> children{
      settings_copy(props.get("account-email"_kw)),
      vgap(),
      row({expanded(std::move(name)), mobile ? mobile_edit_button(props) : edit_button(props, editing)}),
      vgap(),
      end_row(sign_out_button(Value::map({{"confirm-visible?"_kw, props.get("sign-out-confirm-visible?"_kw)},
                                          {"confirm-seq"_kw, props.get("sign-out-confirm-seq"_kw)},
                                          {"on-press"_kw, props.get("on-sign-out"_kw)},
                                          {"on-timeout"_kw, props.get("on-sign-out-timeout"_kw)}}))),
  };
  // The error comes with its own gap below the sign-out button, so the section has no blank space
  // at its end when there is none.
  const Value error = props.get("display-name-error"_kw);
  if (non_empty_text(error)) {
    children.push_back(vgap());
    children.push_back(settings_copy(error, small_copy(themes::error_color)));
  }
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// While running, the button changes its label and carries both the loading and the disabled flag;
// otherwise the two keys are absent.
Element export_button(const Value& props) {
  const bool running = props.get("running?"_kw).truthy();
  Value p = Value::map({{"label"_kw, running ? "Exporting..." : "Export app state"},
                        {"variant"_kw, "secondary"_kw},
                        {"on-press"_kw, props.get("on-press"_kw)}});
  if (running) p = std::move(p).assoc("loading?"_kw, true).assoc("disabled?"_kw, true);
  return sized_box(kExportWidth, std::nullopt, components::general::pill_button(p));
}

// The address is copied into the tap function as a string, so the function does not depend on the
// link value afterwards.
Element help_feedback_link_row(const Value& link) {
  const std::string url = app::styles::visual_style::display_label(link.get("url"_kw));
  // With no browser to take the page, the section says so and names the address.
  const Value open = make_fn("open-help-link", [url](std::span<const Value>) {
    const bool opened = platform::launch_url(url);
    // Written after every attempt: a success stores "", which removes the message an earlier
    // failed link left behind.
    help_link_message()->reset(Value(opened ? std::string() : "No web browser could be opened. Visit " + url + "."));
    return Value();
  });
  return ink_well(
      Value::map({{"on-tap"_kw, open}}),
      padding(Insets::symmetric(0, 10), row({expanded(settings_copy(link.get("label"_kw))),
                                             icon("open_in_new", kLinkIconSize, qcolor(themes::text_secondary))})));
}

// Created on the first call and kept until the program ends. All link rows write to this one cell,
// so the latest attempt replaces the previous message, and a message outlives the section that
// showed it.
const Ref<app::state::Cell>& help_link_message() {
  static const Ref<app::state::Cell> cell = app::state::make_cell(Value(""));
  return cell;
}

Element help_feedback_section(const Value& props) {
  std::vector<Element> children;
  for (const Value& link : help_feedback_links().items()) children.push_back(help_feedback_link_row(link));
  // Only this element depends on the cell, so a failed link needs no rebuild request to the
  // caller. An empty message takes a zero-sized box, which keeps the element's place in the column
  // between the links and the export button.
  children.push_back(watch_cell(help_link_message(), [](RenderNode&, const Value& said) {
    if (!non_empty_text(said)) return sized_box(0, 0);
    return settings_copy(said, small_copy(themes::warning_color));
  }));
  children.push_back(vgap());
  children.push_back(end_row(export_button(
      Value::map({{"running?"_kw, props.get("export-running?"_kw)}, {"on-press"_kw, props.get("on-export"_kw)}}))));
  // The outcome of an export comes from the caller's props, unlike the link message above, and
  // takes no space while empty.
  const Value message = props.get("export-message"_kw);
  if (non_empty_text(message)) {
    children.push_back(vgap());
    children.push_back(settings_copy(message, Value::map({{"font-size"_kw, 12}})));
  }
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// Uses the start-aligned column where the other sections stretch, so the button keeps its own
// width. The last child is whatever element the caller put under :gpu-lab.
Element admin_section(const Value& props) {
  return column(
      {settings_copy("Administrator tools"), vgap(),
       settings_copy("View usage, cost, and activity metrics from the backend.", small_copy(themes::text_secondary)),
       vgap(),
       components::general::pill_button(Value::map({{"label"_kw, "Open admin metrics"},
                                                    {"variant"_kw, "primary"_kw},
                                                    {"on-press"_kw, props.get("on-open-metrics"_kw)}})),
       vgap(), Element::from(props.get("gpu-lab"_kw))},
      start_column());
}

}  // namespace zorva::ui::features::settings
