/*
 * Nests one watch per entry of a fixed table, each level adding its value to a map handed inward,
 * and builds the tab body from the full map at the innermost level. The body is a stateful node
 * that owns the link and the local rebuild operation. On each build it makes a fresh environment
 * from the values, the authority and its own context, stores it in the link and picks one of four
 * layouts. Handlers made once through the link therefore act on the newest build's values, not on
 * those of the build that made them.
 */
#include "ui/features/session_context_session_tab.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_members.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_session.h"
#include "ui/features/session_context_session_tab_internal.h"
#include "ui/features/session_context_session_tab_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/watch.h"

namespace zorva::ui::features::session_context {
namespace {

using namespace literals;
using namespace session_tab_internal;
namespace queries = app::state::queries;

std::uint64_t body_builds = 0;
std::uint64_t subscriptions_opened = 0;

Element session_tab_body(RenderNode& context, const LocalRebuild& rebuild, const Value& values, const Value& authority,
                         bool mobile, const Link& link);

// The body's node: keeps the link and the local rebuild operation for as long as it is shown.
class SessionTabBodyState final : public State {
 public:
  // The link's handlers are made once per showing, not per build, so they stay the same values
  // across builds. Pieces that are rebuilt only when their props change depend on that.
  void init() override {
    make_link_handlers(link_);
    RenderNode* node = &context();
    std::weak_ptr<const void> presence = node->presence();
    // The node is a bare pointer, so its presence is tested before it is touched. A step that
    // arrives late, say when a join ends after the tab has gone, still changes the cells but
    // leaves the node alone.
    rebuild_ = [node, presence](const std::function<void()>& step) {
      step();
      if (!presence.expired()) node->mark_needs_build();
    };
  }
  // Lets go of the last environment, and with it the context pointer it holds, so the link no
  // longer leads to a node that has left the screen.
  void dispose() override { link_->env.reset(); }
  Element build() override {
    return session_tab_body(context(), rebuild_, element().prop("values"_kw), element().prop("authority"_kw),
                            element().flag("mobile?"_kw), link_);
  }

 private:
  Link link_ = std::make_shared<TabLink>();
  LocalRebuild rebuild_;
};
const StateKind<SessionTabBodyState> kSessionTabBody("session-tab-body");

// --- the root --------------------------------------------------------------------------------------

struct Watched {
  const char* name;
  std::function<Ref<app::state::Cell>()> subscribe;
};

const std::vector<Watched>& watched() {
  // The order is the nesting depth: invite-code is the outermost watch, session-location the
  // innermost. Names and depth are both read off this table, so a new value needs only a new
  // entry, and the body finds it under that entry's name.
  static const std::vector<Watched> all = {
      {"invite-code", [] { return queries::subscribe_to_session_invite_code(); }},
      {"members", [] { return queries::subscribe_to_session_members(); }},
      {"pending-join-requests", [] { return queries::subscribe_to_pending_join_requests(); }},
      {"pending-join-request", [] { return queries::subscribe_to_pending_join_request(); }},
      {"current-session-id", [] { return queries::subscribe_to_current_session_id(); }},
      {"current-user-id", [] { return queries::subscribe_to_ui_value("ui/current-user-id"_kw, Value()); }},
      {"session-list",
       [] {
         return queries::subscribe_to_ui_value("ui/session-list"_kw, Value::vector({}), "in-session-session-list"_kw);
       }},
      {"session-list-status",
       [] {
         return queries::subscribe_to_ui_value("ui/session-list-status"_kw, "idle"_kw,
                                               "in-session-session-list-status"_kw);
       }},
      {"session-name", [] { return queries::subscribe_to_current_session_value("session/name"_kw, "Session"); }},
      {"current-user-display-name", [] { return queries::subscribe_to_current_user_display_name(); }},
      {"host-display-name", [] { return queries::subscribe_to_current_session_host_display_name(); }},
      {"session-home?", [] { return queries::subscribe_to_current_session_value("session/home?"_kw, false); }},
      {"session-stage", [] { return queries::subscribe_to_ui_value("ui/session-stage"_kw, "chooser"_kw); }},
      {"loading-action", [] { return queries::subscribe_to_session_loading_action(); }},
      {"playback-transitioning?",
       [] {
         return queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false, "in-session-tab-transition"_kw);
       }},
      {"playback-loading-action",
       [] {
         return queries::subscribe_to_ui_value("ui/loading-action"_kw, Value(), "in-session-tab-playback-loading"_kw);
       }},
      {"api-error", [] { return queries::subscribe_to_session_api_error(); }},
      {"api-diagnostic", [] { return queries::subscribe_to_session_api_diagnostic(); }},
      {"stream-friendly-mode?",
       [] { return queries::subscribe_to_current_session_value("session-context/stream-friendly-mode?"_kw, false); }},
      {"session-joinable?", [] { return queries::subscribe_to_current_session_value("session/joinable?"_kw, false); }},
      {"session-location", [] { return queries::subscribe_to_session_location("Unspecified"); }},
  };
  return all;
}

// Level `i` watches its value and builds the next level with it added to `held`; the last level
// builds the body inside a stateful builder, whose rebuild the handlers use.
Element watch_level(std::size_t i, Value held, Value authority, bool mobile) {
  // With 21 entries, levels 0 to 20 each place a watch and level 21 ends the recursion with a
  // complete map.
  if (i == watched().size()) {
    return Element(kSessionTabBody,
                   Value::map({{"values"_kw, held}, {"authority"_kw, authority}, {"mobile?"_kw, mobile}}));
  }
  // The reference stays valid for the closure below because the table is static and does not
  // change once built.
  const Watched& w = watched()[i];
  return watch(
      Value(static_cast<std::int64_t>(i)),
      [&w](const Value&) {
        // Counts calls that open a subscription, not builds of the level.
        ++subscriptions_opened;
        return w.subscribe();
      },
      [i, held, authority, mobile](RenderNode&, const Value& value) {
        // `held` already carries the values of the outer levels, so a change is passed inward
        // only. A new session-location goes straight to the body, while a new invite-code passes
        // through the 20 watches inside it first.
        return watch_level(i + 1, held.assoc(Value::keyword(watched()[i].name), value), authority, mobile);
      });
}

}  // namespace

