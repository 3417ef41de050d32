// Spans transactions_scene_{builder,draft,names}.cpp and queries_scene_builder.cpp.
// The scene builder's working scene, its draft and change tracking, and scene names, over a small
// catalog of preset, override and custom scenes.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "app/action/transactions.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "state_fixture.h"

namespace zorva::app::state::transactions {
namespace scene_builder_test {

using testing::edn;
using testing::set_ui;

// The string :db/id values tie the maps together within one transaction: "casual" in a scene's
// moods means the map with that :db/id. The scenes of the user "zorva" serve as the presets,
// ada-tavern is Ada's override of p-tavern, ada-forest is her custom scene and bo-cave belongs to
// another user. The lower case "apple" is there for the sorting of names.
constexpr const char* kCatalog = R"([
  {:db/id "zorva" :user/id "zorva"}
  {:db/id "ada" :user/id "ada" :user/display-name "Ada"}
  {:db/id "bo" :user/id "bo"}
  {:db/id "casual" :context-value/id "mood/casual" :context-value/type :mood :context-value/value "Casual"}
  {:db/id "tense" :context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
  {:db/id "stormy" :context-value/id "mood/dark-stormy" :context-value/type :mood :context-value/value "Dark & Stormy"}
  {:db/id "tavern" :context-value/id "location/tavern" :context-value/type :location :context-value/value "Tavern"}
  {:db/id "forest" :context-value/id "location/forest" :context-value/type :location :context-value/value "Forest"}
  {:db/id "unspecified" :context-value/id "location/unspecified" :context-value/type :location :context-value/value "Unspecified"}
  {:db/id "t1" :scene-trigger/id "t1" :scene-trigger/phrase "brawl" :scene-trigger/mood "tense"}
  {:db/id "t2" :scene-trigger/id "t2" :scene-trigger/phrase "last call" :scene-trigger/location "tavern"}
  {:db/id "p-tavern" :scene/id "p-tavern" :scene/name "Tavern" :scene/creator "zorva" :scene/active? true
   :scene/moods ["casual" "tense"] :scene/locations ["tavern"] :scene/triggers ["t1" "t2"] :scene/icon "mug"}
  {:db/id "p-zebra" :scene/id "p-zebra" :scene/name "Zebra" :scene/creator "zorva" :scene/moods ["casual"]}
  {:db/id "p-apple" :scene/id "p-apple" :scene/name "apple" :scene/creator "zorva" :scene/moods ["casual"]}
  {:db/id "o1" :scene-trigger/id "o1" :scene-trigger/phrase "duel" :scene-trigger/mood "stormy"}
  {:db/id "ada-tavern" :scene/id "ada-tavern" :scene/name "My Tavern" :scene/creator "ada"
   :scene/override-target "p-tavern" :scene/moods ["stormy"] :scene/locations ["tavern"] :scene/triggers ["o1"]}
  {:db/id "ada-forest" :scene/id "ada-forest" :scene/name "Forest" :scene/creator "ada"
   :scene/moods ["casual"] :scene/locations ["forest"]}
  {:db/id "bo-cave" :scene/id "bo-cave" :scene/name "Cave" :scene/creator "bo" :scene/locations ["forest"]}
])";

// The tests call the transactions as the builder would and then read the result from the store
// with these helpers. The draft is the working scene as stored, draft_values the same scene in the
// form that set_scene_builder_ui_scene accepts, which allows a test to change one field and write
// it back.
class SceneBuilderTest : public testing::StateTest {
 protected:
  // The catalog goes in first, and Ada becomes the current user afterwards. Overrides are looked
  // up for her, so with another user p-tavern would load as the plain preset.
  void SetUp() override {
    testing::StateTest::SetUp();
    connection::app_transact(edn(kCatalog));
    set_ui("ui/current-user-id"_kw, "ada");
  }
  static Value ui(const Value& attr) { return queries::ui_value(attr, Value()); }
  // Follows the reference from the UI entity to the scene and returns its id, or nil when nothing
  // is selected. It names the selected scene, which can differ from the one whose contents were
  // loaded.
  static Value builder_selection() {
    return get_in(db_api::pull(connection::db(), edn("[{:ui/scene-builder-selected-scene [:scene/id]}]"), db::ui_ref()),
                  {"ui/scene-builder-selected-scene"_kw, "scene/id"_kw});
  }
  static Value draft() { return scene_builder_draft(); }
  static Value draft_values() { return scene_builder_payload_from_draft(draft()); }
  // Keeps the order of the given contexts, so comparing the result with a longer vector would also
  // compare the order.
  static Value ids(const Value& contexts) {
    VectorBuilder out;
    for (const Value& c : contexts.items()) out.conj(c.get("context-value/id"_kw));
    return std::move(out).build();
  }
  // Counts stored triggers of both kinds, the catalog's own and the working copies, so copies left
  // over from an earlier load show up as a higher number.
  static std::size_t trigger_entities() {
    return db_api::q(edn("[:find ?e :where [?e :scene-trigger/id]]"), connection::db()).count();
  }
  // Reads the trigger from the store and not through the draft, to show whether a write reached a
  // working copy or its source. The mood is pulled as a map with its id.
  static Value stored_trigger(const char* id) {
    return db_api::pull(connection::db(), edn("[* {:scene-trigger/mood [:context-value/id]}]"),
                        Value::vector({"scene-trigger/id"_kw, id}));
  }
};

// --- the working scene ---------------------------------------------------------------------------

TEST_F(SceneBuilderTest, SelectingAnOverriddenPresetLoadsTheOverrideUnderWorkingCopyIds) {
  ASSERT_EQ(select_preset_scene("p-tavern"), Value(true));
  // The selection stays on the preset while the contents come from the override, as the name "My
  // Tavern" shows.
  EXPECT_EQ(builder_selection(), Value("p-tavern"));
  const Value d = draft();
  EXPECT_EQ(d.get("scene/name"_kw), Value("My Tavern"));
  EXPECT_EQ(get_in(d, {"scene/override-target"_kw, "scene/id"_kw}), Value("p-tavern"));
  EXPECT_EQ(get_in(d, {"scene/creator"_kw, "user/id"_kw}), Value("ada"));
  ASSERT_EQ(d.get("scene/triggers"_kw).count(), 1u);
  // A working copy's id is the draft prefix, the id of the loaded scene and the id of the source
  // trigger. For o1 of ada-tavern this gives "scene-builder-draft/ada-tavern/o1", so edits cannot
  // land on o1 itself.
  EXPECT_EQ(d.get("scene/triggers"_kw).nth(0).get("scene-trigger/id"_kw), Value("scene-builder-draft/ada-tavern/o1"));
  EXPECT_EQ(stored_trigger("o1").get("scene-trigger/phrase"_kw), Value("duel")) << "the source is not written";

  // The ids of the copies are derived and not random, so a second load writes the same entities
  // and the count stays equal.
  const std::size_t before = trigger_entities();
  select_preset_scene("p-tavern");
  EXPECT_EQ(trigger_entities(), before) << "loading again reuses the working copies";
}

TEST_F(SceneBuilderTest, TheLoadedOverrideInTheWorkingSceneIsNotTakenForTheUsersOverride) {
  // Regression: the working scene carries the creator and override target of the override loaded
  // into it, and must not stand in for it once the real override is gone.
  select_preset_scene("p-tavern");
  // Only the override is retracted. The working scene still holds its contents, and the lookup has
  // to find nothing, which leaves the preset as the baseline.
  connection::app_transact(edn("[[:db/retractEntity [:scene/id \"ada-tavern\"]]]"));
  EXPECT_EQ(user_override_scene_for_preset_id("ada", "p-tavern"), Value());
  EXPECT_EQ(scene_builder_baseline_scene("presets"_kw, "p-tavern").get("scene/id"_kw), Value("p-tavern"));
}

TEST_F(SceneBuilderTest, WritingValuesReplacesEveryAttributeAndRetractsDroppedContexts) {
  // Loads the preset by its own id, without going through the user's override, so the working
  // copies are those of t1 and t2.
  load_scene_builder_scene_from_catalog_id("p-tavern");
  Value values = draft_values();
  // The first trigger loses its mood; moods emptied; active nil; override "".
  Value triggers = values.get("triggers"_kw);
  // Dropping the key has to be understood as the removal of the mood. If the write only added what
  // it was given, the old mood would stay on the stored trigger.
  triggers = triggers.assoc(0, triggers.nth(0).dissoc("scene-trigger/mood"_kw));
  values = values.assoc("triggers"_kw, triggers)
               .assoc("moods"_kw, Value::vector())
               .assoc("active?"_kw, Value())
               .assoc("override-target-scene-id"_kw, "");
  set_scene_builder_ui_scene(values);
  const Value d = draft();
  // The emptied moods are gone as an attribute and not kept as an empty vector. Active falls back
  // to true for nil, and an empty target id means no override target.
  EXPECT_FALSE(d.contains("scene/moods"_kw));
  EXPECT_EQ(d.get("scene/active?"_kw), Value(true));
  EXPECT_FALSE(d.contains("scene/override-target"_kw));
  EXPECT_EQ(ids(d.get("scene/locations"_kw)), edn("[\"location/tavern\"]"));
  // The working copy has lost its mood, while the source trigger t1 still has mood/tense.
  EXPECT_EQ(stored_trigger("scene-builder-draft/p-tavern/t1").get("scene-trigger/mood"_kw), Value());
  EXPECT_EQ(stored_trigger("t1").get("scene-trigger/mood"_kw), edn("{:context-value/id \"mood/tense\"}"));

  // Writes one target and then another over it. The second must replace the first, since a scene
  // overrides at most one preset.
  set_scene_builder_ui_scene(values.assoc("override-target-scene-id"_kw, "p-zebra"));
  EXPECT_EQ(get_in(draft(), {"scene/override-target"_kw, "scene/id"_kw}), Value("p-zebra"));
  set_scene_builder_ui_scene(values.assoc("override-target-scene-id"_kw, "p-apple"));
  EXPECT_EQ(get_in(draft(), {"scene/override-target"_kw, "scene/id"_kw}), Value("p-apple")) << "one target only";
}

TEST_F(SceneBuilderTest, ATriggerWithoutAnIdIsGivenOneAndStaysOnTheScene) {
  // One trigger is a map without an id, the other a bare string. Both have to come back with an id
  // of their own, since a draft with two triggers proves that neither was dropped or merged into
  // the other.
  set_scene_builder_ui_scene(edn("{:creator-user-id \"ada\" :triggers [{:scene-trigger/phrase \"a\"} \"b\"]}"));
  const Value triggers = draft().get("scene/triggers"_kw);
  ASSERT_EQ(triggers.count(), 2u);
  for (const Value& t : triggers.items()) EXPECT_TRUE(t.get("scene-trigger/id"_kw).is_string());
}

TEST_F(SceneBuilderTest, LookupsAndFirstPreset) {
  // The names compare by character code: "Tavern", "Zebra", "apple". After the renaming the order
  // is "Zebra", "apple", "tavern", so p-zebra comes first.
  EXPECT_EQ(first_catalog_scene_id(), Value("p-tavern"));
  connection::app_transact(edn("[{:scene/id \"p-tavern\" :scene/name \"tavern\"}]"));
  EXPECT_EQ(first_catalog_scene_id(), Value("p-zebra")) << "ordinal order puts upper case first";
  EXPECT_EQ(select_preset_scene("nope"), Value());
  EXPECT_EQ(load_scene_builder_scene_from_catalog_id(""), Value());
  EXPECT_EQ(builder_selection(), Value()) << "an unknown id changes no selection";
  // The lookup is per user: the override of p-tavern is Ada's, and Bo gets nil for the same
  // preset.
  EXPECT_EQ(user_override_scene_for_preset_id("bo", "p-tavern"), Value());
  EXPECT_EQ(user_override_scene_for_preset_id("ada", "p-tavern").get("scene/id"_kw), Value("ada-tavern"));
}

TEST_F(SceneBuilderTest, EnsureCreatesTheWorkingSceneAgainAfterItWasRetracted) {
  // Nil means that nothing had to be written; the call after the retraction returns a value
  // because it made the scene.
  EXPECT_EQ(ensure_scene_builder_ui_scene(), Value()) << "the seed made it";
  connection::app_transact(Value::vector({Value::vector({"db/retractEntity"_kw, db::ui_scene_ref()})}));
  EXPECT_EQ(draft(), Value());
  EXPECT_FALSE(ensure_scene_builder_ui_scene().is_nil());
  const Value d = draft();
  // The new scene starts with an empty name, active, and with the current user as its creator.
  EXPECT_EQ(d.get("scene/name"_kw), Value(""));
  EXPECT_EQ(d.get("scene/active?"_kw), Value(true));
  EXPECT_EQ(get_in(d, {"scene/creator"_kw, "user/id"_kw}), Value("ada"));
}

TEST_F(SceneBuilderTest, ClearingLeavesAnEmptySceneOfTheCurrentUserAndNoSelection) {
  // Loads an override first, so that there is a name, a target, a mood and a trigger to be cleared
  // away.
  select_preset_scene("p-tavern");
  clear_scene_builder_ui_scene();
  EXPECT_EQ(builder_selection(), Value());
  // Texts are empty strings, collections are empty vectors and only the override target is nil.
  // Comparing the whole map catches anything left over from the loaded scene.
  EXPECT_EQ(draft_values(), edn("{:creator-user-id \"ada\" :active? true :override-target-scene-id nil :name \"\""
                                " :description \"\" :icon \"\" :moods [] :locations [] :triggers []}"));
}

TEST_F(SceneBuilderTest, OpeningPicksTheTabAndSceneFromTheUisSelection) {
  struct Case {
    const char* selected;  // nullptr: nothing selected
    Value tab, builder_selection, name;
  };
  // The selected scene may differ from the one the builder selects: ada-tavern opens the presets
  // tab on p-tavern, because an override is edited through its preset. With nothing selected,
  // p-tavern is the first preset by name and again brings its override along.
  const Case cases[] = {
      {"p-tavern", "presets"_kw, "p-tavern", "My Tavern"},    // the user's override of the preset
      {"ada-tavern", "presets"_kw, "p-tavern", "My Tavern"},  // the override itself
      {"p-zebra", "presets"_kw, "p-zebra", "Zebra"},
      {"ada-forest", "custom"_kw, "ada-forest", "Forest"},  // a custom scene of the user
      {"bo-cave", "presets"_kw, "bo-cave", "Cave"},         // somebody else's, loaded unchanged
      {nullptr, "presets"_kw, "p-tavern", "My Tavern"},     // the first preset by name
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.selected ? c.selected : "none");
    set_ui("ui/selected-scene"_kw, c.selected ? Value::vector({"scene/id"_kw, c.selected}) : Value());
    // The cases share one store, so the view is reset each time; otherwise the value from the case
    // before would satisfy the check below.
    set_ui("ui/fullscreen-view"_kw, Value());
    open_scene_builder();
    EXPECT_EQ(ui("ui/scene-builder-tab"_kw), c.tab);
    EXPECT_EQ(builder_selection(), c.builder_selection);
    EXPECT_EQ(draft().get("scene/name"_kw), c.name);
    EXPECT_EQ(ui("ui/fullscreen-view"_kw), "scene-builder"_kw);
  }
}

