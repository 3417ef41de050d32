// Spans scene_reads.cpp and snapshot_tx.cpp.
// Reconcile with the read side's scene references installed, as the application runs it: a
// session's scene context value selects the signed-in user's override of the preset it names.
#include "app/sync/scene_reads.h"

#include <gtest/gtest.h>

#include "app/sync/snapshot_tx.h"
#include "sync_fixture.h"

namespace zorva::app::sync::reconcile {
namespace scene_reads_test {

using testing::edn;
using testing::set_ui;
using NamedSceneReads = testing::SyncTest;

class InstalledReads {
  SlotScope<SceneReads> scope_{scene_reads_slot(), named_scene_reads()};
};

TEST_F(NamedSceneReads, SceneContextSelectsTheUsersOverride) {
  InstalledReads installed;
  state::connection::app_transact(edn(R"([{:user/id "zorva"} {:user/id "u1"}])"));
  state::connection::app_transact(edn(R"([
    {:scene/id "p-tavern" :scene/name "Tavern" :scene/creator [:user/id "zorva"]}
    {:scene/id "o-tavern" :scene/name "Tavern at night" :scene/creator [:user/id "u1"]
     :scene/override-target [:scene/id "p-tavern"]}])"));
  set_ui("ui/current-user-id"_kw, "u1");
  set_ui("ui/current-session-id"_kw, "s1");
  EXPECT_EQ(scene_reads().selected_scene_id(Value()), Value());
  EXPECT_EQ(scene_reads().scene_id_for_context_id(Value(), "scene/tavern"), Value());

  transact_session_snapshot(edn(R"({:session/id "s1" :session/version 1 :session-context/scene "scene/tavern"})"));
  EXPECT_EQ(scene_reads().selected_scene_id(state::connection::db()), "o-tavern");
  // Signed out, the same context value names the preset itself.
  set_ui("ui/current-user-id"_kw, Value());
  transact_session_snapshot(edn(R"({:session/id "s1" :session/version 2 :session-context/scene "scene/tavern"})"));
  EXPECT_EQ(scene_reads().selected_scene_id(state::connection::db()), "p-tavern");
}

}  // namespace scene_reads_test
}  // namespace zorva::app::sync::reconcile
