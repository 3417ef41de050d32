/*
 * Turns a session and its viewer into a plain model of names and rights, then lays that model out
 * as a card. session_card_model decides whether the viewer may rename, hide or delete;
 * session_card takes the resulting map as :model and does not look at the session itself. The
 * rename draft, busy flags and handlers arrive beside the model as props, so a press ends in a
 * call to the caller, whose next props show the outcome. The same content serves an expanded card
 * without a frame, a wide card in its location's frame and a narrow card that renames in a sheet.
 */
#include "ui/features/session_context_session_card.h"

#include <string>
#include <utility>
#include <vector>

#include "app/styles/location_styles.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "core/text.h"
#include "ui/basics/general.h"
#include "ui/components/text_entry.h"
#include "ui/features/session_context_session_buttons.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/overlay.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
using options::callable;
using options::exactly;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;
namespace visual_style = app::styles::visual_style;
namespace image_palette = app::styles::image_palette;

constexpr double kIconGap = 8;
constexpr double kTitleTapRadius = 8;
constexpr double kRenameRingSize = 18;
constexpr double kRenameRingStroke = 2;
constexpr double kFocusedInputWidth = 1.5;
// The session id is appended to give each wide card's frame its own scope key.
const char* const kCardScopePrefix = "ui.features.session-context/session-card-";

// An icon with a tooltip and the same text as its accessible name.
Element marked_icon(const char* glyph, app::styles::Color color, const char* text) {
  return tooltip(text, semantics(Value::map({{"label"_kw, text}, {"role"_kw, "image"_kw}}),
                                 icon(glyph, kHeaderIconSize, qcolor(color))));
}

Element title_label(const Value& name, app::styles::Color color) {
  return basics::general::outlined_label(
      name, Value::map({{"color"_kw, color_int(color)}, {"size"_kw, kTitleSize}, {"weight"_kw, 700}}),
      Value::map({{"max-lines"_kw, 1}}));
}

// The draft goes in as the initial text, and edits leave through :on-name-change, so the caller
// holds the current draft by the time of the submit. The key is made from the session id: "s1"
// gives "s1-rename", and a field for another session is a different element that does not inherit
// this one's text.
Element rename_field(const Value& props, const Value& model) {
  const bool loading = props.get("rename-loading?"_kw).truthy();
  const Value draft = props.get("name-draft"_kw);
  // Kept nil when no handler was given, so that the field gets no submit action instead of one
  // that calls nothing.
  const Value submit = callable(props.get("on-name-submit"_kw));
  return text_field(Value::map({{"initial-text"_kw, options::label_text(draft)},
                                {"label"_kw, "Session name"},
                                {"dense"_kw, true},
                                {"autofocus"_kw, true},
                                {"read-only"_kw, loading},
                                {"style"_kw, styles::input_text()},
                                {"label-style"_kw, styles::input_label_text()},
                                {"hint-color"_kw, styles::input_hint_text().get("color"_kw)},
                                {"fill-color"_kw, color_int(themes::bg_elevated)},
                                {"outline-color"_kw, color_int(themes::border_subtle)},
                                {"outline-width"_kw, 1},
                                {"focused-outline-color"_kw, color_int(themes::accent_primary)},
                                {"focused-outline-width"_kw, kFocusedInputWidth},
                                {"radius"_kw, styles::radius_medium},
                                {"on-changed"_kw, callable(props.get("on-name-change"_kw))},
                                {"on-submit"_kw, submit.is_nil() ? Value()
                                                                 : make_fn("session-name-submit",
                                                                           [submit](std::span<const Value>) {
                                                                             // Whatever the field passes is dropped:
                                                                             // :on-name-submit takes no arguments and relies on
                                                                             // the changes reported before it.
                                                                             call_fn(submit, {});
                                                                             return Value();
                                                                           })}}))
      .with_key(Value(to_text(model.get("session-id"_kw)) + "-rename"));
}

// The title as one button to assistive technology: "Rename session <name>", its content hidden.
Element renamable_title(Element title, const Value& name, const Value& on_begin) {
  // The tap handler is given twice: the ink takes pointer presses, but it sits inside the hidden
  // part, so the outer semantics needs its own copy for assistive technology.
  Element area =
      tooltip("Rename session",
              ink_well(Value::map({{"on-tap"_kw, on_begin}, {"radius"_kw, kTitleTapRadius}}), std::move(title)));
  return semantics(
      Value::map({{"label"_kw, "Rename session " + to_text(name)}, {"role"_kw, "button"_kw}, {"on-tap"_kw, on_begin}}),
      semantics(Value::map({{"hidden"_kw, true}}), std::move(area)));
}