TEST_F(SceneBuilderTest, OpeningWithoutPresetsShowsAnEmptySceneAndRecreatesAMissingWorkingScene) {
  // Removes the three presets and the working scene in one transaction. Ada's scenes remain, and
  // the check on the selection proves that none of them is taken for a preset.
  connection::app_transact(
      edn("[[:db/retractEntity [:scene/id \"p-tavern\"]] [:db/retractEntity [:scene/id \"p-zebra\"]]"
          " [:db/retractEntity [:scene/id \"p-apple\"]]"
          " [:db/retractEntity [:scene/id \"ui-scene-builder\"]]]"));
  open_scene_builder();
  EXPECT_EQ(ui("ui/scene-builder-tab"_kw), "presets"_kw);
  EXPECT_EQ(builder_selection(), Value());
  EXPECT_EQ(draft_values(), edn("{:creator-user-id \"ada\" :active? true :override-target-scene-id nil :name \"\""
                                " :description \"\" :icon \"\" :moods [] :locations [] :triggers []}"));
}

// --- draft editing -------------------------------------------------------------------------------

TEST_F(SceneBuilderTest, TogglingAMoodOffStripsItFromEveryTriggerInAnyForm) {
  // The moods are lookup references, trigger a holds its mood as a map and trigger b as a lookup
  // reference, so both forms pass through the writing and the stripping.
  set_scene_builder_ui_scene(edn(R"({:creator-user-id "ada" :name "S"
    :moods [[:context-value/id "mood/dark-stormy"] [:context-value/id "mood/casual"]]
    :triggers [{:scene-trigger/id "a" :scene-trigger/phrase "a" :scene-trigger/mood {:context-value/id "mood/dark-stormy"}}
               {:scene-trigger/id "b" :scene-trigger/phrase "b" :scene-trigger/mood [:context-value/id "mood/casual"]}]})"));
  // The label "Dark & Stormy" has to match the bare string "dark stormy" as well as a map with
  // only the value. Matching triggers lose the key but stay in the vector, and the one with
  // mood/tense is left alone.
  const Value label_form = remove_trigger_context(
      edn("[{:scene-trigger/mood \"dark stormy\"} {:scene-trigger/mood {:context-value/value \"Dark & Stormy\"}}"
          " {:scene-trigger/mood [:context-value/id \"mood/tense\"]}]"),
      "scene-trigger/mood"_kw, "Dark & Stormy");
  EXPECT_EQ(label_form, edn("[{} {} {:scene-trigger/mood [:context-value/id \"mood/tense\"]}]"));

  toggle_scene_builder_mood("Dark & Stormy");
  Value d = draft();
  EXPECT_EQ(ids(d.get("scene/moods"_kw)), edn("[\"mood/casual\"]"));
  // The triggers are indexed by id, so that the checks do not rely on the order in which they come
  // back.
  Value by_id = Value::map();
  for (const Value& t : d.get("scene/triggers"_kw).items()) by_id = by_id.assoc(t.get("scene-trigger/id"_kw), t);
  EXPECT_FALSE(by_id.get("a").contains("scene-trigger/mood"_kw));
  EXPECT_EQ(get_in(by_id.get("b"), {"scene-trigger/mood"_kw, "context-value/id"_kw}), Value("mood/casual"));
  EXPECT_EQ(stored_trigger("a").get("scene-trigger/mood"_kw), Value()) << "retracted in the store too";

  // The other spelling leads to the same mood, so this second toggle turns it on again and does
  // not add a different one.
  toggle_scene_builder_mood("dark stormy");
  d = draft();
  EXPECT_EQ(ids(d.get("scene/moods"_kw)).count(), 2u) << "back again";
  EXPECT_EQ(stored_trigger("a").get("scene-trigger/mood"_kw), Value()) << "the trigger does not get it back";

  // The database value is compared by identity: even a transaction without effect could give a new
  // one, so this shows that none was made or that it left the very same value.
  const Value before = connection::db();
  EXPECT_EQ(toggle_scene_builder_mood(Value()), Value());
  EXPECT_TRUE(connection::db().identical(before)) << "a nil label writes nothing";
}

