#include "app/state/queries_scenes.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "reads_fixture.h"

namespace zorva::app::state::queries {
namespace queries_scenes_test {

using testing::edn;
using testing::scene_id_of;
using testing::set_ui;
using testing::transact;
using SceneRefs = testing::StateTest;

// Presets of "zorva" and "Zorva" (and one of "ZORVA", which is no preset owner); u1 has
// overridden Tavern under another name and Bridge under the name of the preset Forest, and has
// custom scenes named Tavern and Lair; u2 has a custom Tavern and a custom Mine.
void seed_scenes() {
  transact(R"([{:user/id "zorva"} {:user/id "Zorva"} {:user/id "ZORVA"} {:user/id "u1"} {:user/id "u2"}])");
  transact(R"x([
    {:scene/id "p-tavern" :scene/name "Tavern" :scene/creator [:user/id "zorva"]}
    {:scene/id "p-forest" :scene/name "Forest" :scene/creator [:user/id "Zorva"]}
    {:scene/id "p-bridge" :scene/name "Bridge" :scene/creator [:user/id "zorva"]}
    {:scene/id "x-cave" :scene/name "Cave" :scene/creator [:user/id "ZORVA"]}
    {:scene/id "o-tavern" :scene/name "Tavern (mine)" :scene/creator [:user/id "u1"]
     :scene/override-target [:scene/id "p-tavern"]}
    {:scene/id "o-bridge" :scene/name "Forest" :scene/creator [:user/id "u1"]
     :scene/override-target [:scene/id "p-bridge"]}
    {:scene/id "c-tavern" :scene/name "Tavern" :scene/creator [:user/id "u1"]}
    {:scene/id "c-lair" :scene/name "Lair" :scene/creator [:user/id "u1"]}
    {:scene/id "u2-tavern" :scene/name "Tavern" :scene/creator [:user/id "u2"]}
    {:scene/id "u2-mine" :scene/name "Mine" :scene/creator [:user/id "u2"]}])x");
}

TEST(CreatorIdCandidates, SpellingsOfTheOwnerId) {
  struct Case {
    Value id;
    const char* candidates;
  };
  const std::vector<Case> cases = {
      {"zorva", R"(["zorva" "Zorva"])"},
      {"Zorva", R"(["Zorva" "zorva"])"},
      {"ZORVA", R"(["ZORVA" "zorva" "Zorva"])"},
      {"a", R"(["a" "A"])"},
      {"", "[]"},
      {Value(), "[]"},
      {" \t", "[]"},
      // Lower and upper case follow the Unicode tables, not the user's locale.
      {"ÉCOLE", R"(["ÉCOLE" "école" "École"])"},
  };
  for (const Case& c : cases) EXPECT_EQ(creator_id_candidates(c.id), edn(c.candidates)) << to_edn(c.id);
}

TEST_F(SceneRefs, NameResolutionOrder) {
  seed_scenes();
  struct Case {
    Value user;
    Value name;
    Value scene_id;
  };
  const std::vector<Case> cases = {
      {"u1", "Tavern", "o-tavern"},         // a preset name gives the user's override, whatever its name
      {"u1", "Tavern (mine)", "o-tavern"},  // an override is found by its own name
      {"u1", "Forest", "o-bridge"},         // the override's name wins over the preset of that name
      {"u1", "Bridge", "o-bridge"},
      {"u1", "Lair", "c-lair"},
      {"u1", "tavern", Value()},  // names match case-sensitively
      {"u1", "Cave", Value()},    // "ZORVA" owns no presets
      {"u1", "Mine", Value()},    // another user's custom scene
      {"u1", "", Value()},
      {"u1", Value(), Value()},
      {"u2", "Tavern", "p-tavern"},  // a preset wins over the user's custom scene of its name
      {"u2", "Forest", "p-forest"},  // presets of "Zorva" count
      {"u2", "Mine", "u2-mine"},
      {Value(), "Tavern", "p-tavern"},  // without a user only presets resolve, each to itself
      {Value(), "Bridge", "p-bridge"},
      {Value(), "Lair", Value()},
  };
  for (const Case& c : cases) {
    set_ui("ui/current-user-id"_kw, c.user);
    const Value db = connection::db();
    EXPECT_EQ(scene_id_of(scene_ref_by_name_with_override(db, c.name)), c.scene_id)
        << to_edn(c.user) << " " << to_edn(c.name);
    const Value lookup = scene_lookup_ref_for_name(db, c.name);
    EXPECT_EQ(lookup, c.scene_id.is_nil() ? Value() : Value::vector({"scene/id"_kw, c.scene_id}));
  }
}

TEST_F(SceneRefs, KindLookups) {
  seed_scenes();
  const Value db = connection::db();
  EXPECT_EQ(scene_id_of(preset_scene_ref_by_name(db, "Forest")), "p-forest");
  EXPECT_EQ(preset_scene_ref_by_name(db, "Cave"), Value());
  EXPECT_EQ(scene_id_of(user_override_ref_by_name(db, "u1", "Forest")), "o-bridge");
  EXPECT_EQ(user_override_ref_by_name(db, "u1", "Lair"), Value());
  EXPECT_EQ(user_override_ref_by_name(db, "", "Forest"), Value());
  EXPECT_EQ(scene_id_of(custom_scene_ref_by_name(db, "u1", "Tavern")), "c-tavern");
  EXPECT_EQ(custom_scene_ref_by_name(db, "u1", "Tavern (mine)"), Value());  // an override is no custom scene
  EXPECT_EQ(custom_scene_ref_by_name(db, Value(), "Lair"), Value());
  const Value tavern = edn(R"([:scene/id "p-tavern"])");
  EXPECT_EQ(scene_id_of(user_override_ref_for_preset_ref(db, "u1", tavern)), "o-tavern");
  EXPECT_EQ(user_override_ref_for_preset_ref(db, "u2", tavern), Value());
  EXPECT_EQ(effective_scene_ref_for_preset_ref(db, "u2", tavern), tavern);  // passed through unchanged
  EXPECT_EQ(
      effective_scene_for_preset_ref(db, "u1", tavern),
      edn(R"x({:scene/id "o-tavern" :scene/name "Tavern (mine)" :scene/override-target {:scene/id "p-tavern"}})x"));
  EXPECT_EQ(effective_scene_for_preset_ref(db, "u2", tavern), edn(R"({:scene/id "p-tavern" :scene/name "Tavern"})"));
  EXPECT_EQ(effective_scene_for_preset_ref(db, "u1", Value()), Value());
  EXPECT_EQ(effective_scene_for_preset_ref(db, "u1", false), Value());
}

TEST_F(SceneRefs, WorkingSceneIsNeverFoundByName) {
  seed_scenes();
  set_ui("ui/current-user-id"_kw, "u1");
  // The builder holds a preset: the working scene looks like a preset of its own name.
  transact(R"([{:db/id [:scene/id "ui-scene-builder"] :scene/name "Workbench" :scene/creator [:user/id "zorva"]}])");
  EXPECT_EQ(scene_ref_by_name_with_override(connection::db(), "Workbench"), Value());
  EXPECT_EQ(preset_scene_ref_by_name(connection::db(), "Workbench"), Value());

  // The builder holds u1's override of Tavern, under the override's name: lookups by that name
  // still give the stored override; Tavern's own name may give either.
  transact(R"x([{:db/id [:scene/id "ui-scene-builder"] :scene/name "Tavern (mine)" :scene/creator [:user/id "u1"]
                :scene/override-target [:scene/id "p-tavern"]}])x");
  EXPECT_EQ(scene_id_of(scene_ref_by_name_with_override(connection::db(), "Tavern (mine)")), "o-tavern");
  EXPECT_THAT(scene_id_of(scene_ref_by_name_with_override(connection::db(), "Tavern")),
              ::testing::AnyOf(Value("o-tavern"), Value("ui-scene-builder")));

  // As a custom scene of u1 it is never one of u1's custom scenes either.
  transact(R"([[:db/retract [:scene/id "ui-scene-builder"] :scene/override-target]
               {:db/id [:scene/id "ui-scene-builder"] :scene/name "Sketch"}])");
  EXPECT_EQ(custom_scene_ref_by_name(connection::db(), "u1", "Sketch"), Value());
}

