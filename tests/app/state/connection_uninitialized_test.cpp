// Spans connection.cpp and the queries*.cpp reads.
// Before the connection exists (a process of its own: the connection lives for the process).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_members.h"
#include "app/state/queries_pending_context.h"
#include "app/state/queries_playback.h"
#include "app/state/queries_scene_builder.h"
#include "app/state/queries_scene_lists.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "core/edn.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::app::state {
namespace connection_uninitialized_test {

// The plain accessors answer without a connection, with nil or a :disconnected status, so callers
// can test for readiness. Operations that need the store raise one and the same error instead.
TEST(BeforeInit, ReadsAndWritesRefuse) {
  EXPECT_EQ(connection::conn(), Value());
  EXPECT_EQ(connection::db(), Value());
  EXPECT_EQ(connection::connection_state().get("status"_kw), "disconnected"_kw);
  EXPECT_EQ(queries::current_session_host_user_id(), Value());
  // The text in each pair is part of the expectation and not a mere label: it is compared with the
  // :op in the error's data. A named read therefore has to fail in the operation beneath it, so
  // subscribe_to_session_members reports :subscribe! and current_session_id reports :q.
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"transact!", [] { connection::app_transact(Value::vector()); }},
      {"subscribe!", [] { connection::app_subscribe(Value::vector(), [](const Value&) { return Value(); }); }},
      {"subscribe!", [] { queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw); }},
      {"q", [] { connection::app_query(Value::vector()); }},
      {"q", [] { queries::current_session_id(); }},
      {"q", [] { queries::is_authenticated(); }},
      {"q", [] { queries::is_effective_session_paused(); }},
      {"subscribe!", [] { queries::subscribe_selected_scene_name(Value()); }},
      {"subscribe!", [] { queries::subscribe_to_session_location("Unspecified"); }},
      {"subscribe!", [] { queries::subscribe_to_catalog_moods(Value::vector()); }},
      {"subscribe!", [] { queries::subscribe_to_session_playback_state(); }},
      {"subscribe!", [] { queries::is_subscribe_to_effective_session_paused(); }},
      {"q", [] { queries::pending_join_request(); }},
      {"subscribe!", [] { queries::subscribe_to_session_members(); }},
      {"subscribe!", [] { queries::subscribe_to_actionable_pending_context_changes(); }},
      {"subscribe!", [] { queries::subscribe_to_active_scenes(Value::vector()); }},
      {"subscribe!", [] { queries::subscribe_to_scene_builder_ui_scene(); }},
  };
  // A call that returns normally is recorded as a failure without ending the loop, so the
  // remaining pairs are still tried. An exception other than Error is not caught here and ends the
  // test.
  for (const auto& [op, call] : calls) {
    try {
      call();
      ADD_FAILURE() << op << " did not raise";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Connection is not initialized.");
      EXPECT_EQ(e.data(), Value::map({{"op"_kw, Value::keyword(op)}}));
    }
  }
}

// The get_ forms of the named reads give their defaults instead.
TEST(BeforeInit, NamedGetReadsGiveTheirDefaults) {
  using namespace queries;
  // A caller can use these before start-up without catching anything. What has no natural default
  // comes back as nil.
  EXPECT_EQ(get_session_scene(), Value());
  EXPECT_EQ(get_session_mood(), Value());
  EXPECT_EQ(get_session_location(), Value());
  EXPECT_EQ(get_session_scene_id(), Value());
  EXPECT_EQ(get_selected_mood(), "Casual");
  EXPECT_EQ(get_selected_location(), "Unspecified");
  // The selected scene has a display text as its default while its id, checked next, is nil. Code
  // that needs to know whether a scene is selected should look at the id and not at the text.
  EXPECT_EQ(get_selected_scene(), "No Scene");
  EXPECT_EQ(get_selected_scene_id(), Value());
  EXPECT_EQ(preset_scene_id_for_selected_scene(), Value());
  EXPECT_EQ(get_scene_builder_selected_scene_id(), Value());
  // The default state is paused at position 0. The whole map is compared, so the asset keys must
  // be present with nil values; leaving them out would not be equal.
  EXPECT_EQ(get_session_playback_state(), edn::read(R"({:session-playback/is-paused true
      :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms 0 :current-song-asset-id nil
      :current-song-url nil :current-song-name nil :current-song-artist nil :current-ambience-asset-id nil
      :current-ambience-url nil :current-image-asset-id nil :current-image-url nil :current-image-artist nil})"));
  EXPECT_EQ(asset_summary("a1"), Value());
}

}  // namespace connection_uninitialized_test
}  // namespace zorva::app::state