TEST_F(SceneBuilderTest, SettersRewriteOnlyTheirField) {
  load_scene_builder_scene_from_catalog_id("ada-forest");
  // Nil becomes an empty name and nil triggers become an empty vector. The number 0 counts as
  // true, as only false and nil are false in the Clojure sense; the last lines show that false
  // does switch the scene off.
  set_scene_builder_name(Value());
  is_set_scene_builder_active(Value(0));
  set_scene_builder_description("Dark woods");
  set_scene_builder_triggers(Value());
  toggle_scene_builder_location("Tavern");
  const Value values = draft_values();
  EXPECT_EQ(values.dissoc("locations"_kw), edn(R"({:creator-user-id "ada" :active? true :override-target-scene-id nil
    :name "" :description "Dark woods" :icon "" :moods [[:context-value/id "mood/casual"]] :triggers []})"));
  // The locations are compared as a set because the toggle makes no promise about the place of the
  // added one; the other fields are compared exactly above.
  EXPECT_EQ(Value::set(std::vector<Value>(values.get("locations"_kw).items().begin(),
                                          values.get("locations"_kw).items().end())),
            edn("#{[:context-value/id \"location/forest\"] [:context-value/id \"location/tavern\"]}"));
  is_set_scene_builder_active(false);
  EXPECT_EQ(draft().get("scene/active?"_kw), Value(false));
}