// Name resolution against a direct model of the rules over random stores: overrides by name,
// presets by owner spelling (earlier spelling first) replaced by the user's override, custom
// scenes; the working scene found only as some preset's override. Where several scenes match,
// any of them is accepted.
TEST_F(SceneRefs, ResolutionMatchesAModel) {
  struct Scene {
    std::string id, name, creator;
    int target;  // index of the overridden scene, -1 for none
  };
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  const std::vector<std::string> creators = {"zorva", "Zorva", "ZORVA", "u1", "u2"};
  const std::vector<std::string> names = {"A", "B", "C"};
  auto pick = [&](const std::vector<std::string>& v) { return v[rng() % v.size()]; };
  for (int round = 0; round < 40; ++round) {
    connection::init(db::default_conn_config());
    transact(R"([{:user/id "zorva"} {:user/id "Zorva"} {:user/id "ZORVA"} {:user/id "u1"} {:user/id "u2"}])");
    std::vector<Scene> scenes;
    const int n = 3 + static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) {
      const std::string creator = pick(creators);
      const bool user_scene = creator == "u1" || creator == "u2";
      scenes.push_back({"s" + std::to_string(i), pick(names), creator,
                        user_scene && i > 0 && rng() % 2 ? static_cast<int>(rng() % i) : -1});
    }
    // The working scene, shaped like any of the others.
    scenes.push_back({"ui-scene-builder", pick(names), pick(creators), rng() % 2 ? static_cast<int>(rng() % n) : -1});
    VectorBuilder tx;
    for (const Scene& s : scenes) {
      Value m = Value::map({{"scene/id"_kw, s.id},
                            {"scene/name"_kw, s.name},
                            {"scene/creator"_kw, Value::vector({"user/id"_kw, s.creator})}});
      if (s.target >= 0)
        m = std::move(m).assoc("scene/override-target"_kw, Value::vector({"scene/id"_kw, scenes[s.target].id}));
      tx.conj(std::move(m));
    }
    connection::app_transact(std::move(tx).build());

    auto model = [&](const std::string& user, const std::string& name) {
      const std::string ws = "ui-scene-builder";
      std::set<std::string> out;
      for (const Scene& s : scenes)
        if (!user.empty() && s.creator == user && s.target >= 0 && s.name == name && s.id != ws) out.insert(s.id);
      if (!out.empty()) return out;
      for (const char* owner : {"zorva", "Zorva"}) {
        for (int p = 0; p < static_cast<int>(scenes.size()); ++p) {
          const Scene& preset = scenes[p];
          if (preset.creator != owner || preset.name != name || preset.id == ws) continue;
          std::set<std::string> overrides;
          for (const Scene& o : scenes)
            if (!user.empty() && o.creator == user && o.target == p) overrides.insert(o.id);
          if (overrides.empty()) overrides.insert(preset.id);
          out.insert(overrides.begin(), overrides.end());
        }
        if (!out.empty()) return out;
      }
      for (const Scene& s : scenes)
        if (!user.empty() && s.creator == user && s.target < 0 && s.name == name && s.id != ws) out.insert(s.id);
      return out;
    };
    for (const std::string user : {"", "u1", "u2"}) {
      set_ui("ui/current-user-id"_kw, user.empty() ? Value() : Value(user));
      for (const std::string name : {"A", "B", "C", "D"}) {
        const std::set<std::string> allowed = model(user, name);
        const Value got = scene_id_of(scene_ref_by_name_with_override(connection::db(), name));
        if (allowed.empty()) {
          EXPECT_EQ(got, Value()) << "round " << round << " user " << user << " name " << name;
        } else {
          EXPECT_TRUE(got.is_string() && allowed.count(std::string(got.as_string())))
              << "round " << round << " user " << user << " name " << name << " got " << to_edn(got);
        }
      }
    }
  }
}

