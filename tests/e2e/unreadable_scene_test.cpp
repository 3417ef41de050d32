// One scene the app cannot read among the account's good ones, as the development backend serves
// it (triggers nested 900 deep, or naming a mood the catalog lacks): every way the catalog reaches the store —
// sign-in's refresh, the cached catalog, the revalidation of a current and of a moved version — keeps the good scenes,
// leaves the bad one out and says so in the log. (Once every custom scene vanished, silently.)
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/action/asset_catalog.h"
#include "app/cache/catalog_bundle.h"
#include "app/sync/catalog_tx.h"
#include "core/log.h"
#include "support/catalog_fixture.h"
#include "support/deep_input.h"

namespace zorva::app::action::asset_catalog {
namespace unreadable_scene_test {

using testing::CatalogTest;

Value ok(Value data) { return Value::map({{"success"_kw, true}, {"data"_kw, std::move(data)}}); }

// A scene of the account with these triggers (EDN text), which the store cannot take.
Value unreadable_scene(const std::string& triggers) {
  return edn::read(R"({:scene/id "ada-deep" :scene/name "Broken" :scene/moods [{:context-value/id "mood/tense"}]
                       :scene/triggers )" +
                   triggers + "}");
}

class UnreadableSceneTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    sign_in_user(user_);
  }
  // The account's scenes: a good one, the unreadable one, another good one.
  void serve_scenes(const Value& bad) {
    backend().catalog().set_user_scenes(
        user_, edn::read(R"([{:scene/id "ada-heist" :scene/name "Heist" :scene/moods [{:context-value/id "mood/tense"}]}
                            {:scene/id "ada-grove" :scene/name "Grove"}])")
                   .conj(bad));
  }
  // Starts again from an empty store and cache, with the packaged catalog's essential part in.
  void start_over() {
    app::state::connection::init(app::state::db::default_conn_config());
    set_current_user(Value(user_.user_id));
    prefs_->remove(cache::asset_catalog::storage_key(Value(user_.user_id)));
    const Value bundle = await<Value>(app::cache::catalog_bundle::read());
    ASSERT_EQ(await<bool>(sync::reconcile::apply_catalog_essential_async(bundle.get("data"_kw))), true);
  }
  Value user_payload() { return network_payload(backend().catalog().user_catalog(user_)); }
};

TEST_F(UnreadableSceneTest, TheOtherScenesStayOnEveryPathAndTheSkippedOneIsLogged) {
  const auto moved = [this] {
    Value payload = user_payload();
    return payload.assoc("catalog-metadata"_kw, payload.get("catalog-metadata"_kw)
                                                    .assoc("catalog-metadata/manifest-version"_kw,
                                                           devbackend::CatalogServer::kDefaultVersion - 1));
  };
  struct Path {
    const char* name;
    std::function<Value()> run;
  };
  const std::vector<Path> paths = {
      {"sign-in's refresh", [this] { return await<Value>(refresh_for_current_user()); }},
      {"the cached catalog",
       [this] {
         EXPECT_EQ(await<Value>(cache::asset_catalog::write(Value(user_.user_id), user_payload())).get("success"_kw),
                   Value(true));
         return await<Value>(load_cached_for_current_user());
       }},
      {"revalidation, version current",
       [this] {
         return await<Value>(revalidate_current_user_in_background(
             Value::map({{"cached-catalog"_kw, ok(user_payload())}, {"bundle-result"_kw, Value()}})));
       }},
      {"revalidation, version moved",
       [this, moved] {
         return await<Value>(revalidate_current_user_in_background(
             Value::map({{"cached-catalog"_kw, ok(moved())}, {"bundle-result"_kw, Value()}})));
       }},
  };
  struct Bad {
    const char* name;
    Value scene;
  };
  const std::vector<Bad> bads = {
      {"triggers nested 900 deep", unreadable_scene(zorva::test::repeated("[", 901) + zorva::test::repeated("]", 901))},
      {"a trigger naming a mood no catalog has",
       unreadable_scene(R"([{:scene-trigger/id "t1" :scene-trigger/phrase "duck"
                              :scene-trigger/mood [:context-value/id "mood/nowhere"]}])")},
  };
  for (const Bad& bad : bads) {
    serve_scenes(bad.scene);
    for (const Path& path : paths) {
      SCOPED_TRACE(std::string(bad.name) + ", " + path.name);
      start_over();
      log::Capture log;
      Value result;
      try {
        result = path.run();
      } catch (const std::exception& e) {
        ADD_FAILURE() << "failed as a whole: " << e.what();
        continue;
      }
      EXPECT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
      const Value scenes = stored("scene/id");
      EXPECT_TRUE(scenes.contains(Value("ada-heist"))) << to_edn(scenes);
      EXPECT_TRUE(scenes.contains(Value("ada-grove"))) << to_edn(scenes);
      EXPECT_TRUE(scenes.contains(Value("preset-forest-path"))) << to_edn(scenes);
      EXPECT_FALSE(scenes.contains(Value("ada-deep")));
      const std::vector<std::string> lines = log.lines_starting("[CATALOG] scene skipped");
      ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(log.lines());
      EXPECT_NE(lines[0].find("ada-deep"), std::string::npos) << lines[0];
    }
  }
}

}  // namespace unreadable_scene_test
}  // namespace zorva::app::action::asset_catalog
