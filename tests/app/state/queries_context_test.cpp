/*
 * Checks the reads that turn stored moods, locations and scenes into the text or scene id the UI
 * shows. Most tests seed a small database, change the current session, user or selection in the UI
 * state, and read again. The same data is read in two ways: by direct calls, some of them on a
 * database value passed in, and through subscribed cells that must follow later transactions.
 * Several tests end by checking that an unrelated transaction runs no selector.
 */
#include "app/state/queries_context.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/state/connection.h"
#include "app/state/queries_scenes.h"
#include "reads_fixture.h"

namespace zorva::app::state::queries {
namespace queries_context_test {

using testing::edn;
using testing::set_ui;
using testing::transact;
using ContextReads = testing::StateTest;

// The users go in first because the scenes point at them by lookup ref. Mood/blank has an empty
// text and mood/unlabelled has none, a difference the reads keep. O-tavern is the override that u1
// made of the preset p-tavern.
void seed_context() {
  transact(R"([{:user/id "zorva"} {:user/id "u1"}
    {:context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
    {:context-value/id "mood/blank" :context-value/type :mood :context-value/value ""}
    {:context-value/id "mood/unlabelled" :context-value/type :mood}
    {:context-value/id "location/inn" :context-value/type :location :context-value/value "Inn"}
    {:session/id "s1" :session/name "Table"}])");
  transact(R"([
    {:scene/id "p-tavern" :scene/name "Tavern" :scene/creator [:user/id "zorva"]}
    {:scene/id "o-tavern" :scene/name "My Tavern" :scene/creator [:user/id "u1"]
     :scene/override-target [:scene/id "p-tavern"]}
    {:scene/id "sc-crypt" :scene/name "Crypt" :scene/creator [:user/id "u1"]}])");
}

// The no-scene id or the text "No Scene" wins over everything else. After that come the first
// non-empty of label, scene name and id, and nil when none is left.
TEST(DisplayedSceneContext, Rules) {
  struct Case {
    Value id, text, scene_name, shown;
  };
  // For "scene/x" with an empty label and the name "Crypt", the label is skipped and the name
  // shown. Without a name either, the id itself is shown, but an empty id gives nil and not an
  // empty text.
  const std::vector<Case> cases = {
      {"scene/no-scene", "Anything", "Crypt", "No Scene"},
      {"scene/x", "No Scene", Value(), "No Scene"},
      {"scene/x", "Dungeon", "Crypt", "Dungeon"},
      {"scene/x", "", "Crypt", "Crypt"},
      {"scene/x", Value(), "", "scene/x"},
      {Value(), "", "", Value()},
      {"", Value(), Value(), Value()},
  };
  for (const Case& c : cases)
    EXPECT_EQ(displayed_scene_context(c.id, c.text, c.scene_name), c.shown) << to_edn(c.id) << to_edn(c.text);
  EXPECT_EQ(no_scene_context_id(), "scene/no-scene");
}

TEST_F(ContextReads, SessionContextValues) {
  seed_context();
  // A database value is a snapshot, so this one has no current session. The reads after each
  // set_ui call fetch a new one to see the change.
  const Value db0 = connection::db();
  EXPECT_EQ(db_session_context_value(db0, "session-context/mood"_kw, "dflt"), "dflt");  // no current session
  set_ui("ui/current-session-id"_kw, "s1");
  EXPECT_EQ(db_session_context_value(connection::db(), "session-context/mood"_kw, "dflt"), "dflt");  // not set
  EXPECT_EQ(get_session_scene(), Value());
  // A session id without an entity behind it falls back just like a missing one.
  set_ui("ui/current-session-id"_kw, "elsewhere");
  EXPECT_EQ(db_session_context_value(connection::db(), "session-context/location"_kw, "U"), "U");
  set_ui("ui/current-session-id"_kw, "s1");

  // Adds to the existing s1, found by its :session/id, and points it at context values that are
  // already seeded.
  transact(R"([{:session/id "s1" :session-context/mood [:context-value/id "mood/blank"]
                :session-context/location [:context-value/id "location/inn"]}])");
  EXPECT_EQ(get_session_mood(), "");  // an empty text is no absent one
  EXPECT_EQ(get_session_location(), "Inn");
  // The mood now points at an entity that has no text at all, so the fallback is used, unlike the
  // empty text of mood/blank above.
  transact(R"([{:session/id "s1" :session-context/mood [:context-value/id "mood/unlabelled"]}])");
  EXPECT_EQ(db_session_context_value(connection::db(), "session-context/mood"_kw, "dflt"), "dflt");

  // The scene context: its label, else the name of the scene whose id it is, else its id.
  struct Case {
    const char* id;
    Value text;
    Value shown;
    Value scene_id;
  };
  // "sc-crypt" is itself a :scene/id, so its empty label gives way to the scene's name.
  // "scene/gone" finds no scene and is shown as it stands, with no scene id. Each row uses its own
  // id, so no label carries over.
  const std::vector<Case> cases = {
      {"scene/no-scene", "Whatever", "No Scene", Value()},
      {"scene/x", "No Scene", "No Scene", Value()},
      {"scene/tavern", "Tavern", "Tavern", "p-tavern"},  // no current user: the preset itself
      {"sc-crypt", "", "Crypt", "sc-crypt"},
      {"scene/gone", "", "scene/gone", Value()},
      {"scene/my-tavern", Value(), "scene/my-tavern", Value()},  // only u1 resolves its override
  };
  for (const Case& c : cases) {
    Value cv = Value::map({{"context-value/id"_kw, c.id}, {"context-value/type"_kw, "scene"_kw}});
    // A nil label has to be left out of the map, so that the entity simply lacks the attribute.
    if (!c.text.is_nil()) cv = std::move(cv).assoc("context-value/value"_kw, c.text);
    // The context value stands before the session in the same transaction, so that the session's
    // lookup ref can find it.
    connection::app_transact(
        Value::vector({cv, Value::map({{"session/id"_kw, "s1"},
                                       {"session-context/scene"_kw, Value::vector({"context-value/id"_kw, c.id})}})}));
    EXPECT_EQ(get_session_scene(), c.shown) << c.id;
    EXPECT_EQ(get_session_scene_id(), c.scene_id) << c.id;
  }
}