const std::vector<Value>& watched_value_names() {
  static const std::vector<Value> names = [] {
    std::vector<Value> out;
    for (const Watched& w : watched()) out.push_back(Value::keyword(w.name));
    return out;
  }();
  return names;
}

Element in_session_tab(const Value& authority, bool mobile) {
  return watch_level(0, Value::map({}), authority, mobile);
}

std::uint64_t session_tab_body_builds() { return body_builds; }
std::uint64_t session_tab_subscriptions() { return subscriptions_opened; }

namespace {

Element session_tab_body(RenderNode& context, const LocalRebuild& rebuild, const Value& values, const Value& authority,
                         bool mobile, const Link& link) {
  ++body_builds;
  const Value loading_action = values.get("loading-action"_kw);
  // Runs before the cells are read below, so any cell it changes is seen by this same build.
  run_bookkeeping({values.get("current-user-id"_kw), values.get("current-session-id"_kw),
                   values.get("session-joinable?"_kw), loading_action});

  auto env = std::make_shared<TabEnv>();  // NOLINT: shared with the handlers this build makes
  // A copy of the armed flag as this build shows it. The cell can change before the next build,
  // while the environment keeps what was on screen.
  env->values = values.assoc("close-armed-at-build"_kw, tab_cells().close_session_confirm_visible);
  // Anything but a map becomes an empty one, so every permission read from it is absent and the
  // viewer is treated as a guest without control.
  env->authority = authority.is_map() ? authority : Value::map({});
  env->mobile = mobile;
  env->rebuild = rebuild;
  env->context = &context;
  env->presence = context.presence();

  const bool open = values.get("session-joinable?"_kw).truthy();
  const Value stage = values.get("session-stage"_kw);
  // A waiting join request opens the input only in the :active stage; in the :chooser stage it
  // takes the cell to do so. The :join-input stage opens it by itself.
  const bool input_open = tab_cells().join_session_input_open || stage == "join-input"_kw ||
                          (!values.get("pending-join-request"_kw).is_nil() && stage == "active"_kw);
  // An error left from an earlier attempt is held back while an operation runs.
  const Value join_error = loading_action.is_nil() ? values.get("api-error"_kw) : Value();
  const Value model = current_card_model(env);
  // Set before any layout is built, because the pieces below take their handlers from the link and
  // those act through this environment.
  link->env = env;

  if (open) return current_card(env, link, model, true);
  if (mobile && input_open) return mobile_join_page(env, link, join_error);
  // The open input has returned above, so this layout shows only the closed pair of buttons.
  if (mobile)
    return column({current_card(env, link, model, false),
                   expanded(padding(Insets{0, 0, 0, kGap}, align(Alignment{0, 1}, sized_box(kActionWidth, std::nullopt,
                                                                                            join_area(env, false)))))},
                  Value::map({{"cross-align"_kw, "stretch"_kw}}));
  Element lists = other_sessions_lists(env, link, join_error);
  Element join = padding(
      Insets{0, 0, 0, kGap},
      align(Alignment::center(), sized_box(kActionWidth, std::nullopt, join_area(env, input_open)), std::nullopt, 1.0));
  return column({current_card(env, link, model, false), sized_box(std::nullopt, kGap), expanded(std::move(lists)),
                 std::move(join)},
                Value::map({{"cross-align"_kw, "stretch"_kw}}));
}

}  // namespace

}  // namespace zorva::ui::features::session_context
