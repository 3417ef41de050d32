// The Session tab and its pieces: the host's current card with the rename field open, a listed card of
// another host with an armed hide button, a home session, the close toggle counting down and
// lifted, and the members list with an open display editor and join requests.
#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/snapshot.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/styles/themes.h"
#include "app/styles/visual_style.h"
#include "core/edn.h"
#include "core/fn.h"
#include "support/ui/screenshot_registry.h"
#include "ui/components/general_display_editor.h"
#include "ui/features/session_context_members.h"
#include "ui/features/session_context_session_buttons.h"
#include "ui/features/session_context_session_card.h"
#include "ui/features/session_context_session_tab.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/styles/qcolor.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/overlay.h"

namespace zorva::ui::testing {
namespace {

using namespace literals;
namespace sc = features::session_context;

// Registers screenshots whose builders set up the state they need before they return a tree. A
// builder calls connection::init and syncs the visual style, turns EDN literals into props or
// store rows, and wraps the result in overlay_host over the primary background. The component
// scenes hand models and flags straight to the components as props, while the whole-tab scenes
// write to the store first and then build sc::in_session_tab. Callback props are filled with one
// shared function that ignores its arguments and returns an empty Value.
Value noop() {
  // The static is created on the first call and returned by later ones, so the callback props of a
  // tree all hold the same function value.
  static const Value fn = make_fn("screenshot-noop", [](std::span<const Value>) { return Value(); });
  return fn;
}

// Sets the height alone. The width stays unset, so the box spaces the children of a column without
// asking for a width of its own.
Element gap(double h) { return sized_box(std::nullopt, h); }

// The ids here decide what the cards below show: u-me is the host of both s-1 and s-2, but only
// s-1 is the current session, and s-3 belongs to somebody else. Being defined above the
// RegisterScreen constants, it is initialised before them.
const Value kViewer =
    edn::read("{:current-user-id \"u-me\" :current-session-id \"s-1\" :current-user-display-name \"Ada Lovelace\"}");

// Fixes the button's width at 280 and leaves its height to the button.
Element action(Element button) { return sized_box(280, std::nullopt, std::move(button)); }

// Passes three sessions through sc::session_card_model with the same viewer, then lays out one
// card per model, each in a different state. Models and buttons travel inside a Value map, which
// is why the button elements are unwrapped with value().
Element cards() {
  // Connection and style are state outside the returned tree, so the builder sets both itself and
  // does not rely on what an earlier screen left behind.
  app::state::connection::init(app::state::db::default_conn_config());
  app::styles::visual_style::sync("fancy");
  // The host is a plain id string here, while the two sessions below give it as a user map, so
  // both forms go through the model.
  const Value own = sc::session_card_model(edn::read("{:session/id \"s-1\" :session/name \"The Sunken Citadel\" "
                                                     ":session/host \"u-me\" :session/location \"Dungeon\"}"),
                                           kViewer);
  const Value home =
      sc::session_card_model(edn::read("{:session/id \"s-2\" :session/name \"Home table\" :session/host {:user/id "
                                       "\"u-me\"} :session/home? true :session/location \"Tavern\"}"),
                             kViewer);
  // The spaces around Brom are deliberate input: they go into the model as written, together with
  // a name too long for its card.
  const Value other = sc::session_card_model(
      edn::read("{:session/id \"s-3\" :session/name \"A very long session name that does not fit on the card at all\""
                " :session/host {:user/id \"u-2\" :user/display-name \"  Brom  \"} :session/location \"Forest\"}"),
      kViewer);
  // No variant is given, so this button takes the component's default look, unlike the secondary
  // one below.
  Element open_button =
      action(sc::session_toggle_button(Value::map({{"label"_kw, "Open Session"}, {"on-press"_kw, noop()}})));
  // Used by two cards, so its value is read twice and the element is not moved from.
  Element join = action(sc::session_toggle_button(
      Value::map({{"label"_kw, "Join Session"}, {"variant"_kw, "secondary"_kw}, {"on-press"_kw, noop()}})));
  // The first card is in rename mode, and its draft is a prop separate from the name in the model.
  // The second has its delete control armed and carries an error message. The third sets neither
  // flag and only offers the callbacks, so it shows the resting state.
  std::vector<Element> column_items{
      sc::session_card(Value::map({{"model"_kw, own},
                                   {"action"_kw, open_button.value()},
                                   {"name-editing?"_kw, true},
                                   {"name-draft"_kw, "The Sunken Citadel"},
                                   {"on-name-submit"_kw, noop()},
                                   {"on-name-cancel"_kw, noop()},
                                   {"on-delete"_kw, noop()},
                                   {"delete-confirm-seq"_kw, 1}})),
      gap(12),
      sc::session_card(Value::map({{"model"_kw, other},
                                   {"action"_kw, join.value()},
                                   {"on-delete"_kw, noop()},
                                   {"delete-armed?"_kw, true},
                                   {"delete-confirm-seq"_kw, 2},
                                   {"error-message"_kw, "Couldn't join that session."}})),
      gap(12),
      sc::session_card(Value::map(
          {{"model"_kw, home}, {"action"_kw, join.value()}, {"on-delete"_kw, noop()}, {"on-begin-rename"_kw, noop()}})),
  };
  // The column is as tall as its cards and stretches them sideways: 560 less 20 of padding on each
  // side leaves 520 for a card.
  return overlay_host(colored_box(
      app::styles::qcolor(app::styles::themes::bg_primary),
      padding(Insets::all(20), column(std::move(column_items),
                                      Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}})))));
}
const RegisterScreen kCards("session_tab_cards", {560, 640}, cards, 40, true);

