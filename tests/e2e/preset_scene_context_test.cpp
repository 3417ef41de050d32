// A scene chosen in the app against the development backend: afterwards the session's mood and
// location, which the Mood and Location tiles of the playback panel show, are the ones the song,
// the ambience and the backdrop that play belong to. (After "Ambush" the tiles once still read
// the mood and location from before it while the mountain's backdrop and a fight's song played.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/action/asset_catalog.h"
#include "app/action/transactions.h"
#include "app/state/db_api.h"
#include "app/state/queries_context.h"
#include "app/sync/catalog_tx.h"
#include "app/sync/sync_queue.h"
#include "support/catalog_fixture.h"

namespace zorva::app {
namespace preset_scene_context_test {

namespace tx = state::transactions;

class PresetSceneTest : public zorva::testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    backend().sessions().set_session_intents(true);
    sign_in_user(user_);
    const Value bundle = await<Value>(action::asset_catalog::load_bundled_public_catalog());
    ASSERT_EQ(bundle.get("success"_kw), Value(true)) << to_edn(bundle);
    ASSERT_EQ(await<bool>(sync::reconcile::apply_catalog_assets_async(bundle.get("data"_kw))), true);
    session_ = backend().sessions().host_session(user_, "Den");
    ASSERT_EQ(sync::reconcile::apply_session_placed(backend().sessions().snapshot(session_)).get("status"_kw),
              "applied"_kw);
  }

  // The context values of the given kind ("moods", "locations") that the playing asset of a slot
  // ("song") belongs to, as their texts.
  Value playing(const char* slot, const char* kind) {
    const Value slot_attr = Value::keyword("session-playback/current-" + std::string(slot) + "-asset");
    const Value kind_attr = Value::keyword("asset/" + std::string(kind));
    const Value pattern = Value::vector(
        {Value::map({{slot_attr, Value::vector({Value::map({{kind_attr, edn::read("[:context-value/value]")}})})}})});
    const Value pulled =
        state::db_api::pull(state::connection::db(), pattern, Value::vector({"session/id"_kw, session_}));
    SetBuilder values;
    for (const Value& v : pulled.get(slot_attr).get(kind_attr).items()) values.conj(v.get("context-value/value"_kw));
    return std::move(values).build();
  }

  std::string session_;
};

TEST_F(PresetSceneTest, TheMoodAndLocationShownAreThoseOfWhatPlays) {
  ASSERT_EQ(state::queries::get_session_mood(), Value("Calm"));
  ASSERT_EQ(state::queries::get_session_location(), Value("Tavern"));
  struct Step {
    const char* what;
    Value scene;     // a scene's name; nil for no scene
    Value scene_id;  // the id the session then holds
    const char* mood;
    const char* location;
  };
  const std::vector<Step> steps = {
      {"Ambush, from a calm tavern: its first mood and its location", Value("Ambush"), Value("preset-ambush"),
       "Fighting", "Mountain"},
      {"Storm at Sea allows the fighting, which stays", Value("Storm at Sea"), Value("preset-storm-at-sea"), "Fighting",
       "Ocean"},
      {"Forest Path", Value("Forest Path"), Value("preset-forest-path"), "Calm", "Forest"},
      {"no scene: what plays and what is shown stay", Value(), Value(), "Calm", "Forest"},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const Value reply = await<Value>(tx::submit_scene_selection(s.scene));
    ASSERT_EQ(reply.get("success"_kw), Value(true)) << to_edn(reply);
    EXPECT_EQ(state::queries::get_session_scene_id(), s.scene_id);
    EXPECT_EQ(state::queries::get_session_mood(), Value(s.mood));
    EXPECT_EQ(state::queries::get_session_location(), Value(s.location));
    EXPECT_TRUE(playing("song", "moods").contains(Value(s.mood))) << to_edn(playing("song", "moods"));
    EXPECT_TRUE(playing("ambience", "locations").contains(Value(s.location)))
        << to_edn(playing("ambience", "locations"));
    EXPECT_TRUE(playing("image", "locations").contains(Value(s.location))) << to_edn(playing("image", "locations"));
  }
}

}  // namespace preset_scene_context_test
}  // namespace zorva::app
