/*
 * Checks the reads behind the scene builder: the working scene as a flat view, the selected scene
 * and the one that takes effect for the user, and the list of active scenes with their trigger
 * phrases. The seeded catalog has scenes by "zorva", which serve as presets, and scenes by "u1",
 * some of which override a preset. Tests subscribe first, then edit the store and compare the live
 * cells with expected values. The last one runs a long chain of edits and compares the live list
 * with a fresh read after every step, so the order of its steps matters.
 */
#include "app/state/queries_scene_builder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/action/transactions_scene_builder.h"
#include "app/action/transactions_scene_draft.h"
#include "app/state/connection.h"
#include "reads_fixture.h"

namespace zorva::app::state::queries {
namespace queries_scene_builder_test {

using testing::edn;
using testing::set_ui;
using testing::transact;
using SceneBuilder = testing::StateTest;

// Ids starting with "p-" are presets, "o-" are overrides by u1 and "c-" are scenes by u1 that
// override nothing. Beta is an inactive preset with an active override, Alpha the reverse. Two
// moods share the label "Calm" and mood/bare has no label, which the working scene view needs for
// its label lists.
void seed() {
  transact(R"([{:user/id "zorva"} {:user/id "u1" :user/display-name "Ada"}
    {:context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}
    {:context-value/id "mood/calm-2" :context-value/type :mood :context-value/value "Calm"}
    {:context-value/id "mood/bare" :context-value/type :mood}
    {:context-value/id "location/inn" :context-value/type :location :context-value/value "Inn"}])");
  // Runs as a second transaction because the creators are lookup refs to the users stored by the
  // first.
  transact(R"([
    {:scene/id "p-tavern" :scene/name "Tavern" :scene/creator [:user/id "zorva"]
     :scene/triggers [{:scene-trigger/id "t1" :scene-trigger/phrase "order a drink"}
                      {:scene-trigger/id "t2" :scene-trigger/phrase "bar fight"}]}
    {:scene/id "p-zulu" :scene/name "Zulu" :scene/creator [:user/id "zorva"]}
    {:scene/id "p-beta" :scene/name "beta" :scene/creator [:user/id "zorva"] :scene/active? false}
    {:scene/id "o-beta" :scene/name "beta" :scene/creator [:user/id "u1"] :scene/active? true
     :scene/override-target [:scene/id "p-beta"]
     :scene/triggers [{:scene-trigger/id "t3" :scene-trigger/phrase "second letter"}]}
    {:scene/id "p-alpha" :scene/name "Alpha" :scene/creator [:user/id "zorva"]}
    {:scene/id "o-alpha" :scene/name "Alpha off" :scene/creator [:user/id "u1"] :scene/active? false
     :scene/override-target [:scene/id "p-alpha"]}
    {:scene/id "c-alpha" :scene/name "alpha" :scene/creator [:user/id "u1"]}
    {:scene/id "c-off" :scene/name "Off" :scene/creator [:user/id "u1"] :scene/active? false}])");
}

