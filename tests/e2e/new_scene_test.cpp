// "+ New Scene" against the development backend as `make run` starts it: with the catalog the
// application ships in the store, the new scene is saved on the backend, stored and selected in
// the Custom list; when the device cannot store it, the backend's copy is deleted again. Also the
// backend's own keeping of an account's scenes.
#include <gtest/gtest.h>

#include <string>

#include "app/action/transactions.h"
#include "app/cache/catalog_bundle.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_scene_builder.h"
#include "app/sync/catalog_tx.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace new_scene_test {

using namespace literals;
namespace tx = state::transactions;

// Runs the app's store and the development backend side by side, so a test can compare what each
// holds after the same action. SetUp leaves a signed-in account and a store without the catalog; a
// test that needs moods and locations to refer to calls apply_shipped_catalog() first.
// backend_scene_ids() then reads the backend's side and stored_scene() the device's.
class NewSceneTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    state::connection::init(state::db::default_conn_config());
    // The sync state outlives a single test, so it is cleared here as well as in TearDown.
    sync::reconcile::reset_for_testing();
    backend().add_account(user_);
    backend().sessions().set_session_intents(true);
    sign_in(user_);
    tx::publish_signed_in(user_.user_id, user_.email);
  }
  void TearDown() override {
    sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }
  void apply_shipped_catalog() {
    const Value file = await<Value>(cache::catalog_bundle::read()).get("data"_kw);
    // A failed ASSERT leaves only this helper, not the test that called it.
    ASSERT_TRUE(await<bool>(sync::reconcile::apply_catalog_essential_async(file)));
  }
  // Keeps the backend's order and drops listed scenes with another creator, so comparing with a
  // one-element vector checks both the id and that nothing else was made.
  Value backend_scene_ids() {
    VectorBuilder ids;
    for (const Value& s : backend().catalog().user_scenes(user_).get("scene-catalog"_kw).items())
      if (s.get("scene/creator"_kw).get("user/id"_kw) == Value(user_.user_id)) ids.conj(s.get("scene/id"_kw));
    return std::move(ids).build();
  }
  // Looks the scene up by its id and pulls only the name and the mood ids; the expected maps
  // therefore hold no :scene/id.
  static Value stored_scene(const Value& id) {
    return state::db_api::pull(state::connection::db(), edn::read("[:scene/name {:scene/moods [:context-value/id]}]"),
                               Value::vector({"scene/id"_kw, id}));
  }
};

TEST_F(NewSceneTest, ANewSceneIsSavedStoredAndSelectedInTheCustomList) {
  apply_shipped_catalog();
  const Value reply = await<Value>(tx::create_scene_builder_custom());
  ASSERT_EQ(reply.get("success"_kw), Value(true)) << to_edn(reply);
  // The id comes from the selection, not from the reply, so finding the same id on the backend and
  // in the store also proves that the new scene is the selected one.
  const Value id = state::queries::get_scene_builder_selected_scene_id();
  EXPECT_EQ(backend_scene_ids(), Value::vector({id}));
  EXPECT_EQ(state::queries::ui_value("ui/scene-builder-tab"_kw, Value()), "custom"_kw);
  EXPECT_EQ(stored_scene(id),
            edn::read(R"({:scene/name "New Scene" :scene/moods [{:context-value/id "mood/casual"}]})"));
  // Relies on the new scene being last in the backend's list. Locations are checked here because
  // stored_scene() does not pull them.
  const Value on_backend = backend().catalog().user_scenes(user_).get("scene-catalog"_kw).items().back();
  EXPECT_EQ(on_backend.get("scene/locations"_kw), edn::read(R"([{:context-value/id "location/unspecified"}])"));

  // A second press makes a second scene of the next free name.
  ASSERT_EQ(await<Value>(tx::create_scene_builder_custom()).get("success"_kw), Value(true));
  EXPECT_EQ(backend_scene_ids().count(), 2u);
  EXPECT_EQ(stored_scene(state::queries::get_scene_builder_selected_scene_id()).get("scene/name"_kw),
            Value("New Scene 2"));
}

TEST_F(NewSceneTest, ASceneTheDeviceCannotStoreIsNotLeftOnTheBackend) {
  // Without the catalog the store has no "Casual" to refer to: the local write fails.
  const Value reply = await<Value>(tx::create_scene_builder_custom());
  EXPECT_EQ(reply.get("success"_kw), Value(false));
  EXPECT_EQ(reply.get("error"_kw).get("code"_kw), "scene-not-stored"_kw);
  // The delete may still be under way when the reply arrives, so let it finish before counting
  // requests.
  settle();
  // An empty list alone would also result if nothing had ever been sent; one create and one delete
  // show that the scene was made and then removed.
  EXPECT_EQ(backend().requests_to("/v1/scene/create").size(), 1u);
  EXPECT_EQ(backend().requests_to("/v1/scene/delete").size(), 1u);
  EXPECT_TRUE(backend_scene_ids().empty()) << "no orphan";
}

TEST_F(NewSceneTest, TheBackendKeepsAnAccountsScenes) {
  // Calls the catalog's handler directly, without an HTTP request.
  const auto ask = [&](const char* intent, const char* payload) {
    return backend().catalog().answer_scene_intent(user_, Value::keyword(intent), edn::read(payload));
  };
  // Both creates below share this definition and id.
  const char* definition =
      R"({:name "Den" :moods ["Tense"] :locations ["Dungeon"] :triggers [] :description "" :icon ""})";
  EXPECT_EQ(ask("create-scene", (std::string(R"({:scene-id "s1" :definition )") + definition + "}").c_str())
                .get("success"_kw),
            Value(true));
  EXPECT_EQ(ask("create-scene", (std::string(R"({:scene-id "s1" :definition )") + definition + "}").c_str())
                .get("error"_kw)
                .get("code"_kw),
            "scene-exists"_kw);
  ASSERT_EQ(
      ask("update-scene", R"({:scene-id "s1" :definition {:name "Lair" :moods ["Eerie"] :locations ["Dungeon"]}})")
          .get("success"_kw),
      Value(true));
  // The labels come back as ids, "Eerie" as "mood/eerie", and the update has replaced "Tense"
  // instead of adding to it.
  EXPECT_EQ(backend().catalog().scene_context("s1"),
            edn::read(R"({:moods ["mood/eerie"] :locations ["location/dungeon"]})"));
  // A scene the account does not own is refused as forbidden, not reported as missing.
  EXPECT_EQ(ask("update-scene", R"({:scene-id "preset-forest-path" :definition {:name "Mine"}})")
                .get("error"_kw)
                .get("code"_kw),
            "forbidden"_kw);
  EXPECT_EQ(ask("delete-scene", R"({:scene-id "s1"})").get("success"_kw), Value(true));
  // Deleting is not idempotent: the second call gets an error.
  EXPECT_EQ(ask("delete-scene", R"({:scene-id "s1"})").get("error"_kw).get("code"_kw), "scene-not-found"_kw);
  EXPECT_TRUE(backend_scene_ids().empty());
  // Nil, unlike an error map, tells the caller that the intent was not handled here.
  EXPECT_EQ(ask("list-sessions", "{}"), Value()) << "not a scene intent";
}

}  // namespace new_scene_test
}  // namespace zorva::app