TEST_F(SceneRefs, SelectedScene) {
  seed_scenes();
  transact(R"([{:scene/id "nameless" :scene/creator [:user/id "u1"]}])");
  EXPECT_EQ(get_selected_scene(), "No Scene");
  EXPECT_EQ(get_selected_scene_id(), Value());
  EXPECT_EQ(preset_scene_id_for_selected_scene(), Value());
  EXPECT_EQ(db_selected_scene_name(connection::db(), "none"), "none");
  struct Case {
    const char* selected;
    Value name;
    Value preset_id;
  };
  const std::vector<Case> cases = {
      {"o-tavern", "Tavern (mine)", "p-tavern"},  // an override stands for its preset
      {"p-forest", "Forest", "p-forest"},
      {"c-lair", "Lair", "c-lair"},
      {"nameless", "No Scene", "nameless"},
  };
  for (const Case& c : cases) {
    set_ui("ui/selected-scene"_kw, Value::vector({"scene/id"_kw, c.selected}));
    EXPECT_EQ(get_selected_scene_id(), c.selected);
    EXPECT_EQ(db_selected_scene_id(connection::db()), c.selected);
    EXPECT_EQ(get_selected_scene(), c.name) << c.selected;
    EXPECT_EQ(preset_scene_id_for_selected_scene(), c.preset_id) << c.selected;
  }
  EXPECT_EQ(db_selected_scene_name(connection::db(), Value()), Value());  // a nameless scene: the default
}

TEST_F(SceneRefs, SelectedSceneNameFollowsChanges) {
  seed_scenes();
  Ref<Cell> name = subscribe_selected_scene_name("-");
  EXPECT_EQ(name->value(), "-");
  set_ui("ui/selected-scene"_kw, edn(R"([:scene/id "c-lair"])"));
  EXPECT_EQ(name->value(), "Lair");
  transact(R"([{:db/id [:scene/id "c-lair"] :scene/name "Den"}])");
  EXPECT_EQ(name->value(), "Den");
  EXPECT_EQ(subscribe_selected_scene_name("-").get(), name.get());
  EXPECT_NE(subscribe_selected_scene_name(Value()).get(), name.get());
  testing::expect_unrelated_transaction_runs_no_selector();
}

}  // namespace queries_scenes_test
}  // namespace zorva::app::state::queries