// --- change tracking -----------------------------------------------------------------------------

TEST_F(SceneBuilderTest, UnsavedChangesIgnoreOrderButNotSpacesOrPlaceholders) {
  select_preset_scene("p-zebra");
  EXPECT_FALSE(is_scene_builder_has_unsaved_changes("presets"_kw, "p-zebra"));
  // A trailing blank is a change here, although the duplicate test of names ignores it. The name
  // is set back afterwards so that the trigger alone has to cause the next result.
  set_scene_builder_name("Zebra ");
  EXPECT_TRUE(is_scene_builder_has_unsaved_changes("presets"_kw, "p-zebra"));
  set_scene_builder_name("Zebra");
  set_scene_builder_triggers(edn("[{:scene-trigger/id \"n\" :scene-trigger/phrase \"New Trigger\"}]"));
  EXPECT_TRUE(is_scene_builder_has_unsaved_changes("presets"_kw, "p-zebra"));
  // Without a scene to compare with there is nothing unsaved, whether the id is empty or unknown.
  EXPECT_FALSE(is_scene_builder_has_unsaved_changes("presets"_kw, ""));
  EXPECT_FALSE(is_scene_builder_has_unsaved_changes("custom"_kw, "no-such-scene"));
}

TEST_F(SceneBuilderTest, SignaturesAreBlindToTheOrderOfMoodsLocationsAndTriggers) {
  // Under gtest's default seed of 0 the rounds repeat exactly; a failure prints both scenes.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  const std::vector<std::string> moods = {"Casual", "Tense", "Dark & Stormy", "Calm"};
  for (int round = 0; round < 50; ++round) {
    std::vector<Value> triggers, mood_refs;
    for (int i = 0; i < 5; ++i) {
      // Only the letters a to c are used for five triggers, so at least two phrases are equal in
      // each round. Sorting by the phrase alone would then leave their order open, and the
      // signatures could differ.
      Value t = Value::map({{"scene-trigger/id"_kw, "scene-builder-draft/S/" + std::to_string(i)},
                            {"scene-trigger/phrase"_kw, std::string(1, static_cast<char>('a' + rng() % 3))}});
      if (rng() % 2) t = t.assoc("scene-trigger/mood"_kw, Value(moods[rng() % moods.size()]));
      triggers.push_back(t);
    }
    for (const std::string& m : moods)
      if (rng() % 2) mood_refs.push_back(Value::map({{"context-value/value"_kw, m}}));
    const Value a =
        Value::map({{"scene/triggers"_kw, Value::vector(triggers)}, {"scene/moods"_kw, Value::vector(mood_refs)}});
    std::shuffle(triggers.begin(), triggers.end(), rng);
    std::shuffle(mood_refs.begin(), mood_refs.end(), rng);
    // The repeat is added to the second scene only, so the signature has to treat moods as a set.
    // The guard is needed because front on an empty vector is undefined, and a round may draw no
    // mood at all.
    if (!mood_refs.empty()) mood_refs.push_back(mood_refs.front());  // a repeat does not count either
    const Value b =
        Value::map({{"scene/triggers"_kw, Value::vector(triggers)}, {"scene/moods"_kw, Value::vector(mood_refs)}});
    ASSERT_EQ(scene_signature(a), scene_signature(b)) << to_edn(a) << "\n" << to_edn(b);
    // Persisted ids: "T" in the baseline equals its working copy.
    const Value persisted = scene_signature(a).get("triggers"_kw).nth(0).get("id"_kw);
    // For an id such as "scene-builder-draft/S/3" only "3" may be left in the signature; a slash
    // would mean that the prefix or the scene id stayed in it.
    ASSERT_EQ(persisted.as_string().find('/'), std::string_view::npos);
  }
}

