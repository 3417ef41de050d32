// The pieces of the Session tab's body: the current session's card, the listed sessions, the join
// area and the narrow join page, laid out with the measures of session_context_session_tab_internal.h.
// Loop thread only.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_session.h"
#include "app/action/transactions_settings.h"
#include "app/state/queries_playback.h"
#include "app/styles/themes.h"
#include "core/fn.h"
#include "ui/basics/general.h"
#include "ui/components/general_buttons.h"
#include "ui/components/general_switches.h"
#include "ui/components/text_entry.h"
#include "ui/features/session_context_members.h"
#include "ui/features/session_context_session_buttons.h"
#include "ui/features/session_context_session_card.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/features/session_context_session_tab_internal.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/clip.h"
#include "ui/toolkit/controls.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/icon.h"
#include "ui/toolkit/ink.h"
#include "ui/toolkit/options.h"
#include "ui/toolkit/scroll.h"
#include "ui/toolkit/semantics.h"
#include "ui/toolkit/text.h"
#include "ui/toolkit/text_field.h"

namespace zorva::ui::features::session_context {

using namespace literals;
using app::styles::color_int;
using app::styles::qcolor;
using options::callable;
namespace queries = app::state::queries;
namespace tx = app::state::transactions;
namespace general = components::general;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

namespace session_tab_internal {

Element action_box(Element button) { return sized_box(kActionWidth, std::nullopt, std::move(button)); }

// Chooses by role first, then by state: a guest gets Leave, a host gets Open while the session is
// closed and Close while it is open. The role comes from the authority and the state from the
// store, so the button changes when the store does, not when it is pressed.
Element action_button(const Env& env) {
  const Value action = env->v("loading-action");
  // Without a current session there is nothing to leave, open or close, so the button is off even
  // when no operation runs.
  const bool disabled = env->v("current-session-id").is_nil() || env->busy();
  if (!env->authority.get("host?"_kw).truthy())
    return general::pill_button(
        Value::map({{"label"_kw, "Leave Session"},
                    {"variant"_kw, "secondary"_kw},
                    {"loading?"_kw, action == "leave-session"_kw},
                    {"disabled?"_kw, disabled},
                    {"on-press"_kw, callback_fn("leave", [](std::span<const Value>) { (void)tx::leave_session(); })}}));
  const bool open_in_flight = action == "set-session-open"_kw;
  // One handler serves both opening and closing. It holds this build's environment, so
  // submit_session_open() can tell which button was on screen and whether it was armed.
  const Value on_open = callback_fn("session-open", [env](std::span<const Value>) { (void)submit_session_open(env); });
  if (!env->v("session-joinable?").truthy())
    return zorva_blue_button(Value::map({{"label"_kw, "Open Session"},
                                         {"loading?"_kw, open_in_flight},
                                         {"disabled?"_kw, disabled},
                                         {"on-press"_kw, on_open}}));
  // Closing takes two presses. The cell says whether the first has happened, and the label, the
  // countdown and the lapse handler all follow from it.
  const bool armed = tab_cells().close_session_confirm_visible;
  // The countdown stops once the request is in flight, even if the cell is still armed: armed with
  // :set-session-open gives a spinner and no countdown, armed with no action gives the countdown.
  return session_toggle_button(
      Value::map({{"label"_kw, armed ? "Confirm" : "Close Session"},
                  {"variant"_kw, "danger"_kw},
                  {"loading?"_kw, open_in_flight},
                  {"confirm-countdown?"_kw, armed && !open_in_flight},
                  {"confirm-key"_kw, "close-session"},
                  {"confirm-seq"_kw, tab_cells().close_session_confirm_seq},
                  {"disabled?"_kw, disabled},
                  {"on-press"_kw, on_open},
                  {"on-confirm-timeout"_kw,
                   callback_fn("close-lapsed", [env](std::span<const Value>) { close_confirm_lapsed(env); })}}));
}

Element invite_code_box(const Env& env, const Link& link) {
  const Value code = env->v("invite-code");
  // Stream mode is tested first, so the code stays masked whatever its value: with a code of
  // "ABCD" the box shows "****", and with none yet it shows the same mask rather than
  // "Generating...".
  const std::string shown = env->v("stream-friendly-mode?").truthy() ? "****"
                            : code.is_nil()                          ? "Generating..."
                                                                     : to_text(code);
  const bool copied = tab_cells().invite_code_copied;
  Element label = basics::general::outlined_label(
      shown,
      Value::map(
          {{"size"_kw, kInviteCodeTextSize}, {"weight"_kw, kBold}, {"color"_kw, color_int(themes::text_primary)}}),
      Value::map({{"max-lines"_kw, 1}, {"text-align"_kw, "center"_kw}}));
  Element mark = copied ? icon("check", kInviteCodeIconSize, qcolor(themes::accent_primary))
                        : icon("content_copy", kInviteCodeIconSize, qcolor(themes::text_secondary));
  Element content =
      padding(Insets::symmetric(kInviteCodePaddingX, kInviteCodePaddingY),
              row({expanded(std::move(label)), std::move(mark)}, Value::map({{"cross-align"_kw, "center"_kw}})));
  Decoration outline;
  const unsigned outline_color = tab_cells().invite_code_hovered ? kInviteCodeOutlineHovered : kInviteCodeOutline;
  outline.borders.fill(BorderSide{kInviteCodeOutlineWidth, QColor::fromRgba(outline_color)});
  outline.radii.fill(styles::radius_medium);
  // Without a code there is nothing to copy, so the tap handler is nil for both the ink and the
  // semantics. The copy handler comes from the link and does not change between builds.
  const Value on_tap = code.is_nil() ? Value() : link->invite.get("on-copy"_kw);
  Element box = decorated_box(
      outline, ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, styles::radius_medium}}), std::move(content)));
  // Hover is caught outside the ink well, which takes the tap. The semantic label is the shown
  // text, not the code, so a screen reader does not speak a code that stream mode masks.
  return gesture_detector(
      Value::map({{"on-hover-enter"_kw, link->invite.get("on-hover-enter"_kw)},
                  {"on-hover-exit"_kw, link->invite.get("on-hover-exit"_kw)}}),
      semantics(Value::map({{"role"_kw, "button"_kw}, {"label"_kw, shown}, {"on-tap"_kw, on_tap}}), std::move(box)));
}

