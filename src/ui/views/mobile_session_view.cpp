/*
 * Builds the phone session screen as a nest of watches, driven by a table that pairs a field of
 * the value struct with the query that fills it. Each level subscribes, writes its value into its
 * own copy of the values gathered so far and returns the next level, so data flows only from outer
 * watches to inner ones. After the last entry a stateful builder hands the complete set to the
 * layout function. The table's order is part of the behaviour: an entry can take arguments only
 * from entries above it.
 */
#include "ui/views/mobile_session_view.h"

#include <memory>
#include <utility>
#include <vector>

#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_pending_context.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_scene_lists.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "app/state/subscriptions.h"
#include "ui/toolkit/watch.h"
#include "ui/views/context_option_values.h"
#include "ui/views/mobile_session_layout.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace queries = app::state::queries;
using app::state::Cell;

// One watch of the chain: the field its value goes into, the arguments it subscribes with
// (worked out from the values before it) and its subscription.
struct Level {
  Value MobileValues::*field;
  std::function<Value(const MobileValues& before)> args;  // empty: none, never renewed
  std::function<Ref<Cell>(const Value& args)> subscribe;
};

Ref<Cell> ui_value(const char* attr, Value fallback, const char* suffix) {
  return queries::subscribe_to_ui_value(Value::keyword(attr), std::move(fallback), Value::keyword(suffix));
}

// The host's id when present, else the signed-in user's; the pair is what the watch renews on.
Value frames_owner(const Value& pair) { return pair.nth(1).truthy() ? pair.nth(1) : pair.nth(0); }
// Slot 0 is the signed-in user and slot 1 the host, the order frames_owner reads: [u1, h1] picks
// h1 and [u1, nil] picks u1. Both entries must stand above the ones that use this pair, or the
// slots would still be nil.
Value user_pair(const MobileValues& before) { return Value::vector({before.user_id, before.host_user_id}); }
// Wrapped in a vector of one, so the query lambda reads it with nth(0) as it would a pair.
Value user_only(const MobileValues& before) { return Value::vector({before.user_id}); }

const std::vector<Level>& levels() {
  using V = MobileValues;
  // Built on the first call and kept until the program ends, so level_at can hold a reference into
  // it and the closures need to carry only an index. A new entry needs a field of its own, since a
  // second entry for the same field would overwrite the first one's value.
  static const std::vector<Level> all = {
      {&V::visual_style,
       {},
       [](const Value&) { return ui_value("ui/visual-style", "fancy"_kw, "mobile-session-visual-style"); }},
      {&V::authenticated, {}, [](const Value&) { return queries::is_subscribe_to_authenticated(); }},
      {&V::catalog_moods, {}, [](const Value&) { return queries::subscribe_to_catalog_moods(default_moods()); }},
      {&V::catalog_locations,
       {},
       [](const Value&) { return queries::subscribe_to_catalog_locations(default_locations()); }},
      {&V::active_scenes, {}, [](const Value&) { return queries::subscribe_to_active_scenes(Value::vector({})); }},
      {&V::session_id, {}, [](const Value&) { return queries::subscribe_to_current_session_id(); }},
      {&V::session_image,
       {},
       [](const Value&) { return queries::subscribe_to_current_session_image("session-view-mobile"_kw); }},
      {&V::playback_state, {}, [](const Value&) { return queries::subscribe_to_session_playback_state(); }},
      {&V::cinematic_mode,
       {},
       [](const Value&) { return ui_value("ui/cinematic-mode?", false, "mobile-cinematic-mode"); }},
      {&V::pending_changes_shown,
       {},
       [](const Value&) { return queries::is_subscribe_to_show_actionable_pending_context_changes(); }},
      {&V::selected_mood, {}, [](const Value&) { return queries::subscribe_to_selected_mood(); }},
      {&V::selected_location, {}, [](const Value&) { return queries::subscribe_to_selected_location(); }},
      {&V::selected_scene_name,
       {},
       [](const Value&) { return queries::subscribe_selected_scene_name(Value("No Scene")); }},
      {&V::session_mood, {}, [](const Value&) { return queries::subscribe_to_session_mood(); }},
      {&V::session_location, {}, [](const Value&) { return queries::subscribe_to_session_location(Value()); }},
      {&V::session_scene, {}, [](const Value&) { return queries::subscribe_to_session_scene(); }},
      {&V::user_id, {}, [](const Value&) { return ui_value("ui/current-user-id", Value(), "mobile-session-user"); }},
      {&V::host_user_id, {}, [](const Value&) { return queries::subscribe_to_current_session_host_user_id(); }},
      {&V::location_frames, user_pair,
       [](const Value& pair) { return queries::subscribe_to_user_location_frames(frames_owner(pair)); }},
      {&V::location_style_override, user_pair,
       [](const Value& pair) { return queries::subscribe_to_user_location_style_override(frames_owner(pair)); }},
      {&V::user_visual_style, user_only,
       [](const Value& user) { return queries::subscribe_to_user_visual_style(user.nth(0)); }},
      {&V::frame_border_color,
       {},
       [](const Value&) { return ui_value("ui/frame-border-color", Value(), "mobile-session-frame-border"); }},
      {&V::scene_moods, {}, [](const Value&) { return queries::subscribe_to_selected_scene_moods(); }},
      {&V::scene_locations, {}, [](const Value&) { return queries::subscribe_to_selected_scene_locations(); }},
      {&V::asr_lifecycle,
       {},
       [](const Value&) { return queries::subscribe_to_asr_lifecycle("mobile-session-view-asr-lifecycle"_kw); }},
      {&V::playback_transitioning,
       {},
       [](const Value&) { return ui_value("ui/playback-transitioning?", false, "mobile-session-view-transition"); }},
      {&V::loading_action,
       {},
       [](const Value&) { return ui_value("ui/loading-action", Value(), "mobile-session-view-loading"); }},
  };
  return all;
}