TEST_F(SceneBuilderTest, ChangedTriggersAreComparedByPersistedIdAndReportedAsGiven) {
  // The baseline of the presets tab is Ada's override while there is one, else the preset.
  EXPECT_EQ(scene_builder_baseline_scene("presets"_kw, "p-tavern").get("scene/id"_kw), Value("ada-tavern"));
  // The custom tab takes the id as it is, so p-tavern stands for itself there even though Ada has
  // an override of it.
  EXPECT_EQ(scene_builder_baseline_scene("custom"_kw, "p-tavern").get("scene/id"_kw), Value("p-tavern"));
  EXPECT_EQ(scene_builder_baseline_scene("presets"_kw, "p-zebra").get("scene/id"_kw), Value("p-zebra"));

  // The first trigger equals t1 apart from its working copy id. The second changes the phrase of
  // t2 from "last call" to "last orders", and the third is unknown to the baseline and uses the
  // short keys.
  const Value shown = edn(R"([
    {:scene-trigger/id "scene-builder-draft/p-tavern/t1" :scene-trigger/phrase "brawl" :scene-trigger/mood {:context-value/id "mood/tense"}}
    {:scene-trigger/id "scene-builder-draft/p-tavern/t2" :scene-trigger/phrase "last orders" :scene-trigger/location {:context-value/id "location/tavern"}}
    {:id "fresh" :phrase "new"}])");
  // The comparison strips the draft prefix, but the result names the ids as they were passed in,
  // so that the caller can match them with the triggers it shows.
  EXPECT_EQ(scene_builder_changed_trigger_ids("custom"_kw, "p-tavern", shown),
            edn("#{\"scene-builder-draft/p-tavern/t2\" \"fresh\"}"));
  // All three places now hold the same trigger, so the set of changed ids has one member.
  EXPECT_EQ(scene_builder_changed_trigger_ids("custom"_kw, "", shown.assoc(1, shown.nth(0)).assoc(2, shown.nth(0))),
            edn("#{\"scene-builder-draft/p-tavern/t1\"}"))
      << "without a baseline every trigger is new";
}

