// Catalog payloads as store entities: the conversions, the stale preset scenes, and the two phases
// with the retry of a snapshot that waited for assets.
#include "app/sync/catalog_tx.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/sync/sync_queue.h"
#include "sync_fixture.h"

namespace zorva::app::sync::reconcile {
namespace catalog_tx_test {

using testing::edn;
using testing::session_pull;
using testing::set_ui;
using testing::stored_ids;
using Catalog = testing::SyncTest;
using Ids = std::vector<std::string>;

// Checks how catalog payloads become transaction data and how that data reaches the store. The
// conversion tests compare plain values; the fixture tests run the appliers on the loop and then
// read the stored ids. The essential phase brings in context values, users and scenes and retracts
// presets that the catalog no longer has. The asset phase comes after it, because assets refer to
// context values that must already exist. When the asset phase succeeds, it retries a session
// snapshot that was deferred for a missing asset.
TEST(CatalogConversions, ReferencesOfEachKind) {
  struct Row {
    const char* input;
    Value context, user, scene;
  };
  const std::vector<Row> rows = {
      {"{:context-value/id \"mood/calm\" :user/id \"u\" :scene/id \"s\"}", edn("[:context-value/id \"mood/calm\"]"),
       Value("u"), Value("s")},
      {"\"mood/calm\"", Value(), Value("mood/calm"), Value("mood/calm")},
      {"[:context-value/id \"mood/calm\"]", Value(), Value(), Value()},
      {"[:user/id \"u7\"]", Value(), Value("u7"), Value()},
      {"[:scene/id \"s7\"]", Value(), Value(), Value("s7")},
      {"{:context-value/id nil}", Value(), Value(), Value()},
      {"nil", Value(), Value(), Value()},
      {"42", Value(), Value(), Value()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.input);
    const Value v = edn(r.input);
    EXPECT_EQ(context_value_ref(v), r.context);
    EXPECT_EQ(user_id_from_ref(v), r.user);
    EXPECT_EQ(scene_id_from_ref(v), r.scene);
  }
  // Maps that carry the id are the accepted form here. The bare text "b", the ready-made reference
  // to "c" and the map without an id are dropped, so "a" and "d" remain in their order.
  EXPECT_EQ(normalize_context_value_refs(edn("[{:context-value/id \"a\"} \"b\" [:context-value/id \"c\"] {:x 1} "
                                             "{:context-value/id \"d\"}]")),
            edn("[[:context-value/id \"a\"] [:context-value/id \"d\"]]"));
  EXPECT_EQ(normalize_context_value_refs(Value()), Value::vector());
}

// The temporary id is a prefix for the kind plus the entity's own id, so "a1" becomes
// "asset-id-a1". Entries without an own id produce nothing. Moods and locations are always filled
// in, as empty vectors when the input has none.
TEST(CatalogConversions, EntitiesGetPrefixedTemporaryIds) {
  EXPECT_EQ(asset_tx(edn("[{:asset/id \"a1\" :asset/url \"u\" :asset/moods [{:context-value/id \"mood/x\"} \"bare\"]} "
                         "{:asset/url \"no id\"} {:asset/id \"a2\"}]")),
            edn("[{:asset/id \"a1\" :asset/url \"u\" :asset/moods [[:context-value/id \"mood/x\"]] :asset/locations [] "
                ":db/id \"asset-id-a1\"} "
                "{:asset/id \"a2\" :asset/moods [] :asset/locations [] :db/id \"asset-id-a2\"}]"));
  EXPECT_EQ(asset_tx(edn("{:asset/id \"a1\"}")), Value::vector()) << "a map is no catalog";
  // A creator given as a bare id or as a map ends as the same kind of lookup ref. An override
  // target from which no scene id can be read, here 5, passes through unchanged.
  EXPECT_EQ(scene_tx(edn(R"([{:scene/id "s1" :scene/creator "u1" :scene/override-target {:scene/id "p1"}}
                             {:scene/id "s2" :scene/creator {:user/id "u2"} :scene/override-target 5}
                             {:scene/name "no id"}])")),
            edn(R"([{:scene/id "s1" :scene/creator [:user/id "u1"] :scene/override-target [:scene/id "p1"]
                     :scene/moods [] :scene/locations [] :db/id "scene-id-s1"}
                    {:scene/id "s2" :scene/creator [:user/id "u2"] :scene/override-target 5
                     :scene/moods [] :scene/locations [] :db/id "scene-id-s2"}])"));
  // Creators are not merged: "u1" made two scenes and appears twice, both times with the same
  // temporary id. An empty display name is kept, a false one is left out, and scenes with creator
  // 12 or no creator add no user.
  EXPECT_EQ(scene_user_tx(edn(R"([{:scene/id "s1" :scene/creator "u1"}
                                  {:scene/id "s2" :scene/creator {:user/id "u2" :user/display-name ""}}
                                  {:scene/id "s3" :scene/creator {:user/id "u3" :user/display-name false}}
                                  {:scene/id "s4" :scene/creator 12} {:scene/id "s5"}
                                  {:scene/id "s6" :scene/creator "u1"}])")),
            edn(R"([{:db/id "user-id-u1" :user/id "u1"} {:db/id "user-id-u2" :user/id "u2" :user/display-name ""}
                    {:db/id "user-id-u3" :user/id "u3"} {:db/id "user-id-u1" :user/id "u1"}])"));
  EXPECT_EQ(catalog_metadata_to_tx(edn(R"({:catalog-metadata/context-values [{:context-value/id "mood/a"}]})")),
            Value());
  EXPECT_EQ(
      context_value_tx(edn(R"({:catalog-metadata/context-values [{:context-value/id "mood/a" :context-value/type :mood}
                                                                        {:context-value/type :mood}]})")),
      edn(R"([{:context-value/id "mood/a" :context-value/type :mood :db/id "context-value-id-mood/a"}])"))
      << "context values without a metadata id are still converted";
  // Inside the metadata entity the context values shrink to lookup refs; their full entities come
  // from context_value_tx.
  EXPECT_EQ(catalog_metadata_to_tx(edn(R"({:catalog-metadata/id "asset-catalog" :catalog-metadata/manifest-version 3
                                           :catalog-metadata/context-values [{:context-value/id "mood/a"}]})")),
            edn(R"({:catalog-metadata/id "asset-catalog" :catalog-metadata/manifest-version 3
                    :catalog-metadata/context-values [[:context-value/id "mood/a"]]
                    :db/id "catalog-metadata-id-asset-catalog"})"));
}