// Follows one cell from the untouched working scene through a full edit, the loss of a flag and
// the change of a label. References are expected as labels or ids, except for the creator, which
// stays a small map.
TEST_F(SceneBuilder, WorkingSceneView) {
  seed();
  Ref<Cell> view = subscribe_to_scene_builder_ui_scene();
  // As seeded: every key present, empty lists.
  EXPECT_EQ(view->value(), edn(R"({:scene/id "ui-scene-builder" :scene/creator nil :scene/name "" :scene/icon ""
      :scene/description "" :scene/active? true :scene/override-target-id nil :scene/moods [] :scene/locations []
      :scene/triggers []})"));
  // Addresses the working scene by a lookup ref in :db/id, so the existing entity is edited.
  transact(R"([{:db/id [:scene/id "ui-scene-builder"] :scene/name "Tavern" :scene/creator [:user/id "u1"]
                :scene/override-target [:scene/id "p-tavern"] :scene/active? false
                :scene/moods [[:context-value/id "mood/calm"] [:context-value/id "mood/calm-2"]
                              [:context-value/id "mood/bare"]]
                :scene/locations [[:context-value/id "location/inn"]]
                :scene/triggers [{:scene-trigger/id "w1" :scene-trigger/phrase "hello"
                                  :scene-trigger/mood [:context-value/id "mood/calm"]
                                  :scene-trigger/location [:context-value/id "mood/bare"]}
                                 {:scene-trigger/id "w2" :scene-trigger/phrase "bye"}]}])");
  const Value v = view->value();
  // Still ten keys: the override target shows up only as :scene/override-target-id, and the raw
  // reference adds no key of its own.
  EXPECT_EQ(v.count(), 10u);
  EXPECT_EQ(v.get("scene/creator"_kw), edn(R"({:user/id "u1" :user/display-name "Ada"})"));
  EXPECT_EQ(v.get("scene/active?"_kw), false);
  EXPECT_EQ(v.get("scene/override-target-id"_kw), "p-tavern");
  // Three moods give one entry, because calm and calm-2 have the same label and mood/bare has
  // none.
  EXPECT_EQ(v.get("scene/moods"_kw), edn(R"(["Calm"])"));
  EXPECT_EQ(v.get("scene/locations"_kw), edn(R"(["Inn"])"));
  ASSERT_EQ(v.get("scene/triggers"_kw).count(), 2u);
  // Triggers are told apart by id, so the check does not depend on their order. The store assigns
  // :db/id, hence it is tested for being an integer and then removed before the maps are compared.
  for (const Value& t : v.get("scene/triggers"_kw).items()) {
    EXPECT_TRUE(t.get("db/id"_kw).is_int());
    const Value rest = t.dissoc("db/id"_kw);
    if (t.get("scene-trigger/id"_kw) == "w1")  // a location without a label is left out
      EXPECT_EQ(rest, edn(R"({:scene-trigger/id "w1" :scene-trigger/phrase "hello" :scene-trigger/mood "Calm"})"));
    else
      EXPECT_EQ(rest, edn(R"({:scene-trigger/id "w2" :scene-trigger/phrase "bye"})"));
  }
  // With the flag gone the view falls back to true, so a missing value means active and is not the
  // same as a stored false.
  transact(R"([[:db/retract [:scene/id "ui-scene-builder"] :scene/active?]])");
  EXPECT_EQ(view->value().get("scene/active?"_kw), true);
  // A context value's new label reaches the view; the UI's own selected scene does not recompute it.
  transact(R"([{:context-value/id "location/inn" :context-value/value "Old Inn"}])");
  EXPECT_EQ(view->value().get("scene/locations"_kw), edn(R"(["Old Inn"])"));
  const std::uint64_t before = connection::selector_runs();
  // This is a different attribute from :ui/scene-builder-selected-scene, which the builder's own
  // selection uses.
  set_ui("ui/selected-scene"_kw, edn(R"([:scene/id "p-tavern"])"));
  EXPECT_EQ(connection::selector_runs(), before);
}

// The selected id is the scene as picked; the effective id is the current user's override of it,
// if there is one. For u1, picking p-beta gives o-beta, since o-beta was made by u1 and targets
// p-beta.
TEST_F(SceneBuilder, SelectedAndEffectiveIds) {
  seed();
  Ref<Cell> selected = subscribe_to_scene_builder_selected_scene_id();
  Ref<Cell> effective = subscribe_to_scene_builder_effective_scene_id();
  EXPECT_EQ(get_scene_builder_selected_scene_id(), Value());
  EXPECT_EQ(effective->value(), Value());
  set_ui("ui/current-user-id"_kw, "u1");
  struct Case {
    Value selection;
    Value selected_id, effective_id;
  };
  // c-off is inactive and still resolves to itself, so being switched off does not keep a scene
  // from being selected. The nil row comes last and must clear what the earlier rows left in the
  // cells.
  const std::vector<Case> cases = {
      {edn(R"([:scene/id "p-beta"])"), "p-beta", "o-beta"},  // the user's override of the preset
      {edn(R"([:scene/id "p-zulu"])"), "p-zulu", "p-zulu"},
      {edn(R"([:scene/id "c-off"])"), "c-off", "c-off"},
      {Value(), Value(), Value()},
  };
  for (const Case& c : cases) {
    set_ui("ui/scene-builder-selected-scene"_kw, c.selection);
    EXPECT_EQ(get_scene_builder_selected_scene_id(), c.selected_id);
    EXPECT_EQ(selected->value(), c.selected_id);
    EXPECT_EQ(db_scene_builder_effective_scene_id(connection::db()), c.effective_id) << to_edn(c.selection);
    EXPECT_EQ(effective->value(), c.effective_id) << to_edn(c.selection);
  }
  // While the builder holds the override, the working scene may stand for it.
  transact(R"([{:db/id [:scene/id "ui-scene-builder"] :scene/creator [:user/id "u1"]
                :scene/override-target [:scene/id "p-beta"]}])");
  set_ui("ui/scene-builder-selected-scene"_kw, edn(R"([:scene/id "p-beta"])"));
  // Two scenes by u1 now target p-beta, the stored override and the working scene. Either answer
  // is accepted, so this check must not be read as fixing which one wins.
  EXPECT_THAT(effective->value(), ::testing::AnyOf(Value("o-beta"), Value("ui-scene-builder")));
  // A selection without a :scene/id.
  const Value bare = transact(R"([{:db/id "x" :scene/name "No id"}])").get("tempids"_kw).get("x");
  // The selection is a plain entity id here, taken from the tempids of the transaction. The entity
  // exists but has no :scene/id, so both reads give nil.
  set_ui("ui/scene-builder-selected-scene"_kw, bare);
  EXPECT_EQ(selected->value(), Value());
  EXPECT_EQ(effective->value(), Value());
}