TEST_F(SceneBuilderTest, SmallRules) {
  // The prefix and the scene id are cut off only when the draft prefix is there; "T/U" has a slash
  // but is a persisted id already and stays whole.
  EXPECT_EQ(persisted_scene_trigger_id("scene-builder-draft/S/T"), Value("T"));
  EXPECT_EQ(persisted_scene_trigger_id("T/U"), Value("T/U"));
  EXPECT_EQ(persisted_scene_trigger_id(Value()), Value());
  // The placeholder test ignores case and surrounding blanks and accepts a bare phrase or a
  // trigger map, but the whole phrase has to match, so "New Triggers" is not one.
  EXPECT_TRUE(is_scene_builder_trigger_placeholder(Value("  new TRIGGER ")));
  EXPECT_TRUE(is_scene_builder_trigger_placeholder(edn("{:phrase \"New Trigger\"}")));
  EXPECT_FALSE(is_scene_builder_trigger_placeholder(edn("{:scene-trigger/phrase \"New Triggers\"}")));
  // A keyword gives a joined id such as "mood/calm". A map without a known key, a vector that is
  // not a lookup reference and a number give nil, not an invented id.
  EXPECT_EQ(context_entry_id("mood"_kw, "calm"_kw), Value("mood/calm"));
  EXPECT_EQ(context_entry_id("mood"_kw, edn("{:x 1}")), Value());
  EXPECT_EQ(context_entry_id("mood"_kw, edn("[:a :b]")), Value());
  EXPECT_EQ(context_entry_id("mood"_kw, Value(3)), Value());
  // An empty vector and an absent key both count as missing, and the fields are reported with
  // moods before locations.
  EXPECT_EQ(missing_required_scene_context_fields(edn("{:moods [] :locations []}")), edn("[:moods :locations]"));
  EXPECT_EQ(missing_required_scene_context_fields(edn("{:moods [\"x\"]}")), edn("[:locations]"));
  EXPECT_EQ(missing_required_scene_context_fields(edn("{:moods [\"x\"] :locations [\"y\"]}")), edn("[]"));
}