// The presets name their creator once as a map and once as a bare id, so both forms pass through
// the appliers. The scene "mine" has another creator and overrides preset-2, the preset that the
// later catalog keeps.
Value payload() {
  return edn(R"({:catalog-metadata {:catalog-metadata/id "asset-catalog"
                   :catalog-metadata/context-values [{:context-value/id "mood/calm"} {:context-value/id "location/inn"}]}
                 :scene-catalog [{:scene/id "preset-1" :scene/name "Forest" :scene/creator {:user/id "zorva"}
                                  :scene/moods [{:context-value/id "mood/calm"}]}
                                 {:scene/id "preset-2" :scene/name "Inn" :scene/creator "zorva"}
                                 {:scene/id "mine" :scene/name "Mine" :scene/creator "u1"
                                  :scene/override-target {:scene/id "preset-2"}}]
                 :asset-catalog [{:asset/id "song-1" :asset/moods [{:context-value/id "mood/calm"}]}]})");
}

TEST_F(Catalog, PhasesApplyAndAgainUpdateTheSameEntities) {
  async::Future<bool> essential = apply_asset_catalog_essential_async(payload());
  // The applier leaves its work on the loop, so the future has its result only after the loop has
  // run.
  loop_.run_until_idle();
  ASSERT_TRUE(essential.get());
  // The payload has three scenes; "ui-scene-builder" is the working scene, which was in the store
  // before.
  EXPECT_EQ(stored_ids(":scene/id"), (Ids{"mine", "preset-1", "preset-2", "ui-scene-builder"}));
  EXPECT_EQ(stored_ids(":context-value/id"), (Ids{"location/inn", "mood/calm"}));
  EXPECT_EQ(stored_ids(":asset/id"), Ids{}) << "assets come in their own phase";
  EXPECT_EQ(existing_preset_scene_ids(), edn("#{\"preset-1\" \"preset-2\"}"));

  async::Future<bool> assets = apply_asset_catalog_assets_async(payload());
  loop_.run_until_idle();
  ASSERT_TRUE(assets.get());
  EXPECT_EQ(stored_ids(":asset/id"), Ids{"song-1"});

  // A catalog without preset-1 retracts it; the user's scene and the working scene stay.
  const Value next = payload().assoc("scene-catalog"_kw, edn("[{:scene/id \"preset-2\" :scene/creator \"zorva\"}]"));
  // This call only works out the transaction data and leaves the store as it is. The user comes
  // ahead of the scene that refers to it, and the retraction comes last. The scene "mine" is
  // missing from the new catalog too but is not retracted, because it is no preset.
  EXPECT_EQ(catalog_sync_phases(Value(), next.get("scene-catalog"_kw), Value()).get("essential"_kw),
            edn(R"([{:db/id "user-id-zorva" :user/id "zorva"}
                    {:scene/id "preset-2" :scene/creator [:user/id "zorva"] :scene/moods [] :scene/locations []
                     :db/id "scene-id-preset-2"}
                    [:db/retractEntity [:scene/id "preset-1"]]])"));
  loop_.run_until_idle();
  essential = apply_asset_catalog_essential_async(next);
  loop_.run_until_idle();
  ASSERT_TRUE(essential.get());
  EXPECT_EQ(stored_ids(":scene/id"), (Ids{"mine", "preset-2", "ui-scene-builder"}));
  // Without any scene catalog every preset goes.
  EXPECT_EQ(retract_stale_preset_scenes_tx(Value()), edn("[[:db/retractEntity [:scene/id \"preset-2\"]]]"));
}