// A context id is either a :scene/id or "scene/" followed by a form of the scene's name, as
// "scene/my-tavern" is for "My Tavern". The second kind depends on the current user, both for
// custom scenes and for overrides.
TEST_F(ContextReads, SceneIdForContextId) {
  seed_context();
  struct Case {
    Value user;
    Value context_id;
    Value scene_id;
  };
  // For u1, "scene/tavern" leads to the preset p-tavern and from there to o-tavern, which
  // overrides it. Without a user the same id stops at p-tavern.
  const std::vector<Case> cases = {
      {Value(), Value(), Value()},           {Value(), "", Value()},
      {Value(), "scene/tavern", "p-tavern"}, {"u1", "scene/tavern", "o-tavern"},  // resolved with the user's override
      {"u1", "scene/my-tavern", "o-tavern"}, {"u1", "scene/crypt", "sc-crypt"},
      {Value(), "scene/crypt", Value()},  // a custom scene without its user
      {Value(), "sc-crypt", "sc-crypt"},  // an id that is a :scene/id
      {"u1", "scene/nowhere", Value()},
  };
  for (const Case& c : cases) {
    // Set in every row, nil included, so that the user of the row before does not stay current.
    set_ui("ui/current-user-id"_kw, c.user);
    EXPECT_EQ(scene_id_for_context_id(connection::db(), c.context_id), c.scene_id)
        << to_edn(c.user) << " " << to_edn(c.context_id);
  }
}