// Covers who sees which scenes, in what order, and that editing a phrase reaches the list. An
// override replaces its preset entirely: its own flag decides whether anything is listed, and its
// triggers are the ones shown.
TEST_F(SceneBuilder, ActiveSceneTriggerMetadata) {
  seed();
  Ref<Cell> live = subscribe_to_active_scene_trigger_metadata();
  // Keeps the order of the entries, so the comparisons below test the sorting too.
  auto names = [](const Value& entries) {
    VectorBuilder out;
    for (const Value& e : entries.items()) out.conj(e.get("scene/name"_kw));
    return std::move(out).build();
  };
  // Without a user: the active presets; by plain name, so "Zulu" before "beta".
  EXPECT_EQ(names(live->value()), edn(R"(["Alpha" "Tavern" "Zulu"])"));
  // p-beta was missing before because it is inactive; "beta" now comes from o-beta. The two names
  // that differ only in case, "Alpha" and "alpha", belong to different scenes, p-alpha and
  // c-alpha.
  set_ui("ui/current-user-id"_kw, "u1");
  // Inactive override hides Alpha; active override shows beta; inactive custom Off is absent.
  EXPECT_EQ(names(live->value()), edn(R"(["Tavern" "Zulu" "alpha" "beta"])"));
  for (const Value& e : live->value().items()) {
    if (e.get("scene/name"_kw) == "Tavern") {
      EXPECT_EQ(e.dissoc("scene/triggers"_kw), edn(R"({:scene/id "p-tavern" :scene/name "Tavern"})"));
      std::vector<Value> phrases;
      for (const Value& t : e.get("scene/triggers"_kw).items()) phrases.push_back(t);
      // Trigger order within a scene is left open, so the two phrases are matched in any order.
      EXPECT_THAT(phrases, ::testing::UnorderedElementsAre(
                               edn(R"({:scene-trigger/id "t1" :scene-trigger/phrase "order a drink"})"),
                               edn(R"({:scene-trigger/id "t2" :scene-trigger/phrase "bar fight"})")));
    }
    if (e.get("scene/name"_kw) == "Zulu") {
      EXPECT_EQ(e.get("scene/triggers"_kw), edn("[]"));
    }
  }
  // The six are p-tavern, p-zulu, o-beta, o-alpha, c-alpha and c-off: the two overridden presets
  // give way to their overrides, and activity is not yet filtered.
  EXPECT_EQ(active_effective_scene_refs(connection::db()).count(), 6u);  // inactive ones included
  transact(R"([{:scene-trigger/id "t3" :scene-trigger/phrase "second word"}])");
  // Index 3 is "beta", the last of the four sorted names, whose only trigger is t3.
  EXPECT_EQ(live->value().nth(3).get("scene/triggers"_kw),
            edn(R"([{:scene-trigger/id "t3" :scene-trigger/phrase "second word"}])"));
  testing::expect_unrelated_transaction_runs_no_selector();
}