// On the narrow layout the title opens the text-entry sheet; a confirmed text goes to the name
// change and then the submit, each only when given.
Element sheet_renamable_title(Element title, const Value& props, const Value& name) {
  const Value on_change = callable(props.get("on-name-change"_kw));
  const Value on_submit = callable(props.get("on-name-submit"_kw));
  // Passes on just the first argument, the text, or nil when called without any.
  const Value changed =
      on_change.is_nil() ? Value() : make_fn("session-name-sheet-change", [on_change](std::span<const Value> a) {
        call_fn(on_change, {a.empty() ? Value() : a[0]});
        return Value();
      });
  const Value submitted =
      on_submit.is_nil() ? Value() : make_fn("session-name-sheet-submit", [on_submit](std::span<const Value>) {
        call_fn(on_submit, {});
        return Value();
      });
  // The sheet starts from the model's name, not from :name-draft, and is disabled while a rename
  // is in progress.
  return components::general::text_input_overlay(Value::map({{"title"_kw, "Session name"},
                                                             {"hint"_kw, "Session name"},
                                                             {"value"_kw, name},
                                                             {"enabled?"_kw, !props.get("rename-loading?"_kw).truthy()},
                                                             {"on-changed"_kw, changed},
                                                             {"on-submit"_kw, submitted}}),
                                                 std::move(title));
}

Element title_column(const Value& props, const Value& model, bool editing, app::styles::Color title_color) {
  const Value name = model.get("name"_kw);
  // Narrow needs exactly true; another truthy value still gives the wide layout.
  const bool narrow = exactly(props.get("mobile?"_kw), true);
  Element title;
  if (editing) {
    title = rename_field(props, model);
  } else {
    title = title_label(name, title_color);
    // A rename is offered when the model allows it and :on-begin-rename is callable. On the narrow
    // layout that handler serves only as this condition: the sheet opens by itself and never calls
    // it.
    const Value on_begin = callable(props.get("on-begin-rename"_kw));
    const bool offered = model.get("renamable?"_kw).truthy() && !on_begin.is_nil();
    if (offered && narrow)
      title = sheet_renamable_title(std::move(title), props, name);
    else if (offered)
      title = renamable_title(std::move(title), name, on_begin);
  }
  std::vector<Element> children{align(Alignment{-1, 0}, std::move(title), std::nullopt, 1.0)};
  const Value host = model.get("host-display-name"_kw);
  // The model holds nil when no usable host name was found; the line is then left out and the
  // column is just the title.
  if (host.is_string() && !host.as_string().empty())
    children.push_back(text(std::string(host.as_string()),
                            Value::map({{"style"_kw, styles::shell_subtitle_text()}, {"max-lines"_kw, 1}})));
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// Both forms carry the same tooltip, so the button keeps its name while the check gives way to the
// ring.
Element save_button(const Value& props, bool loading) {
  if (!loading)
    return icon_button(Value::map({{"icon"_kw, "check"},
                                   {"color"_kw, color_int(themes::accent_primary)},
                                   {"tooltip"_kw, "Save session name"},
                                   {"on-pressed"_kw, callable(props.get("on-name-submit"_kw))}}));
  Element ring = circular_progress(Value::map({{"size"_kw, kRenameRingSize},
                                               {"stroke-width"_kw, kRenameRingStroke},
                                               {"color"_kw, color_int(themes::accent_primary)}}));
  // Disabled while busy: the ring in the button's own box, taking no press.
  return tooltip(
      "Save session name",
      semantics(Value::map({{"label"_kw, "Save session name"}, {"role"_kw, "button"_kw}, {"enabled"_kw, false}}),
                sized_box(48, 48, center(std::move(ring)))));
}

// The title column takes the width left over by the icons and buttons, so a long name gives way to
// them rather than pushing them out. Save and cancel belong to the inline field; session_card
// clears `editing` on the narrow layout, so they do not appear there.
Element header_row(const Value& props, const Value& model, bool editing) {
  const bool current = model.get("current?"_kw).truthy();
  // The home icon takes the title's colour, so the two change together when the session becomes
  // the current one.
  const app::styles::Color title_color = current ? themes::accent_primary : themes::text_primary;
  std::vector<Element> children;
  if (model.get("home?"_kw).truthy()) {
    children.push_back(marked_icon("home", title_color, "Home Session"));
    children.push_back(sized_box(kIconGap, std::nullopt));
  }
  children.push_back(expanded(title_column(props, model, editing, title_color)));
  if (current) children.push_back(marked_icon("person", themes::accent_primary, "You are in this session"));
  if (editing) {
    const bool loading = props.get("rename-loading?"_kw).truthy();
    children.push_back(save_button(props, loading));
    // Cancel keeps its place during a save but has no handler, so a rename under way cannot be
    // cancelled from here.
    children.push_back(
        icon_button(Value::map({{"icon"_kw, "close"},
                                {"color"_kw, color_int(themes::text_secondary)},
                                {"tooltip"_kw, "Cancel renaming"},
                                {"on-pressed"_kw, loading ? Value() : callable(props.get("on-name-cancel"_kw))}})));
  }
  return row(std::move(children), Value::map({{"cross-align"_kw, "center"_kw}}));
}

// Translates the card's props, prefixed with "delete", into the button's own. Only a removal of
// :hide gives the "from your list" wording; otherwise the tooltip speaks of permanent deletion, so
// the model's :removal has to match what :on-delete does.
Element delete_button_of(const Value& props, const Value& model) {
  return delete_session_button(Value::map({{"session-name"_kw, model.get("name"_kw)},
                                           {"armed?"_kw, props.get("delete-armed?"_kw)},
                                           {"loading?"_kw, props.get("delete-loading?"_kw)},
                                           {"hide?"_kw, model.get("removal"_kw) == "hide"_kw},
                                           {"on-timeout"_kw, props.get("on-delete-timeout"_kw)},
                                           {"confirm-seq"_kw, props.get("delete-confirm-seq"_kw)},
                                           {"on-press"_kw, props.get("on-delete"_kw)}}));
}

}  // namespace