// --- names ---------------------------------------------------------------------------------------

TEST_F(SceneBuilderTest, NamesCompareWithoutCaseAndSurroundingBlanks) {
  EXPECT_TRUE(is_scene_name_in_use(" tavern ", Value()));
  // Blanks are ignored at the ends only, so "Tav ern" is another name. A name of blanks alone is
  // never in use.
  EXPECT_FALSE(is_scene_name_in_use("Tav ern", Value()));
  EXPECT_FALSE(is_scene_name_in_use("   ", Value()));
  // The second argument leaves scenes out of the search, either one id or a set of ids. A nil in
  // the set is harmless and the id "other" matches no scene, so "Tavern" is still found there.
  EXPECT_FALSE(is_scene_name_in_use("Tavern", "p-tavern"));
  EXPECT_TRUE(is_scene_name_in_use("Tavern", edn("#{nil \"other\"}")));
  // The message quotes the name without its surrounding blanks. A free name gives nil, so the
  // caller can use the result directly as the failure to return.
  EXPECT_EQ(duplicate_scene_name_result("  Tavern  ", Value()),
            edn(R"({:success false :error {:code :duplicate-scene-name
                    :message "Scene name \"Tavern\" already exists. Please choose a unique scene name."}})"));
  EXPECT_EQ(duplicate_scene_name_result("Nowhere", Value()), Value());

  set_scene_builder_name("Unsaved");
  EXPECT_FALSE(is_scene_name_in_use("unsaved", Value())) << "the working scene is left out";
}

