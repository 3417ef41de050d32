/*
 * Checks which scenes the list queries return, in what order, and how their subscriptions react to
 * writes. The tests on the fixture put users and scenes into the shared connection, then either
 * pass a db value to a query or hold a cell and read it again after a change. The effective names
 * depend on :ui/current-user-id, so that attribute has to be set before the read whose result it
 * decides. Expected results are EDN vectors, so a wrong order fails a check just as a missing
 * scene does.
 */
#include "app/state/queries_scene_lists.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/state/connection.h"
#include "reads_fixture.h"

namespace zorva::app::state::queries {
namespace queries_scene_lists_test {

using testing::edn;
using testing::set_ui;
using testing::transact;
using SceneLists = testing::StateTest;

// Presets Tavern (overridden by u1 as "Tavern mine"), Forest (inactive, overridden by an active
// override), Bridge (active, overridden by an inactive override), Cave (no flag); u1's custom
// scenes apple, Bridge-like "Forest" and an inactive Lair; u2's custom Mine.
void seed() {
  // The users go in first because each scene names its creator by lookup ref. For the same reason
  // the presets stand ahead of the overrides that point at them.
  transact(R"([{:user/id "zorva"} {:user/id "Zorva"} {:user/id "u1"} {:user/id "u2"}])");
  transact(R"x([
    {:scene/id "p-tavern" :scene/name "Tavern" :scene/creator [:user/id "zorva"] :scene/active? true}
    {:scene/id "p-forest" :scene/name "Forest" :scene/creator [:user/id "Zorva"] :scene/active? false}
    {:scene/id "p-bridge" :scene/name "Bridge" :scene/creator [:user/id "zorva"] :scene/active? true}
    {:scene/id "p-cave" :scene/name "Cave" :scene/creator [:user/id "zorva"]}
    {:scene/id "o-tavern" :scene/name "Tavern mine" :scene/creator [:user/id "u1"]
     :scene/override-target [:scene/id "p-tavern"]}
    {:scene/id "o-forest" :scene/name "Forest" :scene/creator [:user/id "u1"] :scene/active? true
     :scene/override-target [:scene/id "p-forest"]}
    {:scene/id "o-bridge" :scene/name "Bridge" :scene/creator [:user/id "u1"] :scene/active? false
     :scene/override-target [:scene/id "p-bridge"]}
    {:scene/id "c-apple" :scene/name "apple" :scene/creator [:user/id "u1"]}
    {:scene/id "c-cave" :scene/name "Cave" :scene/creator [:user/id "u1"]}
    {:scene/id "c-lair" :scene/name "Lair" :scene/creator [:user/id "u1"] :scene/active? false}
    {:scene/id "u2-mine" :scene/name "Mine" :scene/creator [:user/id "u2"]}])x");
}

// The sort key is a pair: the lowercased name, then the name as written. The first part orders
// without regard to case and the second settles ties, so ["apple" "Apple"] comes before ["apple"
// "apple"].
TEST(SceneNameSortKey, KeysAndActiveFlags) {
  EXPECT_EQ(scene_name_sort_key("Apple"), edn(R"(["apple" "Apple"])"));
  // A missing name still gives a pair of strings, so it can be compared with the other keys.
  EXPECT_EQ(scene_name_sort_key(Value()), edn(R"(["" ""])"));
  EXPECT_EQ(scene_name_sort_key("ÄRGER"), edn(R"(["ärger" "ÄRGER"])"));
  // A scene without the flag counts as active. Of the values tried here only false turns it off;
  // even the string "no" leaves it on.
  EXPECT_TRUE(is_scene_active(Value()));
  EXPECT_TRUE(is_scene_active(true));
  EXPECT_TRUE(is_scene_active("no"));
  EXPECT_FALSE(is_scene_active(false));
}

TEST_F(SceneLists, ActiveAndEffectiveNames) {
  seed();
  struct Case {
    Value user;
    Value options;
    const char* names;
  };
  // With the filter off, u1 has four effective presets (Tavern mine, Forest, Bridge, Cave) and
  // three custom scenes (apple, Cave, Lair): seven names that fold into six. Options may also come
  // as a flat key-value vector, and nil options list inactive scenes too.
  const std::vector<Case> cases = {
      // Overrides show under their own names; an inactive override hides its preset, an active
      // one shows an inactive preset; a custom scene named like a preset is listed once.
      {"u1", edn("{:active-only? true}"), R"(["apple" "Cave" "Forest" "Tavern mine"])"},
      {"u1", edn("{:active-only? false}"), R"(["apple" "Bridge" "Cave" "Forest" "Lair" "Tavern mine"])"},
      {"u1", edn("[:active-only? true]"), R"(["apple" "Cave" "Forest" "Tavern mine"])"},
      {"u2", edn("{:active-only? true}"), R"(["Bridge" "Cave" "Mine" "Tavern"])"},
      {Value(), edn("{:active-only? true}"), R"(["Bridge" "Cave" "Tavern"])"},
      {Value(), Value(), R"(["Bridge" "Cave" "Forest" "Tavern"])"},
  };
  for (const Case& c : cases) {
    // All cases share one database, so each must overwrite the user of the case before it; nil
    // leaves nobody signed in.
    set_ui("ui/current-user-id"_kw, c.user);
    EXPECT_EQ(effective_scene_names(connection::db(), c.options), edn(c.names))
        << to_edn(c.user) << " " << to_edn(c.options);
  }
}

TEST_F(SceneLists, SortOrderAndFallbacks) {
  transact(R"([{:user/id "zorva"} {:user/id "u1"}])");
  // The three cells are made while no scene is stored, so the same cells must first give their
  // fallbacks and later switch to the stored scenes.
  Ref<Cell> active = subscribe_to_active_scenes(edn(R"(["b" "B" "a"])"));
  Ref<Cell> catalog = subscribe_to_catalog_scene_options_by_creator(edn(R"(["b" "B" "a"])"));
  Ref<Cell> custom = subscribe_to_custom_scene_options_by_creator("u1", edn(R"(["b" "B" "a"])"));
  EXPECT_EQ(active->value(), edn(R"(["B" "a" "b"])"));   // the fallback by code units alone
  EXPECT_EQ(catalog->value(), edn(R"(["b" "B" "a"])"));  // the fallback as it is
  EXPECT_EQ(custom->value(), edn(R"(["b" "B" "a"])"));
  // An empty user id gives an empty vector here, although the fallback passed is nil.
  EXPECT_EQ(db_custom_scene_options_by_creator(connection::db(), "", Value()), edn("[]"));
  transact(R"([{:scene/id "p1" :scene/name "b" :scene/creator [:user/id "zorva"]}
               {:scene/id "p2" :scene/name "B" :scene/creator [:user/id "zorva"]}
               {:scene/id "p3" :scene/name "a" :scene/creator [:user/id "zorva"]}
               {:scene/id "c1" :scene/name "Bridge" :scene/creator [:user/id "u1"]}
               {:scene/id "c2" :scene/name "apple" :scene/creator [:user/id "u1"]}
               {:scene/id "c3" :scene/name "Apple" :scene/creator [:user/id "u1"]}])");
  // Stored names sort by the pair key, unlike the fallback above: "a" has the smallest lowercase
  // form, then "B" and "b" tie on "b" and the capital wins.
  EXPECT_EQ(active->value(), edn(R"(["a" "B" "b"])"));
  EXPECT_EQ(
      catalog->value(),
      edn(R"([{:scene/name "a" :scene/id "p3"} {:scene/name "B" :scene/id "p2"} {:scene/name "b" :scene/id "p1"}])"));
  EXPECT_EQ(custom->value(), edn(R"([{:scene/name "Apple" :scene/id "c3"} {:scene/name "apple" :scene/id "c2"}
                                     {:scene/name "Bridge" :scene/id "c1"}])"));
  set_ui("ui/current-user-id"_kw, "u1");
  // Signing in adds u1's custom names to the presets in one common order, rather than one group
  // after the other.
  EXPECT_EQ(active->value(), edn(R"(["a" "Apple" "apple" "B" "b" "Bridge"])"));
  testing::expect_unrelated_transaction_runs_no_selector();
}