// A host comes either as a map with :user/id or as the bare id string; other values give nil,
// which session_card_model treats as not hosted.
Value host_user_id(const Value& host) {
  if (host.is_map()) return host.get("user/id"_kw);
  if (host.is_string()) return host;
  return Value();
}

// Turns blank text into nil so that the caller can go on to its next source: "  Den " gives "Den",
// three spaces give nil.
Value present_name(const Value& v) {
  std::string t = text::trim(to_text(v));
  if (t.empty()) return Value();
  return Value(std::move(t));
}

// Depends on its two arguments alone; a session or viewer that is not a map counts as an empty
// one.
Value session_card_model(const Value& session, const Value& viewer) {
  const Value s = session.is_map() ? session : Value::map({});
  const Value w = viewer.is_map() ? viewer : Value::map({});
  const Value id = s.get("session/id"_kw);
  const Value host = s.get("session/host"_kw);
  const Value host_id = host_user_id(host);
  const bool has_id = id.truthy();
  // Without the id check, a session without an id would equal a viewer without a current session,
  // nil to nil, and be marked as current. The host id is checked below for the same reason.
  const bool current = has_id && id == w.get("current-session-id"_kw);
  const bool hosted = has_id && host_id.truthy() && host_id == w.get("current-user-id"_kw);
  const bool home = exactly(s.get("session/home?"_kw), true);

  // What the viewer may do, by case: without an id nothing; someone else's session can be hidden,
  // even a home session; one's own can be deleted unless it is the home session, which leaves nil.
  // So host "u1" seen by "u1" gives :delete, or nil with :session/home? true, and seen by "u2"
  // gives :hide.
  Value removal;
  if (!has_id)
    removal = Value();
  else if (!hosted)
    removal = "hide"_kw;
  else if (!home)
    removal = "delete"_kw;

  // The first usable name wins: the viewer's own display name when hosting, then the name in the
  // host map, then the viewer's :host-display-name. A bare host id is never shown as a name.
  Value host_name;
  if (hosted) host_name = present_name(w.get("current-user-display-name"_kw));
  if (host_name.is_nil() && host.is_map()) host_name = present_name(host.get("user/display-name"_kw));
  if (host_name.is_nil()) host_name = present_name(w.get("host-display-name"_kw));

  const Value given_name = s.get("session/name"_kw);
  const Value name = given_name.truthy() ? (given_name.is_string() ? given_name : Value(to_text(given_name)))
                                         : Value(kUntitledSession);
  // Tested as text, so an empty location is replaced too, not just an absent one.
  const Value given_location = s.get("session/location"_kw);
  const std::string location_text = to_text(given_location);
  const Value location = location_text.empty() ? Value(kUnspecifiedLocation) : Value(location_text);

  // :deletable? is true for hiding as well as deleting; :removal tells the two apart. :renamable?
  // follows :hosted?, so guests are not offered a rename.
  return Value::map({{"session-id"_kw, id},
                     {"name"_kw, name},
                     {"location"_kw, location},
                     {"current?"_kw, current},
                     {"hosted?"_kw, hosted},
                     {"renamable?"_kw, hosted},
                     {"removal"_kw, removal},
                     {"deletable?"_kw, !removal.is_nil()},
                     {"home?"_kw, home},
                     {"host-display-name"_kw, host_name}});
}

