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
#include "ui/views/context_option_values.h"
#include "ui/toolkit/watch.h"
#include "ui/views/mobile_session_layout.h"

namespace zorva::ui::views::session {
namespace {

using namespace literals;
namespace queries = app::state::queries;
using app::state::Cell;

// One watch of the chain: the arguments it subscribes with (worked out from the values before it)
// and its subscription.
struct Level {
  std::function<Value(const std::vector<Value>& before)> args;  // empty: none, never renewed
  std::function<Ref<Cell>(const Value& args)> subscribe;
};

Ref<Cell> ui_value(const char* attr, Value fallback, const char* suffix) {
  return queries::subscribe_to_ui_value(Value::keyword(attr), std::move(fallback), Value::keyword(suffix));
}

// The host's id when present, else the signed-in user's; the pair is what the watch renews on.
Value frames_owner(const Value& pair) { return pair.nth(1).truthy() ? pair.nth(1) : pair.nth(0); }
Value user_pair(const std::vector<Value>& before) { return Value::vector({before[16], before[17]}); }

const std::vector<Level>& levels() {
  static const std::vector<Level> all = {
      {{}, [](const Value&) { return ui_value("ui/visual-style", "fancy"_kw, "mobile-session-visual-style"); }},                  // 1
      {{}, [](const Value&) { return queries::is_subscribe_to_authenticated(); }},                                              // 2
      {{}, [](const Value&) { return queries::subscribe_to_catalog_moods(default_moods()); }},                       // 3
      {{}, [](const Value&) { return queries::subscribe_to_catalog_locations(default_locations()); }},               // 4
      {{}, [](const Value&) { return queries::subscribe_to_active_scenes(Value::vector({})); }},                               // 5
      {{}, [](const Value&) { return queries::subscribe_to_current_session_id(); }},                                          // 6
      {{}, [](const Value&) { return queries::subscribe_to_current_session_image("session-view-mobile"_kw); }},               // 7
      {{}, [](const Value&) { return queries::subscribe_to_session_playback_state(); }},                                      // 8
      {{}, [](const Value&) { return ui_value("ui/cinematic-mode?", false, "mobile-cinematic-mode"); }},                      // 9
      {{}, [](const Value&) { return queries::is_subscribe_to_show_actionable_pending_context_changes(); }},                  // 10
      {{}, [](const Value&) { return queries::subscribe_to_selected_mood(); }},                                               // 11
      {{}, [](const Value&) { return queries::subscribe_to_selected_location(); }},                                           // 12
      {{}, [](const Value&) { return queries::subscribe_selected_scene_name(Value("No Scene")); }},                  // 13
      {{}, [](const Value&) { return queries::subscribe_to_session_mood(); }},                                                // 14
      {{}, [](const Value&) { return queries::subscribe_to_session_location(Value()); }},                                     // 15
      {{}, [](const Value&) { return queries::subscribe_to_session_scene(); }},                                               // 16
      {{}, [](const Value&) { return ui_value("ui/current-user-id", Value(), "mobile-session-user"); }},                      // 17
      {{}, [](const Value&) { return queries::subscribe_to_current_session_host_user_id(); }},                                // 18
      {user_pair, [](const Value& pair) { return queries::subscribe_to_user_location_frames(frames_owner(pair)); }},          // 19
      {user_pair, [](const Value& pair) { return queries::subscribe_to_user_location_style_override(frames_owner(pair)); }},  // 20
      {[](const std::vector<Value>& before) { return Value::vector({before[16]}); },
       [](const Value& user) { return queries::subscribe_to_user_visual_style(user.nth(0)); }},                               // 21
      {{}, [](const Value&) { return ui_value("ui/frame-border-color", Value(), "mobile-session-frame-border"); }},            // 22
      {{}, [](const Value&) { return queries::subscribe_to_selected_scene_moods(); }},                                        // 23
      {{}, [](const Value&) { return queries::subscribe_to_selected_scene_locations(); }},                                    // 24
      {{}, [](const Value&) { return queries::subscribe_to_asr_lifecycle("mobile-session-view-asr-lifecycle"_kw); }},         // 25
      {{}, [](const Value&) { return ui_value("ui/playback-transitioning?", false, "mobile-session-view-transition"); }},      // 26
      {{}, [](const Value&) { return ui_value("ui/loading-action", Value(), "mobile-session-view-loading"); }},               // 27
  };
  return all;
}

struct Chain {
  Value authority;
  MobileLayout layout;
};

Element level_at(std::size_t i, std::shared_ptr<const Chain> chain, std::vector<Value> before) {
  const Level& level = levels()[i];
  Value args = level.args ? level.args(before) : Value();
  return watch(std::move(args), level.subscribe, [i, chain, before](RenderNode&, const Value& value) {
    std::vector<Value> values = before;
    values.push_back(value);
    if (i + 1 < levels().size()) return level_at(i + 1, chain, std::move(values));
    MobileValues all;
    std::move(values.begin(), values.end(), all.begin());
    return stateful_builder([chain, all](RenderNode& context, const RebuildFn& rebuild) {
      return chain->layout(chain->authority, context, rebuild, all);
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
  return builder([chain](RenderNode&) { return level_at(0, chain, {}); }).with_key(mobile_session_view_scope());
}

Element mobile_session_view(const Value& authority) { return mobile_session_view_with(authority, mobile_session_layout); }

}  // namespace zorva::ui::views::session