TEST_F(SceneLists, OptionListsAndTheWorkingScene) {
  seed();
  set_ui("ui/current-user-id"_kw, "u1");
  // This db value is kept as the state before the builder is changed; the later comparisons rely
  // on it staying as it is.
  const Value db0 = connection::db();
  // The catalog lists the presets themselves: Tavern keeps its own name and id although u1
  // overrides it, and the inactive Forest is included.
  EXPECT_EQ(db_scene_catalog_options_by_creator(db0, Value()),
            edn(R"([{:scene/name "Bridge" :scene/id "p-bridge"} {:scene/name "Cave" :scene/id "p-cave"}
                    {:scene/name "Forest" :scene/id "p-forest"} {:scene/name "Tavern" :scene/id "p-tavern"}])"));
  // Overrides are never custom options.
  EXPECT_EQ(db_custom_scene_options_by_creator(db0, "u1", Value()),
            edn(R"([{:scene/name "apple" :scene/id "c-apple"} {:scene/name "Cave" :scene/id "c-cave"}
                    {:scene/name "Lair" :scene/id "c-lair"}])"));
  EXPECT_EQ(custom_scene_refs_for_user(db0, Value()), Value());
  EXPECT_EQ(preset_scene_refs(db0).count(), 4u);

  // The builder holds a preset: a preset ref, but no list shows it.
  transact(R"([{:db/id [:scene/id "ui-scene-builder"] :scene/name "Workbench" :scene/creator [:user/id "zorva"]}])");
  const Value db1 = connection::db();
  EXPECT_EQ(preset_scene_refs(db1).count(), 5u);
  EXPECT_EQ(db_scene_catalog_options_by_creator(db1, Value()), db_scene_catalog_options_by_creator(db0, Value()));
  EXPECT_EQ(effective_scene_names(db1, Value()), effective_scene_names(db0, Value()));
  // The builder holds u1's custom scene: no custom option either.
  transact(R"([{:db/id [:scene/id "ui-scene-builder"] :scene/creator [:user/id "u1"]}])");
  // The last write changed the creator alone. Workbench keeps its name and has no override target,
  // so by its data it would pass for a custom scene of u1.
  EXPECT_EQ(db_custom_scene_options_by_creator(connection::db(), "u1", Value()),
            db_custom_scene_options_by_creator(db0, "u1", Value()));
}

TEST_F(SceneLists, ActiveScenesFollowTheUser) {
  seed();
  Ref<Cell> active = subscribe_to_active_scenes(edn("[]"));
  EXPECT_EQ(active->value(), edn(R"(["Bridge" "Cave" "Tavern"])"));
  set_ui("ui/current-user-id"_kw, "u1");
  EXPECT_EQ(active->value(), edn(R"(["apple" "Cave" "Forest" "Tavern mine"])"));
  // Only the override's flag changes. Bridge comes back for u1 because the override's flag, not
  // the preset's, decides whether it shows.
  transact(R"([{:scene/id "o-bridge" :scene/active? true}])");
  EXPECT_EQ(active->value(), edn(R"(["apple" "Bridge" "Cave" "Forest" "Tavern mine"])"));
}

}  // namespace queries_scene_lists_test
}  // namespace zorva::app::state::queries