TEST_F(ContextReads, SelectionsAndSceneLists) {
  seed_context();
  // Nothing is selected yet, so these are the built-in defaults.
  EXPECT_EQ(get_selected_mood(), "Casual");
  EXPECT_EQ(get_selected_location(), "Unspecified");
  // A selection is held as a lookup ref, and the reads follow it to the text.
  set_ui("ui/selected-mood"_kw, edn(R"([:context-value/id "mood/tense"])"));
  set_ui("ui/selected-location"_kw, edn(R"([:context-value/id "location/inn"])"));
  EXPECT_EQ(get_selected_mood(), "Tense");
  EXPECT_EQ(get_selected_location(), "Inn");
  // A selected value without a text counts as no selection and gives the default again.
  set_ui("ui/selected-mood"_kw, edn(R"([:context-value/id "mood/unlabelled"])"));
  EXPECT_EQ(get_selected_mood(), "Casual");

  // Both cells are made before a scene is selected, and the same two must follow the selection and
  // the later transaction.
  Ref<Cell> moods = subscribe_to_selected_scene_moods();
  Ref<Cell> locations = subscribe_to_selected_scene_locations();
  EXPECT_EQ(moods->value(), edn("[]"));  // no selected scene
  EXPECT_EQ(locations->value(), edn("[]"));
  set_ui("ui/selected-scene"_kw, edn(R"([:scene/id "sc-crypt"])"));
  // Nil and the empty list differ: no selected scene gives an empty list, while a scene with
  // neither moods nor locations gives nil. Once the scene has moods, its locations turn from nil
  // into an empty list.
  EXPECT_EQ(moods->value(), Value());  // a scene with neither moods nor locations
  EXPECT_EQ(locations->value(), Value());
  // The second "Tense" has another id, which shows that repeats are dropped by text and not by
  // entity.
  transact(R"([{:context-value/id "mood/tense-2" :context-value/type :mood :context-value/value "Tense"}
               {:scene/id "sc-crypt" :scene/moods [[:context-value/id "mood/tense"] [:context-value/id "mood/blank"]
                                                   [:context-value/id "mood/unlabelled"]
                                                   [:context-value/id "mood/tense-2"]]}])");
  EXPECT_EQ(moods->value(), edn(R"(["Tense" ""])"));  // repeats once, unlabelled values left out
  EXPECT_EQ(locations->value(), edn("[]"));
  // The cells are still held at this point, so a selector that ran without need would be noticed.
  testing::expect_unrelated_transaction_runs_no_selector();
}

// The fallback is used when the catalog is missing or has no value of the wanted type. Both
// sources are sorted, but only the catalog's texts lose their repeats.
TEST_F(ContextReads, CatalogLists) {
  struct Case {
    const char* catalog;  // context values of the catalog entity, or nil for none
    Value type;
    const char* fallback;
    const char* list;
  };
  // "Whimsical" is stored twice and listed once, while a fallback with "Ominous" twice keeps both.
  // Sorting puts capitals first, so "B" comes before "a" and "Zebra" before "apple". A value
  // without a text, such as l3, is left out, and a nil fallback gives an empty list.
  const std::vector<Case> cases = {
      {"nil", "mood"_kw, R"(["Ominous" "Casual" "Ominous"])", R"(["Casual" "Ominous" "Ominous"])"},
      {"nil", "mood"_kw, "nil", "[]"},
      {R"([["m1" :mood "Whimsical"] ["m2" :mood "Action"] ["m3" :mood "Whimsical"] ["m4" :mood "Fighting"]
          ["l1" :location "Inn"]])",
       "mood"_kw, R"(["Z"])", R"(["Action" "Fighting" "Whimsical"])"},
      {R"([["m1" :mood "Whimsical"]])", "location"_kw, R"(["b" "B" "a"])", R"(["B" "a" "b"])"},
      {R"([["l1" :location "apple"] ["l2" :location "Zebra"] ["l3" :location nil]])", "location"_kw, "[]",
       R"(["Zebra" "apple"])"},
  };
  for (const Case& c : cases) {
    // A new database per row, or the catalog of an earlier row would hide the fallback.
    connection::init(db::default_conn_config());
    const Value catalog = edn(c.catalog);
    if (!catalog.is_nil()) {
      VectorBuilder values;
      for (const Value& cv : catalog.items()) {
        Value m = Value::map({{"context-value/id"_kw, cv.nth(0)}, {"context-value/type"_kw, cv.nth(1)}});
        // As with the scene labels, a nil text means the attribute is not written.
        if (!cv.nth(2).is_nil()) m = std::move(m).assoc("context-value/value"_kw, cv.nth(2));
        values.conj(std::move(m));
      }
      // The context values are nested in the catalog entity, so one transaction creates and links
      // them.
      connection::app_transact(
          Value::vector({Value::map({{"catalog-metadata/id"_kw, "asset-catalog"},
                                     {"catalog-metadata/context-values"_kw, std::move(values).build()}})}));
    }
    EXPECT_EQ(db_catalog_list(connection::db(), c.type, edn(c.fallback)), edn(c.list)) << c.catalog;
  }
}