// The subscription keeps the entries of scenes a transaction did not touch; after every step of
// a run of edits its value must equal the entries read afresh.
TEST_F(SceneBuilder, ActiveSceneTriggerMetadataFollowsEditsLikeAFreshRead) {
  seed();
  set_ui("ui/current-user-id"_kw, "u1");
  // One cell lives through all the steps, so whatever it keeps from earlier edits is put to the
  // test by later ones.
  Ref<Cell> live = subscribe_to_active_scene_trigger_metadata();
  namespace tx = transactions;
  // Makes a step that replaces the builder's trigger list with a single trigger. The id is "typed"
  // each time, so a further keystroke rewrites that trigger's phrase. The lambda captures only the
  // pointer, so the phrase must outlive the step, as a string literal does.
  auto type = [](const char* phrase) {
    return [phrase] {
      tx::set_scene_builder_triggers(
          Value::vector({Value::map({{"scene-trigger/id"_kw, "typed"}, {"scene-trigger/phrase"_kw, Value(phrase)}})}));
    };
  };
  const std::vector<std::pair<std::string, std::function<void()>>> steps = {
      {"load a custom scene", [] { tx::load_scene_builder_scene_from_catalog_id("c-alpha"); }},
      {"keystroke", type("lantern")},
      {"keystroke again", type("lantern bell")},
      {"a preset's phrase edited", [] { transact(R"([{:scene-trigger/id "t1" :scene-trigger/phrase "order ale"}])"); }},
      {"a trigger added to a preset",
       [] {
         // p-zulu had no triggers until now, so its entry must go from an empty list to one
         // phrase.
         transact(
             R"([{:scene/id "p-zulu" :scene/triggers [{:scene-trigger/id "t9" :scene-trigger/phrase "war cry"}]}])");
       }},
      {"a trigger removed", [] { transact(R"([[:db/retractEntity [:scene-trigger/id "t2"]]])"); }},
      {"a scene renamed", [] { transact(R"([{:scene/id "p-zulu" :scene/name "Aardvark"}])"); }},
      {"a scene switched off", [] { transact(R"([{:scene/id "o-beta" :scene/active? false}])"); }},
      {"an override made",
       [] {
         // The new override takes the place of p-zulu, so the entry changes its id, its name and
         // its triggers in a single step.
         transact(R"([{:scene/id "o-zulu" :scene/name "Zulu mine" :scene/creator [:user/id "u1"]
                       :scene/override-target [:scene/id "p-zulu"]
                       :scene/triggers [{:scene-trigger/id "t10" :scene-trigger/phrase "quiet night"}]}])");
       }},
      // The working scene stands in for a preset's override while it holds one, which takes the
      // preset off the list; every keystroke rewrites the override target.
      {"a preset loaded into the builder", [] { tx::select_preset_scene("p-tavern"); }},
      {"the working scene made the user's",
       [] {
         // The creator and the target are written together, because an override counts for a user
         // only when that user made it.
         transact(R"([{:db/id [:scene/id "ui-scene-builder"] :scene/creator [:user/id "u1"]
                       :scene/override-target [:scene/id "p-tavern"]}])");
       }},
      {"keystroke on the stand-in", type("bar brawl")},
      {"the stand-in let go", [] { tx::clear_scene_builder_ui_scene(); }},
      {"keystroke after", type("x")},
      {"another user", [] { set_ui("ui/current-user-id"_kw, "zorva"); }},
      {"a scene's id changed", [] { transact(R"([{:db/id [:scene/id "p-alpha"] :scene/id "p-alpha-2"}])"); }},
      {"no user", [] { set_ui("ui/current-user-id"_kw, Value()); }},
      {"an unrelated attribute", [] { set_ui("ui/frame-gap"_kw, 2.0); }},
  };
  // Compared once before the first step, so that a mismatch in the loop points to an edit and not
  // to the initial value.
  EXPECT_EQ(live->value(), db_active_scene_trigger_metadata(connection::db()));
  for (const auto& [name, step] : steps) {
    step();
    // The fresh read serves as the expected value, so the steps need no lists of their own. It
    // shows that the two reads agree, while the contents themselves are checked by the test before
    // this one.
    EXPECT_EQ(live->value(), db_active_scene_trigger_metadata(connection::db())) << "after: " << name;
  }
}

}  // namespace queries_scene_builder_test
}  // namespace zorva::app::state::queries