// Everything shown comes in through props; no rows are written to the store after init.
Element toggles_and_members() {
  app::state::connection::init(app::state::db::default_conn_config());
  app::styles::visual_style::sync("fancy");
  // The rows differ on purpose: m-1 is the viewer, m-2 can be managed and has collaborative
  // control, and m-3 has no display colour and gives :name in place of :display-name.
  const Value members = edn::read(
      "[{:id \"m-1\" :user-id \"u-me\" :display-name \"Ada Lovelace\" :self? true :display-color {:hue 30.0 "
      ":saturation 0.8 :brightness 0.95}}"
      " {:id \"m-2\" :user-id \"u-2\" :display-name \"Brom\" :can-manage? true :collaborative-control? true "
      ":display-color {:hue 120.0 :saturation 0.6 :brightness 0.9}}"
      " {:id \"m-3\" :user-id \"u-3\" :name \"Cass\" :can-manage? true}]");
  // The second request has an id but no name, which covers the row for an unnamed requester.
  const Value requests = edn::read("[{:id \"r-1\" :display-name \"Dara\"} {:id \"r-2\"}]");
  // The caller must pass the member map as the first argument, since args[0] is read directly. The
  // colour comes from that member, but the draft is fixed: for m-1 the field holds "Ada" while the
  // stored name is "Ada Lovelace", as in an edit under way.
  const Value editor = make_fn("editor", [](std::span<const Value> args) {
    return components::general::member_display_editor(Value::map({{"member"_kw, args[0]},
                                                                  {"draft"_kw, "Ada"},
                                                                  {"color"_kw, args[0].get("display-color"_kw)},
                                                                  {"on-submit"_kw, noop()},
                                                                  {"on-cancel"_kw, noop()}}))
        .value();
  });
  // The toggles show confirming, loading and disabled in turn, and only the confirming one has a
  // handler. The list opens its editor by membership id, so editing-member-id is "m-1" and not the
  // user id "u-me".
  std::vector<Element> items{
      sc::session_toggle_button(Value::map({{"label"_kw, "Confirm"},
                                            {"variant"_kw, "danger"_kw},
                                            {"confirm-countdown?"_kw, true},
                                            {"confirm-key"_kw, "close-session"},
                                            {"confirm-seq"_kw, 1},
                                            {"on-press"_kw, noop()}})),
      gap(12),
      sc::session_toggle_button(
          Value::map({{"label"_kw, "Close Session"}, {"variant"_kw, "danger"_kw}, {"loading?"_kw, true}})),
      gap(12),
      sc::session_toggle_button(
          Value::map({{"label"_kw, "Leave Session"}, {"variant"_kw, "secondary"_kw}, {"disabled?"_kw, true}})),
      gap(20),
      sc::members_list(Value::map({{"members"_kw, members},
                                   {"pending-members"_kw, requests},
                                   {"editing-member-id"_kw, "m-1"},
                                   {"editor"_kw, editor},
                                   {"on-begin-edit"_kw, noop()}})),
  };
  return overlay_host(colored_box(
      app::styles::qcolor(app::styles::themes::bg_primary),
      padding(Insets::all(20),
              column(std::move(items), Value::map({{"main-size"_kw, "min"_kw}, {"cross-align"_kw, "stretch"_kw}})))));
}
// 100 frames: the close countdown is half way through.
const RegisterScreen kToggles("session_tab_toggles_members", {480, 800}, toggles_and_members, 100, true);