Value session_card_location_frame(const Value& location) {
  // Two fallbacks: nil is looked up as the unspecified location, and a location for which the
  // palette has no frame then takes that same frame.
  Value frame = image_palette::location_frame(location.is_nil() ? Value(kUnspecifiedLocation) : location);
  if (frame.is_nil()) frame = image_palette::location_frame(Value(kUnspecifiedLocation));
  return frame;
}

Element card_action_row(Element action, Element delete_button) {
  Element centred = align(Alignment::center(), std::move(action), std::nullopt, 1.0);
  if (delete_button.is_empty()) return centred;
  // The empty box at the left is as wide as the gap and button at the right, the button's 40 plus
  // kCardGap, so the action stays centred on the whole card and does not shift when the button
  // appears.
  return row({sized_box(kDeleteButtonSize + kCardGap, std::nullopt), expanded(std::move(centred)),
              sized_box(kCardGap, std::nullopt), std::move(delete_button)},
             Value::map({{"cross-align"_kw, "center"_kw}}));
}

// Builds the body from top to bottom, then picks the frame. Missing props or a missing model count
// as empty maps, so the card is still drawn, without rights.
Element session_card(const Value& props) {
  const Value p = props.is_map() ? props : Value::map({});
  const Value model = p.get("model"_kw).is_map() ? p.get("model"_kw) : Value::map({});
  const bool expanded_card = p.get("expanded?"_kw).truthy();
  const bool narrow = exactly(p.get("mobile?"_kw), true);
  // The inline field never shows on the narrow layout: the sheet renames there.
  const bool editing = p.get("name-editing?"_kw).truthy() && !narrow;

  std::vector<Element> body{header_row(p, model, editing), sized_box(std::nullopt, kCardGap)};
  const Element child = Element::from(p.get("child"_kw));
  if (!child.is_empty()) {
    // Only the expanded card fills its height, so only there can the child take up the remaining
    // space; in the other forms the column is as high as its content.
    body.push_back(expanded_card ? expanded(child) : child);
    body.push_back(sized_box(std::nullopt, kCardGap));
  }
  const Element action = Element::from(p.get("action"_kw));
  if (!action.is_empty()) {
    // Removal needs both the right from the model and a callable :on-delete, and is not offered on
    // an expanded card. The button is part of the action row, so a card without an action shows
    // none.
    const bool with_button =
        model.get("deletable?"_kw).truthy() && callable(p.get("on-delete"_kw)).truthy() && !expanded_card;
    body.push_back(card_action_row(action, with_button ? delete_button_of(p, model) : Element()));
  }
  // Comes last, so an error appears under the action; diagnostic_message decides how many elements
  // it takes.
  for (Element& e : basics::general::diagnostic_message(p.get("error-message"_kw))) body.push_back(std::move(e));

  Element content =
      column(std::move(body),
             Value::map({{"main-size"_kw, expanded_card ? "max"_kw : "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
  // The expanded form gets neither frame nor padding here; both are left to whoever places it.
  if (expanded_card) return content;

  const Value id = model.get("session-id"_kw);
  // On the narrow layout a frame marks the current session, in the primary frame colour and under
  // one fixed scope key, whichever session that is.
  if (narrow && model.get("current?"_kw).truthy())
    return visual_style::multi_line_frame(
        Value::map({{"child"_kw, content.value()},
                    {"padding"_kw, kCardPadding},
                    {"fill"_kw, "none"_kw},
                    {"scope-key"_kw, "ui.features.session-context/current-session-card"_kw},
                    {"border-color"_kw, color_int(visual_style::frame_primary())}}));
  // Other narrow cards have no frame but keep its padding value, so their content is inset by the
  // same amount.
  if (narrow) return padding(Insets::all(kCardPadding), std::move(content));
  // The wide frame follows the location and is scoped by session id; a model without an id uses
  // the suffix "unknown".
  return visual_style::multi_line_frame(Value::map(
      {{"child"_kw, content.value()},
       {"padding"_kw, kCardPadding},
       {"fill"_kw, "none"_kw},
       {"scope-key"_kw, std::string(kCardScopePrefix) + (id.is_nil() ? std::string("unknown") : to_text(id))},
       {"frame"_kw, session_card_location_frame(model.get("location"_kw))}}));
}

}  // namespace zorva::ui::features::session_context