// Lays out the inside of the expanded card. The code box, the switch and any error take the height
// they need, and the member list scrolls in what is left.
Element open_session_column(const Env& env, const Link& link) {
  const Value pb_action = env->v("playback-loading-action");
  // Either sign of a playback change turns the stream-safe switch off: the transition flag, or a
  // loading action that counts as a transition.
  const bool playback_busy =
      env->v("playback-transitioning?").truthy() || queries::is_playback_transition_loading_action(pb_action);
  // The switch shows the store's value, not the viewer's last press, so it moves only when the
  // store takes the new selection.
  Element stream_switch = general::labeled_switch(
      Value::map({{"label"_kw, "Only play stream-safe music"},
                  {"value"_kw, env->v("stream-friendly-mode?").truthy()},
                  {"outlined?"_kw, true},
                  {"loading?"_kw, false},
                  {"enabled?"_kw, env->authority.get("can-control?"_kw).truthy() && !playback_busy},
                  {"on-changed"_kw, callback_fn("stream-safe", [](std::span<const Value> a) {
                     (void)tx::submit_stream_friendly_selection(arg(a, 0));
                   })}}));
  // Starts from the link's props, which are the same values at each build, and adds only data.
  // Making a handler here instead would change the props at every build and rebuild the member
  // rows each time.
  Value member_props = link->members;
  member_props = std::move(member_props)
                     .assoc("members"_kw, env->v("members"))
                     .assoc("pending-members"_kw, env->v("pending-join-requests"))
                     .assoc("editing-member-id"_kw, tab_cells().editing_member_id)
                     .assoc("draft"_kw, tab_cells().member_display_name_draft);
  // Rebuilt only when its props change: a rebuild of the body for the room-code box or a switch
  // leaves the member rows alone.
  static const ComposedKind kMembersList("session-tab-members",
                                         [](RenderNode&, const Element& self) { return members_list(self.props()); });
  Element members(kMembersList, std::move(member_props));
  std::vector<Element> children{invite_code_box(env, link), sized_box(std::nullopt, kGap), std::move(stream_switch)};
  // A failed action of the open session (close, rename, a member's change) says why here.
  for (Element& e : basics::general::diagnostic_message(env->idle_error())) children.push_back(std::move(e));
  for (Element& e : std::vector<Element>{
           sized_box(std::nullopt, kGap), basics::general::divider(), sized_box(std::nullopt, kGap),
           basics::general::outlined_label("Members:", Value::map({{"size"_kw, kTitleTextSize},
                                                                   {"weight"_kw, kBold},
                                                                   {"color"_kw, color_int(themes::text_primary)}})),
           sized_box(std::nullopt, kSmallGap), expanded(clip_rect(scroll_view(Value::map({}), std::move(members))))})
    children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

// `with_host` is true for the current session alone. The watched host name belongs to that
// session's host, so adding it for a listed session would put the wrong name on its card.
Value viewer(const Env& env, bool with_host) {
  Value w = Value::map({{"current-user-id"_kw, env->v("current-user-id")},
                        {"current-session-id"_kw, env->v("current-session-id")},
                        {"current-user-display-name"_kw, env->v("current-user-display-name")}});
  if (with_host) w = std::move(w).assoc("host-display-name"_kw, env->v("host-display-name"));
  return w;
}

// Builds a session map out of separate watched values so that the current card is decided by the
// same function as the listed ones. The authority only tells whether the viewer is the host, so
// the host is given as the viewer's own id or as a keyword, which is no user id and cannot match
// the viewer.
Value current_card_model(const Env& env) {
  return session_card_model(
      Value::map({{"session/id"_kw, env->v("current-session-id")},
                  {"session/name"_kw, env->v("session-name")},
                  {"session/home?"_kw, env->v("session-home?")},
                  {"session/joinable?"_kw, env->v("session-joinable?")},
                  {"session/location"_kw, env->v("session-location")},
                  {"session/host"_kw, env->authority.get("host?"_kw).truthy()
                                          ? env->v("current-user-id")
                                          : Value::keyword("ui.features.session-context/other-host")}}),
      viewer(env, true));
}

// Gathers the card's props from the environment and the cells, since the card keeps no state of
// its own. The order of the steps matters: the removal props are merged in after the base map, and
// the armed flag is set after that.
Element current_card(const Env& env, const Link& link, const Value& model, bool open) {
  Value props =
      Value::map({{"model"_kw, model},
                  {"expanded?"_kw, open},
                  {"action"_kw, action_box(action_button(env)).value()},
                  {"mobile?"_kw, env->mobile},
                  {"name-editing?"_kw, tab_cells().session_name_editing},
                  {"name-draft"_kw, tab_cells().session_name_draft},
                  {"rename-loading?"_kw, env->v("loading-action") == "rename-session"_kw},
                  {"on-begin-rename"_kw, callback_fn("begin-rename",
                                                     [env](std::span<const Value>) {
                                                       const Value name = env->v("session-name");
                                                       // The draft and the editing flag change in one step,
                                                       // so no build sees the field open with an older
                                                       // draft. The draft starts from the name this build
                                                       // showed.
                                                       env->rebuild([name] {
                                                         tab_cells().session_name_draft = name;
                                                         tab_cells().session_name_editing = true;
                                                       });
                                                     })},
                  {"on-name-change"_kw, text_setter("rename-draft", env, &SessionTabCells::session_name_draft)},
                  {"on-name-submit"_kw,
                   callback_fn("rename-submit", [env](std::span<const Value>) { (void)submit_session_name(env); })},
                  {"on-name-cancel"_kw,
                   callback_fn("rename-cancel", [env](std::span<const Value>) { cancel_session_name_edit(env); })}});
  // Where both maps have a key, the value from delete_props() replaces the one set above.
  for (const auto& [k, v] : delete_props(env, model).entries()) props = std::move(props).assoc(k, v);
  // Set after the merge so that this value wins. The nil test is needed because without a session
  // both ids can be nil and would compare equal, which would show the removal as armed with
  // nothing to remove.
  props = std::move(props).assoc(
      "delete-armed?"_kw,
      !env->v("current-session-id").is_nil() && env->v("current-session-id") == tab_cells().delete_confirm_session_id);
  // The room code, switch and members are built only for an open session; a closed one has no
  // child.
  if (open) props = std::move(props).assoc("child"_kw, open_session_column(env, link).value());
  return session_card(props);
}

// What the join button of a listed session gets, both layouts alike.
Value listed_join_props(const Env& env, const Value& model) {
  // The context is a bare pointer, so shown() is asked before it is dereferenced. The join then
  // runs on its own, and its progress comes back through the store and the cells.
  const Value on_join = callback_fn("join-listed", [env](std::span<const Value> a) {
    if (env->shown()) (void)join_listed_session(*env->context, arg(a, 0), env->rebuild);
  });
  const Value pending = env->v("pending-join-request");
  // The id is nested two maps deep, under the request's session. With no request waiting it is
  // nil, and the join button guards against matching that.
  const Value pending_id = pending.is_map() ? pending.get("join-request/session"_kw).get("session/id"_kw) : Value();
  return Value::map({{"card-state"_kw, model},
                     {"loading-action"_kw, env->v("loading-action")},
                     {"joining-session-id"_kw, tab_cells().joining_session_id},
                     {"pending-session-id"_kw, pending_id},
                     {"on-join"_kw, on_join}});
}

Element listed_row(const Env& env, const Value& model, const Value& join_error) {
  // The store holds one error for the whole tab, so it is given only to the row whose session was
  // last being joined. If "s1" was tried, the row of "s1" gets it and the row of "s2" gets nil.
  Value props = listed_join_props(env, model)
                    .assoc("error-message"_kw,
                           model.get("session-id"_kw) == tab_cells().joining_session_id ? join_error : Value());
  for (const auto& [k, v] : delete_props(env, model).entries()) props = std::move(props).assoc(k, v);
  return padding(Insets{0, 0, 0, kGap}, mobile_join_session_row(props));
}

// A listed session's delete handler for this showing of the tab, made on first use.
Value listed_delete_handler(const Link& link, const Value& id) {
  auto it = link->listed_delete.find(id);
  if (it != link->listed_delete.end()) return it->second;
  // The link owns this handler through its map, so the handler may hold the link only weakly. A
  // strong hold would form a cycle and neither would ever be freed.
  const std::weak_ptr<TabLink> weak = link;
  Value fn = linked("press-delete", weak, [weak, id](const Env& env, std::span<const Value>) {
    const Link l = weak.lock();
    auto model = l->listed_models.find(id);
    // A session without a recorded model makes the press do nothing.
    if (model != l->listed_models.end()) press_delete(env, model->second);
  });
  link->listed_delete.emplace(id, fn);
  return fn;
}

// Rebuilt only when its props change: a rebuild of the body leaves the cards of unchanged
// sessions alone.
Element listed_card(const Env& env, const Link& link, const Value& model, const Value& join_error) {
  // The narrow row is built anew with each build, with handlers that hold the current environment,
  // so it needs neither the recorded models nor the remembered handlers.
  if (env->mobile) return listed_row(env, model, join_error);
  const Value id = model.get("session-id"_kw);
  // Recorded on each pass, before the handler is handed out, so that a card left as it was still
  // removes by the newest model.
  link->listed_models[id] = model;
  const Value pending = env->v("pending-join-request");
  const Value pending_id = pending.is_map() ? pending.get("join-request/session"_kw).get("session/id"_kw) : Value();
  const Value action = env->v("loading-action");
  // All that the card shows has to be in these props. The running action is one of them, so when
  // an operation starts or ends the props of each listed card change and its join button is turned
  // off or on again.
  const Value props =
      Value::map({{"model"_kw, model},
                  {"loading-action"_kw, action},
                  {"joining-session-id"_kw, tab_cells().joining_session_id},
                  {"pending-session-id"_kw, pending_id},
                  {"on-join"_kw, link->listed.get("on-join"_kw)},
                  {"error-message"_kw, id == tab_cells().joining_session_id ? join_error : Value()},
                  {"delete-armed?"_kw, id == tab_cells().delete_confirm_session_id},
                  {"delete-confirm-seq"_kw, tab_cells().delete_confirm_seq},
                  {"on-delete"_kw, listed_delete_handler(link, id)},
                  {"on-delete-timeout"_kw, link->listed.get("on-delete-timeout"_kw)},
                  {"delete-loading?"_kw, action == "hide-session"_kw || action == "delete-session"_kw}});
  static const ComposedKind kListedCard("session-tab-listed-card", [](RenderNode&, const Element& self) {
    // Works from the props alone and reads no cell or environment, since a change there would not
    // cause this card to be built again.
    const Value p = self.props();
    Element join = other_session_join_button(Value::map({{"card-state"_kw, p.get("model"_kw)},
                                                         {"loading-action"_kw, p.get("loading-action"_kw)},
                                                         {"joining-session-id"_kw, p.get("joining-session-id"_kw)},
                                                         {"pending-session-id"_kw, p.get("pending-session-id"_kw)},
                                                         {"on-join"_kw, p.get("on-join"_kw)}}));
    // The four join props have served their purpose in the button, so they are taken out before
    // the rest goes to the session card, which gets the finished button as its action.
    const Value card = p.dissoc("loading-action"_kw)
                           .dissoc("joining-session-id"_kw)
                           .dissoc("pending-session-id"_kw)
                           .dissoc("on-join"_kw)
                           .assoc("expanded?"_kw, false)
                           .assoc("action"_kw, action_box(std::move(join)).value());
    return padding(Insets{0, 0, 0, kGap}, session_card(card));
  });
  return Element(kListedCard, props);
}

// The rows of the session lists, in order: {:heading text}, {:card model} or {:status props}.
std::vector<Value> other_sessions_rows(const Env& env) {
  std::vector<Value> hosted, others;
  for (const Value& entry : options::elements(env->v("session-list"))) {
    const Value model = session_card_model(entry, viewer(env, false));
    // The current session has its own card above the list or has been left off the join page, so
    // listing it would offer to join the session the viewer is already in.
    if (model.get("current?"_kw).truthy()) continue;
    (model.get("hosted?"_kw).truthy() ? hosted : others).push_back(model);
  }
  std::vector<Value> rows;
  // The three extra places are two headings and one status row. Two hosted sessions, one other and
  // an :error status fill it exactly: 2 + 1 + 3 = 6 rows.
  rows.reserve(hosted.size() + others.size() + 3);
  if (!hosted.empty()) {
    rows.push_back(Value::map({{"heading"_kw, "Your Sessions"}}));
    for (const Value& m : hosted) rows.push_back(Value::map({{"card"_kw, m}}));
  }
  if (!others.empty()) {
    rows.push_back(Value::map({{"heading"_kw, "Other Sessions"}}));
    for (const Value& m : others) rows.push_back(Value::map({{"card"_kw, m}}));
  }
  const Value status = env->v("session-list-status");
  const bool any = !hosted.empty() || !others.empty();
  // With sessions to show, only an error adds a status row, so a refresh under way leaves the list
  // as it is. With none, the status row is the only row and tells why.
  if (!any || status == "error"_kw) rows.push_back(Value::map({{"status"_kw, status}, {"has-sessions?"_kw, any}}));
  return rows;
}

// The kind of a row is known by which key it has, tried in the order heading, card, status; a row
// with neither of the first two is taken as a status row.
Element other_sessions_row(const Env& env, const Link& link, const Value& row, const Value& join_error) {
  if (const Value heading = row.get("heading"_kw); heading.is_string())
    return session_group_heading(std::string(heading.as_string()));
  if (const Value model = row.get("card"_kw); !model.is_nil())
    return listed_card(env, link, model, join_error).with_key(Value::vector({"listed"_kw, model.get("session-id"_kw)}));
  // The status row already has the shape of the message's props and lacks only the retry handler.
  return session_list_status_message(row.assoc(
      "on-retry"_kw, callback_fn("retry-list", [](std::span<const Value>) { (void)tx::refresh_session_list(); })));
}

// The lists scroll; only the rows in reach of the view are built.
Element other_sessions_lists(const Env& env, const Link& link, const Value& join_error) {
  // The builder runs later, as rows scroll into reach, and can outlive this call, so the rows are
  // shared with it. They are constant: the index and the count come from the same list for as long
  // as the builder lives.
  auto rows = std::make_shared<const std::vector<Value>>(other_sessions_rows(env));
  return scroll_view(Value::map({}), lazy_column(
                                         rows->size(),
                                         [env, link, rows, join_error](RenderNode&, std::size_t i) {
                                           return other_sessions_row(env, link, (*rows)[i], join_error);
                                         },
                                         Value::map({{"estimated-extent"_kw, kListedRowExtent}})));
}

// Join Session for the typed room code: busy while a join runs, off without a code.
Element room_code_join_button(const Env& env, const char* name) {
  const Value action = env->v("loading-action");
  return general::pill_button(
      Value::map({{"label"_kw, "Join Session"},
                  {"variant"_kw, "secondary"_kw},
                  {"loading?"_kw, !env->v("pending-join-request").is_nil() || action == "join-session"_kw},
                  {"disabled?"_kw, env->busy() || tab_cells().join_session_code_draft == Value("")},
                  {"on-press"_kw, callback_fn(name, [env](std::span<const Value>) {
                     (void)submit_join(env, tab_cells().join_session_code_draft);
                   })}}));
}

// Both sides are expanded, so the buttons share the width equally whatever their labels: in a box
// of 280, each gets half of what the gap leaves.
Element two_buttons(Element left, Element right) {
  return row({expanded(std::move(left)), sized_box(kGap, std::nullopt), expanded(std::move(right))},
             Value::map({{"cross-align"_kw, "center"_kw}}));
}

// Two faces of one area: the pair of Join and Create buttons, or the room-code field with Cancel
// and Join. The caller decides which, since the input can be open because of the stage or a
// waiting request as well as the cell.
Element join_area(const Env& env, bool input_open) {
  const Value action = env->v("loading-action");
  const bool busy = env->busy();
  if (!input_open) {
    std::vector<Element> closed{two_buttons(
        general::pill_button(Value::map(
            {{"label"_kw, "Join Session"},
             {"variant"_kw, "secondary"_kw},
             {"disabled?"_kw, busy},
             {"on-press"_kw, callback_fn("open-join", [env](std::span<const Value>) { open_join_input(env); })}})),
        general::pill_button(Value::map({{"label"_kw, "Create Session"},
                                         {"variant"_kw, "secondary"_kw},
                                         {"loading?"_kw, action == "create-hosted-session"_kw},
                                         {"disabled?"_kw, busy},
                                         {"on-press"_kw, callback_fn("create", [](std::span<const Value>) {
                                            (void)tx::create_hosted_session();
                                          })}})))};
    // A failed create, leave or other action of the tab says why here; a failed join of a listed
    // session says it on that session's card.
    if (tab_cells().joining_session_id.is_nil())
      for (Element& e : basics::general::diagnostic_message(env->idle_error())) closed.push_back(std::move(e));
    return column(std::move(closed), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
  }
  // The field keeps its own text while shown and takes the draft only as its first text. The
  // setter copies each edit back to the cell, from which the Join button reads it.
  const Value draft = tab_cells().join_session_code_draft;
  Element field =
      text_field(
          Value::map({{"label"_kw, "Room Code"},
                      {"hint"_kw, "Enter 4-letter session code"},
                      {"initial-text"_kw, to_text(draft)},
                      {"read-only"_kw, busy},
                      {"label-style"_kw, styles::input_label_text()},
                      {"style"_kw, styles::input_text()},
                      {"fill-color"_kw, color_int(themes::bg_elevated)},
                      {"outline-color"_kw, color_int(themes::border_subtle)},
                      {"outline-width"_kw, kFieldOutlineWidth},
                      {"focused-outline-color"_kw, color_int(themes::accent_primary)},
                      {"focused-outline-width"_kw, kFieldFocusedOutlineWidth},
                      {"radius"_kw, styles::radius_medium},
                      {"on-changed"_kw, text_setter("join-draft", env, &SessionTabCells::join_session_code_draft)},
                      {"on-submit"_kw, callback_fn("join-field-submit",
                                                   [env, busy](std::span<const Value> a) {
                                                     // Submitting from the keyboard bypasses the button
                                                     // and its disabled state, so the running operation
                                                     // is tested here too. The code is the text the field
                                                     // passes in, not the draft cell.
                                                     if (!busy) (void)submit_join(env, arg(a, 0));
                                                   })}}))
          .with_key(Value("session-context/room-code"));
  // Cancel is off while an operation runs, so the input cannot be closed by it under a join that
  // is still under way.
  std::vector<Element> children{
      std::move(field), sized_box(std::nullopt, kGap),
      two_buttons(
          general::pill_button(Value::map(
              {{"label"_kw, "Cancel"},
               {"variant"_kw, "secondary"_kw},
               {"disabled?"_kw, busy},
               {"on-press"_kw, callback_fn("close-join", [env](std::span<const Value>) { close_join_input(env); })}})),
          room_code_join_button(env, "submit-join"))};
  // The diagnostic and the error are separate store values and both can show, the diagnostic
  // first. They are read directly here, so they do not depend on whether an operation is running.
  for (Element& e : basics::general::info_message(env->v("api-diagnostic"))) children.push_back(std::move(e));
  for (Element& e : basics::general::diagnostic_message(env->v("api-error"))) children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

// The narrow layout's join page: a header with Back, the other sessions, the room code through
// the text-entry sheet, and Join Session.
Element mobile_join_page(const Env& env, const Link& link, const Value& join_error) {
  const bool busy = env->busy();
  const Value draft = tab_cells().join_session_code_draft;
  // Without a handler while an operation runs, Back does nothing. Otherwise it closes the input as
  // Cancel does on the wide layout.
  Element back = icon_button(Value::map(
      {{"icon"_kw, "arrow_back"},
       {"color"_kw, color_int(themes::text_secondary)},
       {"tooltip"_kw, "Back"},
       {"on-pressed"_kw,
        busy ? Value() : callback_fn("join-page-back", [env](std::span<const Value>) { close_join_input(env); })}}));
  Element title = basics::general::outlined_label(
      Value("Join a Session"),
      Value::map({{"color"_kw, color_int(themes::text_primary)}, {"size"_kw, kTitleTextSize}, {"weight"_kw, kBold}}),
      Value::map({{"max-lines"_kw, 1}}));
  // Uses the same rows as the wide layout; listed_card() gives each session its compact form here.
  Element list = other_sessions_lists(env, link, join_error);
  std::vector<Element> children{
      row({std::move(back), expanded(std::move(title))}, Value::map({{"cross-align"_kw, "center"_kw}})),
      sized_box(std::nullopt, kSmallGap),
      expanded(std::move(list)),
      sized_box(std::nullopt, kGap),
      general::text_input(Value::map(
          {{"label"_kw, "Room Code"},
           {"hint"_kw, "Enter 4-letter session code"},
           {"initial-value"_kw, draft},
           {"enabled?"_kw, !busy},
           {"on-changed"_kw, text_setter("join-page-draft", env, &SessionTabCells::join_session_code_draft)},
           {"on-submitted"_kw,
            callback_fn("join-page-submit", [env](std::span<const Value> a) { (void)submit_join(env, arg(a, 0)); })}})),
      sized_box(std::nullopt, kGap),
      room_code_join_button(env, "join-page-join")};
  for (Element& e : basics::general::info_message(env->v("api-diagnostic"))) children.push_back(std::move(e));
  for (Element& e : basics::general::diagnostic_message(env->v("api-error"))) children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace session_tab_internal

// The tab's body below reads the measures of the pieces above.
using namespace session_tab_internal;

// The three settings are put in last, so a :variant, :bg or :fg given by the caller is replaced
// while the other props pass through.
Element zorva_blue_button(const Value& props) {
  Value p = props.is_map() ? props : Value::map({});
  p = std::move(p)
          .assoc("variant"_kw, "primary"_kw)
          .assoc("bg"_kw, color_int(themes::accent_primary))
          .assoc("fg"_kw, color_int(themes::bg_primary));
  return general::pill_button(p);
}

Element other_session_join_button(const Value& props) {
  const Value id = props.get("card-state"_kw).get("session-id"_kw);
  const Value action = props.get("loading-action"_kw);
  // Either reason makes the button spin: a waiting request for this session, or a join running for
  // it. With id "s1" and a join running for "s1" it spins; with the same join running for "s2" it
  // is only disabled. The nil test keeps a session without an id from matching the absence of a
  // request.
  const bool loading = (!id.is_nil() && id == props.get("pending-session-id"_kw)) ||
                       (action == "join-session"_kw && id == props.get("joining-session-id"_kw));
  const Value on_join = callable(props.get("on-join"_kw));
  const Value label = props.get("label"_kw);
  // Any running action disables the button, not only a join, while a waiting request alone gives
  // the spinner but does not set the disabled flag. Without a usable handler the press is nil.
  return general::pill_button(Value::map(
      {{"label"_kw, label.is_nil() ? Value("Join Session") : label},
       {"variant"_kw, "secondary"_kw},
       {"compact?"_kw, props.get("compact?"_kw)},
       {"loading?"_kw, loading},
       {"disabled?"_kw, !action.is_nil()},
       {"on-press"_kw, on_join.is_nil() ? Value() : callback_fn("join", [on_join, id](std::span<const Value>) {
          // The press carries no argument of its own, so the id from the model is handed over
          // here, which lets one join handler serve all the listed sessions.
          call_fn(on_join, {id});
        })}}));
}

Element mobile_join_session_row(const Value& props) {
  // A missing or malformed map becomes an empty one, so the lookups below give nil and the row is
  // still built, without host line or removal button.
  const Value p = props.is_map() ? props : Value::map({});
  const Value model = p.get("card-state"_kw).is_map() ? p.get("card-state"_kw) : Value::map({});
  std::vector<Element> names{basics::general::outlined_label(
      model.get("name"_kw),
      Value::map(
          {{"color"_kw, color_int(themes::text_primary)}, {"size"_kw, kListedNameTextSize}, {"weight"_kw, kBold}}),
      Value::map({{"max-lines"_kw, 1}}))};
  const Value host = model.get("host-display-name"_kw);
  // A host without a name adds no second line, rather than an empty one that would make the row
  // taller.
  if (host.is_string() && !host.as_string().empty())
    names.push_back(text(std::string(host.as_string()),
                         Value::map({{"style"_kw, styles::shell_subtitle_text()}, {"max-lines"_kw, 1}})));
  // The names take the width the buttons leave and are cut to one line. The row's own props go on
  // to the join button, with the label and the compact form put over them.
  std::vector<Element> line{
      expanded(column(std::move(names), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}))),
      other_session_join_button(p.assoc("label"_kw, "Join").assoc("compact?"_kw, true))};
  // Both are required: a model that allows removal, and a handler to carry it out. Whether the
  // button says delete or hide comes from the model's :removal.
  if (model.get("deletable?"_kw).truthy() && callable(p.get("on-delete"_kw)).truthy())
    line.push_back(delete_session_button(Value::map({{"session-name"_kw, model.get("name"_kw)},
                                                     {"armed?"_kw, p.get("delete-armed?"_kw)},
                                                     {"loading?"_kw, p.get("delete-loading?"_kw)},
                                                     {"hide?"_kw, model.get("removal"_kw) == "hide"_kw},
                                                     {"on-timeout"_kw, p.get("on-delete-timeout"_kw)},
                                                     {"confirm-seq"_kw, p.get("delete-confirm-seq"_kw)},
                                                     {"on-press"_kw, p.get("on-delete"_kw)}})));
  std::vector<Element> children{row(std::move(line), Value::map({{"cross-align"_kw, "center"_kw}}))};
  // The error goes below the line rather than into it, so it has the full width and the buttons
  // stay level with the names.
  for (Element& e : basics::general::diagnostic_message(p.get("error-message"_kw))) children.push_back(std::move(e));
  return column(std::move(children), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}}));
}