// What the levels need unchanged. It is held through a shared pointer to const, so the nested
// closures share one copy of the authority and the layout instead of copying them level by level.
struct Chain {
  Value authority;
  MobileLayout layout;
};

// `before` holds the values of the watches before level `i`; the others are still nil.
Element level_at(std::size_t i, std::shared_ptr<const Chain> chain, MobileValues before) {
  const Level& level = levels()[i];
  // An entry without an argument function gets nil at every build, so its watch sees the same
  // argument each time.
  Value args = level.args ? level.args(before) : Value();
  // The closure copies `before` again inside, so a later value of this watch starts from the same
  // outer values and not from what an earlier build wrote.
  return watch(std::move(args), level.subscribe, [i, chain, before](RenderNode&, const Value& value) {
    MobileValues values = before;
    values.*(levels()[i].field) = value;
    // With 27 entries, i = 0 stores the visual style and goes on to level 1; i = 26 stores the
    // loading action, 27 < 27 fails and the chain ends in the layout.
    if (i + 1 < levels().size()) return level_at(i + 1, chain, std::move(values));
    // The closure owns the finished values, so a rebuild asked for by the layout runs with the
    // same set.
    return stateful_builder([chain, values](RenderNode& context, const RebuildFn& rebuild) {
      return chain->layout(chain->authority, context, rebuild, values);
    });
  });
}

}  // namespace

const Value& mobile_session_view_scope() {
  static const Value scope = "ui.views.session/mobile-session-view"_kw;
  return scope;
}

Element mobile_session_view_with(const Value& authority, MobileLayout layout) {
  auto chain = std::make_shared<const Chain>(Chain{authority, std::move(layout)});
  // Elements made under the binding keep it, and every watch below subscribes under it.
  async::Binding<Value> scope(app::state::connection::subscription_scope, mobile_session_view_scope());
  // The chain starts from a struct whose fields are all nil, and level 0 is made when the builder
  // builds, not during this call.
  return builder([chain](RenderNode&) { return level_at(0, chain, MobileValues{}); })
      .with_key(mobile_session_view_scope());
}

Element mobile_session_view(const Value& authority) {
  return mobile_session_view_with(
      authority, [](const Value& who, RenderNode& context, const RebuildFn& rebuild, const MobileValues& values) {
        // The settings the layout reads apply before anything is laid out, on every build.
        apply_mobile_session_settings(values);
        return mobile_session_layout(who, context, rebuild, values);
      });
}

}  // namespace zorva::ui::views::session