TEST_F(ContextReads, CatalogSubscriptionsFollowTheCatalog) {
  Ref<Cell> moods = subscribe_to_catalog_moods(edn(R"(["Casual"])"));
  // Equal arguments share one cell. Another fallback or the other kind of value gives a separate
  // one, so callers with different fallbacks do not see each other's.
  EXPECT_EQ(subscribe_to_catalog_moods(edn(R"(["Casual"])")).get(), moods.get());
  EXPECT_NE(subscribe_to_catalog_moods(edn("[]")).get(), moods.get());
  EXPECT_NE(subscribe_to_catalog_locations(edn(R"(["Casual"])")).get(), moods.get());
  EXPECT_EQ(moods->value(), edn(R"(["Casual"])"));
  // The first catalog mood replaces the fallback altogether, so "Casual" is gone and not merged
  // in.
  transact(R"([{:catalog-metadata/id "asset-catalog"
                :catalog-metadata/context-values [{:context-value/id "mood/eerie" :context-value/type :mood
                                                   :context-value/value "Eerie"}]}])");
  EXPECT_EQ(moods->value(), edn(R"(["Eerie"])"));
  // Only the context value changes here, not the catalog entity, and the cell must still notice.
  transact(R"([{:context-value/id "mood/eerie" :context-value/value "Uncanny"}])");
  EXPECT_EQ(moods->value(), edn(R"(["Uncanny"])"));
  testing::expect_unrelated_transaction_runs_no_selector();
}

TEST_F(ContextReads, SessionContextSubscriptionsFollowTheSession) {
  seed_context();
  // The fallback is part of what identifies this cell, so asking with nil below returns another
  // one.
  Ref<Cell> location = subscribe_to_session_location("Unspecified");
  Ref<Cell> mood = subscribe_to_session_mood();
  Ref<Cell> selected = subscribe_to_selected_mood();
  EXPECT_EQ(location->value(), "Unspecified");
  EXPECT_NE(subscribe_to_session_location(Value()).get(), location.get());
  // The values are attached to s1 while no session is current, so the cell stays on its fallback
  // until the UI state names s1.
  transact(R"([{:session/id "s1" :session-context/location [:context-value/id "location/inn"]
                :session-context/mood [:context-value/id "mood/tense"]}])");
  EXPECT_EQ(location->value(), "Unspecified");  // not the current session yet
  set_ui("ui/current-session-id"_kw, "s1");
  EXPECT_EQ(location->value(), "Inn");
  EXPECT_EQ(mood->value(), "Tense");
  // Renaming the location entity must reach the cell although neither the session nor the UI state
  // changes.
  transact(R"([{:context-value/id "location/inn" :context-value/value "Old Inn"}])");
  EXPECT_EQ(location->value(), "Old Inn");
  set_ui("ui/selected-mood"_kw, edn(R"([:context-value/id "mood/tense"])"));
  EXPECT_EQ(selected->value(), "Tense");
  testing::expect_unrelated_transaction_runs_no_selector();
}

TEST_F(ContextReads, AssetById) {
  transact(R"([{:context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}
               {:asset/id "a1" :asset/name "Rain" :asset/url "https://cdn/rain.ogg"
                :asset/moods [[:context-value/id "mood/calm"]]}])");
  const Value db = connection::db();
  // Both a nil id and an unknown one give nil.
  EXPECT_EQ(asset_by_id(db, Value()), Value());
  EXPECT_EQ(asset_by_id(db, "nope"), Value());
  const Value asset = asset_by_id(db, "a1");
  // Entity ids are assigned by the database, so they are removed before comparing and only checked
  // to be integers below. The list of moods is also swapped for its single element, which is why
  // the expected value holds a map and not a vector.
  EXPECT_EQ(asset.dissoc("db/id"_kw).assoc("asset/moods"_kw, asset.get("asset/moods"_kw).nth(0).dissoc("db/id"_kw)),
            edn(R"({:asset/id "a1" :asset/name "Rain" :asset/url "https://cdn/rain.ogg"
                    :asset/moods {:context-value/id "mood/calm" :context-value/type :mood :context-value/value "Calm"}})"));
  EXPECT_TRUE(asset.get("db/id"_kw).is_int());
  EXPECT_TRUE(asset.get("asset/moods"_kw).nth(0).get("db/id"_kw).is_int());
  // A pull pattern as third argument limits the result to the attributes it names, so not even the
  // entity id is included.
  EXPECT_EQ(asset_by_id(db, "a1", edn("[:asset/name]")), edn(R"({:asset/name "Rain"})"));
}

}  // namespace queries_context_test
}  // namespace zorva::app::state::queries