Element session_group_heading(const std::string& heading) {
  const Value style = Value::map(
      {{"color"_kw, color_int(themes::text_secondary)}, {"size"_kw, kGroupHeadingTextSize}, {"weight"_kw, kBold}});
  // The semantic node gives the text the role of a heading, so a screen reader can tell a group's
  // title from the sessions under it.
  return padding(Insets::symmetric(0, kSmallGap),
                 semantics(Value::map({{"label"_kw, heading}, {"role"_kw, "heading"_kw}}),
                           text(heading, Value::map({{"style"_kw, style}}))));
}

Element session_list_status_message(const Value& props) {
  const Value status = props.get("status"_kw);
  const Value centred = Value::map(
      {{"align"_kw, "center"_kw}, {"style"_kw, Value::map({{"color"_kw, color_int(themes::text_secondary)}})}});
  Element content;
  // A list not yet asked for counts as loading. The watched status starts as :idle, so the first
  // build shows the spinner and does not claim that there are no sessions.
  if (status.is_nil() || status == "idle"_kw || status == "loading"_kw) {
    content = row(
        {circular_progress(Value::map({{"size"_kw, kStatusSpinnerSize}, {"stroke-width"_kw, kStatusSpinnerStroke}})),
         sized_box(kSmallGap, std::nullopt), text("Loading your sessions...", centred)},
        Value::map({{"main-size"_kw, "min"_kw}}));
  } else if (status == "error"_kw) {
    // The wording depends on whether sessions are still listed: with some it was a refresh that
    // failed, with none the load itself.
    const char* message =
        props.get("has-sessions?"_kw).truthy() ? "Couldn't refresh your sessions." : "Couldn't load your sessions.";
    content = column(
        {text(message, centred),
         text_button(Value::map({{"label"_kw, "Retry"}, {"on-pressed"_kw, callable(props.get("on-retry"_kw))}}))},
        Value::map({{"main-size"_kw, "min"_kw}}));
  } else {
    // Any other status means the list was fetched. The list asks for this message only on an error
    // or when it has no rows, so here it is empty.
    content = text("No other sessions yet. Start a new one or join with a room code.", centred);
  }
  // Marked live so that assistive technology announces the change, for example from loading to an
  // error, without the focus moving there.
  return semantics(Value::map({{"live"_kw, true}}),
                   padding(Insets::symmetric(0, kSmallGap), center(std::move(content))));
}

}  // namespace zorva::ui::features::session_context