TEST_F(Catalog, TheAssetPhaseRetriesTheWaitingSnapshotEvenWithoutAssets) {
  set_ui("ui/current-session-id"_kw, "s1");
  const Value snap = edn(R"({:session/id "s1" :session/version 2 :session-playback/current-song-asset "song-9"})");
  // The snapshot names "song-9", which is not stored yet, so it is put off instead of applied.
  ASSERT_EQ(apply_session_sync(Value::map({{"session-snapshot"_kw, snap}})).get("status"_kw), "deferred"_kw);
  // The song is stored directly and not through a catalog, so the phase below has nothing to add
  // itself and only its retry can bring the session in.
  testing::store_assets({"song-9"});
  // A map in place of the list converts to no assets, yet the phase must still finish with true
  // and make the retry.
  async::Future<bool> done = apply_asset_catalog_assets_async(edn("{:asset-catalog {:asset/id \"not a list\"}}"));
  loop_.run_until_idle();
  ASSERT_TRUE(done.get());
  // Version 2 in the store shows that the waiting snapshot was applied.
  EXPECT_EQ(testing::stored_version("s1"), Value(2));
}

TEST_F(Catalog, AFailingChunkFailsTheApplierAndSkipsTheRetry) {
  set_ui("ui/current-session-id"_kw, "s1");
  const Value snap = edn(R"({:session/id "s1" :session/version 2 :session-playback/current-song-asset "song-9"})");
  ASSERT_EQ(apply_session_sync(Value::map({{"session-snapshot"_kw, snap}})).get("status"_kw), "deferred"_kw);
  // With the song in place a retry would succeed, so the missing session version at the end proves
  // that none was made.
  testing::store_assets({"song-9"});
  // A mood lookup ref to a context value that no one created: the store refuses that chunk.
  async::Future<bool> done = apply_current_assets_async(
      edn("{:asset-catalog [{:asset/id \"a\"} {:asset/id \"b\" :asset/moods [{:context-value/id \"mood/none\"}]} "
          "{:asset/id \"c\"}]}"));
  loop_.run_until_idle();
  ASSERT_TRUE(done.is_ready());
  // The store's refusal reaches the caller through the future: get throws instead of returning
  // false.
  EXPECT_THROW(done.get(), Error);
  // Chunks applied before the failure stay, so "a" is stored; nothing is rolled back. The refused
  // "b" and the later "c" are absent.
  EXPECT_EQ(stored_ids(":asset/id"), (Ids{"a", "song-9"}));
  EXPECT_EQ(testing::stored_version("s1"), Value()) << "no retry after a failure";
  // The snapshot is still held as pending after the failure and is not lost.
  EXPECT_FALSE(pending_session_sync().is_nil());
}

TEST_F(Catalog, TheBuiltInFilesPhasesGoInUnchanged) {
  // This input is transaction data already, with temporary ids and lookup refs, under :essential
  // and :assets. The conversions would drop its ready-made mood reference, so it has to go in as
  // it is. The essential part must come first, because "q" refers to "mood/x".
  const Value file = edn(R"({:essential [{:db/id "context-value-id-mood/x" :context-value/id "mood/x"}]
                             :assets [{:db/id "asset-id-q" :asset/id "q" :asset/moods [[:context-value/id "mood/x"]]}]})");
  async::Future<bool> essential = apply_catalog_essential_async(file);
  loop_.run_until_idle();
  ASSERT_TRUE(essential.get());
  async::Future<bool> assets = apply_catalog_assets_async(file);
  loop_.run_until_idle();
  ASSERT_TRUE(assets.get());
  EXPECT_EQ(stored_ids(":asset/id"), Ids{"q"});
  async::Future<bool> scenes =
      apply_catalog_scenes_async(edn("{:scene-catalog [{:scene/id \"x\" :scene/creator \"u9\"}]}"));
  // The loop has not run since the call, so the future can be ready only if the work was done
  // within the call itself.
  EXPECT_TRUE(scenes.is_ready()) << "scenes alone neither yield nor chunk";
  // The creator is stored as a user along with the scene, though the payload gives no more than
  // its id.
  EXPECT_EQ(stored_ids(":user/id"), Ids{"u9"});
}

}  // namespace catalog_tx_test
}  // namespace zorva::app::sync::reconcile