// The whole tab over a store: the host's open session with its room code, members and a request;
// and a member's closed session with the user's other sessions and the join controls.
void tab_store(bool open) {
  // Has to come before the transactions below, which write to this connection.
  app::state::connection::init(app::state::db::default_conn_config());
  app::styles::visual_style::sync("fancy");
  const Value wire = edn::read(
      "{:session/id \"s-1\" :session/code \"QXZR\" :session/name \"The Sunken Citadel\" :session/version 1"
      " :session/host {:user/id \"u-me\" :user/display-name \"Ada Lovelace\"}"
      " :session/members [{:session-membership/id \"m-1\" :session-membership/user {:user/id \"u-me\" "
      ":user/display-name \"Ada Lovelace\"}"
      "                    :session-membership/status :present :session-membership/display-name \"Ada Lovelace\"}"
      "                   {:session-membership/id \"m-2\" :session-membership/user {:user/id \"u-2\" "
      ":user/display-name \"Brom\"}"
      "                    :session-membership/status :present :session-membership/display-name \"Brom\"}]}");
  // The open argument changes one stored field, :session/joinable?. The assoc result goes straight
  // into the conversion, and the rest of the wire session is the same for both screens.
  app::state::connection::app_transact(
      zorva::data_structures::db::snapshot::session_wire_to_upsert_tx(wire.assoc("session/joinable?"_kw, open)),
      Value::map({{"resolve-existing-refs?"_kw, true}}));
  // The current user and session ids repeat those in the wire data above. The list is stored
  // together with its loaded status, and its ids, a and b, are both different from the current
  // session's.
  app::state::transactions::set_ui_many(Value::map(
      {{"ui/current-user-id"_kw, "u-me"},
       {"ui/current-session-id"_kw, "s-1"},
       {"ui/join-requests"_kw,
        edn::read("[{:join-request/id \"jr-1\" :join-request/user {:user/id \"u-9\" :user/display-name \"Dara\"}}]")},
       {"ui/session-list"_kw,
        edn::read("[{:session/id \"a\" :session/name \"Home table\" :session/host \"u-me\" :session/home? true "
                  ":session/location \"Tavern\"}"
                  " {:session/id \"b\" :session/name \"Bo's dungeon crawl\" :session/location \"Dungeon\""
                  "  :session/host {:user/id \"u-2\" :user/display-name \"Brom\"}}]")},
       {"ui/session-list-status"_kw, "loaded"_kw}}));
  // Comes before the assignment below, because a reset afterwards would drop the mark it sets.
  sc::reset_tab_cells();
  // Marks the session list as already requested for u-me. The id has to equal ui/current-user-id
  // for the mark to apply to this user.
  sc::tab_cells().session_list_requested_for_user_id = Value("u-me");
}
// Fills the store before the tab is built. The stored host is u-me in both cases, so the member's
// view comes from the authority map and the closed state from the joinable flag.
Element whole_tab(bool open) {
  tab_store(open);
  const Value authority =
      open ? Value::map({{"host?"_kw, true}, {"can-control?"_kw, true}}) : Value::map({{"host?"_kw, false}});
  // With 16 of padding on each side, a 440 × 760 surface leaves 408 × 728 for the tab.
  return overlay_host(colored_box(app::styles::qcolor(app::styles::themes::bg_primary),
                                  padding(Insets::all(16), sc::in_session_tab(authority, false))));
}
// The registry takes a builder without arguments, so a lambda binds the open flag.
const RegisterScreen kTabOpen(
    "session_tab_open", {440, 760}, [] { return whole_tab(true); }, 10, true);
const RegisterScreen kTabClosed(
    "session_tab_closed", {440, 760}, [] { return whole_tab(false); }, 10, true);

}  // namespace
}  // namespace zorva::ui::testing