TEST_F(SceneBuilderTest, TheLiveTestIgnoresThePresetAndTheUsersOverrideOfIt) {
  // On the presets tab both p-tavern and ada-tavern are left out of the search, as saving the
  // preset writes Ada's override of it. "Zebra" belongs to another preset and still clashes.
  EXPECT_FALSE(is_scene_builder_has_duplicate_name("presets"_kw, "p-tavern", "Tavern"));
  EXPECT_FALSE(is_scene_builder_has_duplicate_name("presets"_kw, "p-tavern", "my tavern"));
  EXPECT_TRUE(is_scene_builder_has_duplicate_name("presets"_kw, "p-tavern", "Zebra"));
  // On the custom tab only the edited scene is left out. "My Tavern" therefore clashes, while
  // "FOREST" is the scene's own name in another case.
  EXPECT_TRUE(is_scene_builder_has_duplicate_name("custom"_kw, "ada-forest", "My Tavern"));
  EXPECT_FALSE(is_scene_builder_has_duplicate_name("custom"_kw, "ada-forest", "FOREST"));
}

TEST_F(SceneBuilderTest, GeneratedNames) {
  EXPECT_EQ(next_new_scene_name(), Value("New Scene"));
  // The name exists only in the working scene so far. Unlike is_scene_name_in_use, the generator
  // has to avoid it.
  set_scene_builder_name("New Scene");
  EXPECT_EQ(next_new_scene_name(), Value("New Scene 2")) << "the working scene's name counts here";
  // The lower case "new scene 2" and "forest copy 2" have to block their numbers as well, which
  // leads to 3 in both series below.
  connection::app_transact(
      edn("[{:scene/id \"n1\" :scene/name \"New Scene\"} {:scene/id \"n2\" :scene/name \"new scene 2\"}"
          " {:scene/id \"f1\" :scene/name \"Forest copy\"} {:scene/id \"f2\" :scene/name \"forest copy 2\"}]"));
  EXPECT_EQ(next_new_scene_name(), Value("New Scene 3"));
  EXPECT_EQ(next_available_copy_scene_name("  Forest ", Value()), Value("Forest copy 3"));
  // Leaving out f1 frees "Forest copy", and the first free name is taken even though "forest copy
  // 2" exists.
  EXPECT_EQ(next_available_copy_scene_name("  Forest ", "f1"), Value("Forest copy"));
  EXPECT_EQ(next_available_copy_scene_name(Value(), Value()), Value("Scene copy"));
  EXPECT_EQ(scene_copy_name(Value()), Value("Scene copy"));
  EXPECT_EQ(scene_copy_name(""), Value("Scene copy"));
  EXPECT_EQ(scene_copy_name("Cave"), Value("Cave copy"));
  // Only nil and the empty string fall back to "Scene". Two blanks are kept as a name, which with
  // " copy" gives three blanks before the word; the trimming is done in
  // next_available_copy_scene_name.
  EXPECT_EQ(scene_copy_name("  "), Value("   copy"));
}

}  // namespace scene_builder_test
}  // namespace zorva::app::state::transactions
