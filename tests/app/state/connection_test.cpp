/*
 * Drives the application's connection from its seeded start through initialisation, writes and
 * queries. Writes go in through app_transact, which can resolve temporary ids to stored entities
 * and which turns absent values into retractions, and the results are read back by pulls on the
 * current database value. The two rewriting steps are also called directly, so their output can be
 * compared without the store in between. Two tests feed them random transaction data and compare
 * the answer with a slower, simpler computation of the same thing.
 */
#include "app/state/connection.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/schemas.h"
#include "app/state/transaction_entry.h"
#include "core/error.h"
#include "state_fixture.h"
#include "store/core.h"
#include "store/index_access.h"

namespace zorva::app::state::connection {
namespace connection_test {

using testing::edn;
using testing::set_ui;
using Connection = testing::StateTest;

// Pulls from the database value current at the time of the call, so a test calls it again after
// each write instead of keeping the result. The map includes :db/id.
Value ui_entity() { return db_api::pull(db(), edn("[*]"), db::ui_ref()); }

TEST_F(Connection, StartsWithTheSeededUiEntityAndWorkingScene) {
  const Value state = connection_state();
  EXPECT_EQ(state.get("status"_kw), "connected"_kw);
  EXPECT_EQ(state.get("metadata"_kw), Value::map());
  EXPECT_EQ(state.get("last-error"_kw), Value());
  EXPECT_EQ(state.count(), 5u);

  const Value ui = ui_entity().dissoc("db/id"_kw);
  EXPECT_EQ(ui.count(), 38u) << to_edn(ui);  // 37 starting values and :ui/id
  for (const MapEntry& e : db::app_defaults().entries()) {
    if (e.val.is_vector()) {
      EXPECT_FALSE(ui.contains(e.key)) << to_edn(e.key);  // empty vectors never reach the store
    } else {
      EXPECT_EQ(ui.get(e.key), e.val) << to_edn(e.key);
    }
  }
  EXPECT_EQ(ui.get("ui/id"_kw), "main");
  // The pattern also asks for :scene/moods and :scene/triggers. They are missing from the expected
  // map because a pull leaves out attributes that have no stored value.
  EXPECT_EQ(db_api::pull(
                db(), edn("[:scene/name :scene/icon :scene/description :scene/active? :scene/moods :scene/triggers]"),
                db::ui_scene_ref()),
            edn(R"({:scene/name "" :scene/icon "" :scene/description "" :scene/active? true})"));

  // A second ensure_ready changes nothing.
  const Value before = db();
  EXPECT_EQ(ensure_ready(db::default_conn_config()), state);
  // Identity is checked rather than equality, so replacing the database with an equal one would
  // fail as well.
  EXPECT_TRUE(db().identical(before));
}

// init alone seeds nothing: the database is empty and the schema has as many entries as the UI
// schema. Metadata is replaced on each init, not merged, so the second call without any drops
// {:run 1}. A schema that is not a map is refused with an Error.
TEST_F(Connection, InitWithoutConfigurationHasTheUiSchemaAlone) {
  const Value state = init(Value::map({{"metadata"_kw, edn("{:run 1}")}}));
  EXPECT_EQ(state.get("metadata"_kw), edn("{:run 1}"));
  EXPECT_EQ(state.get("schema"_kw).count(), schemas::ui_state_schema().count());
  EXPECT_EQ(store::core::db(conn()).count(), 0u);
  init(Value::map());
  EXPECT_EQ(connection_state().get("metadata"_kw), Value::map());
  EXPECT_THROW(init(Value::map({{"schema"_kw, "nope"}})), Error);
}

// Nil and an empty vector both mean "no value" and retract what is stored, while an empty string
// is a value like any other and stays.
TEST_F(Connection, TransactionEntryClearsAbsentValues) {
  set_ui("ui/fullscreen-view"_kw, "scene-builder"_kw);
  EXPECT_EQ(ui_entity().get("ui/fullscreen-view"_kw), "scene-builder"_kw);
  const Value report = set_ui("ui/fullscreen-view"_kw, Value());
  EXPECT_FALSE(ui_entity().contains("ui/fullscreen-view"_kw));
  // One fact in the report means the old value was retracted and nothing was added in its place.
  EXPECT_EQ(report.get("tx-data"_kw).count(), 1u);
  set_ui("ui/session-list"_kw, edn("[{:session/id \"s\"}]"));
  set_ui("ui/session-list"_kw, Value::vector());
  EXPECT_FALSE(ui_entity().contains("ui/session-list"_kw));
  set_ui("ui/speech-language"_kw, "");
  EXPECT_EQ(ui_entity().get("ui/speech-language"_kw), "");

  // A component collection written empty retracts the components with it.
  app_transact(edn(R"([{:session/id "s1" :session/members [{:session-membership/id "m1"}]}])"));
  // The component has to exist before the collection is emptied. Otherwise the nil check after the
  // write would pass even if nothing had been retracted.
  ASSERT_FALSE(store::core::entity(db(), edn(R"([:session-membership/id "m1"])")).is_nil());
  app_transact(edn(R"([{:db/id [:session/id "s1"] :session/members []}])"));
  EXPECT_TRUE(store::core::entity(db(), edn(R"([:session-membership/id "m1"])")).is_nil());

  // Store refusals leave the value as it was.
  const Value before = db();
  // The lookup ref names a user who is not stored, and the next call passes a bare map where a
  // sequence of operations is expected. Both raise, and the database value stays the same object.
  EXPECT_THROW(app_transact(edn(R"([{:db/id [:user/id "nobody"] :user/display-name "x"}])")), Error);
  EXPECT_THROW(app_transact(edn("{:db/id 1}")), Error);
  EXPECT_TRUE(db().identical(before));
}

TEST_F(Connection, ExistingEntitiesResolveOnRequest) {
  app_transact(edn(R"([{:user/id "u1" :user/display-name "Ada" :user/visual-style :simple}])"));
  // Without the option the temporary id retracts nothing.
  app_transact(edn(R"([{:db/id "t1" :user/id "u1" :user/display-name nil}])"));
  EXPECT_EQ(db_api::pull(db(), edn("[:user/display-name]"), edn(R"([:user/id "u1"])")),
            edn(R"({:user/display-name "Ada"})"));
  // With it, the map names the stored user and its absent attribute is retracted.
  app_transact(edn(R"([{:db/id "t1" :user/id "u1" :user/display-name nil}])"), edn("{:resolve-existing-refs? true}"));
  // The visual style survives: the retraction covers just the attribute given as nil, not the rest
  // of the stored user.
  EXPECT_EQ(db_api::pull(db(), edn("[:user/display-name :user/visual-style]"), edn(R"([:user/id "u1"])")),
            edn("{:user/visual-style :simple}"));
}

// Regression: the temporary id of an existing entity was also replaced inside ordinary text
// values that happened to equal it.
TEST_F(Connection, ResolvedTemporaryIdsStayOutOfTextValues) {
  app_transact(edn(R"([{:user/id "u1"}])"));
  const Value eid = store::core::entity(db(), edn(R"([:user/id "u1"])")).get("db/id"_kw);
  // The same text stands in three kinds of place: as an entity id, as the value of the reference
  // attribute :scene/creator, and as the value of text attributes. The first two must become the
  // stored id and the third must stay text, so the schema has to decide and a blind replacement
  // would not do.
  const Value data = edn(R"([{:db/id "user-id-u1" :user/id "u1" :user/display-name "user-id-u1"}
                             {:scene/id "sc" :scene/creator "user-id-u1" :scene/name "user-id-u1"}
                             [:db/add "user-id-u1" :user/location-frames "user-id-u1"]])");
  const Value rewritten = rewrite_existing_entity_refs(db(), connection_state().get("schema"_kw), data);
  EXPECT_EQ(rewritten,
            Value::vector({
                Value::map({{"db/id"_kw, eid}, {"user/id"_kw, "u1"}, {"user/display-name"_kw, "user-id-u1"}}),
                Value::map({{"scene/id"_kw, "sc"}, {"scene/creator"_kw, eid}, {"scene/name"_kw, "user-id-u1"}}),
                Value::vector({"db/add"_kw, eid, "user/location-frames"_kw, "user-id-u1"}),
            }));
  // The rewritten form was checked above. This sends the original data through the whole write
  // path, to show that the stored name is still the text and not a number.
  app_transact(data, edn("{:resolve-existing-refs? true}"));
  EXPECT_EQ(db_api::pull(db(), edn("[:user/display-name]"), edn(R"([:user/id "u1"])")),
            edn(R"({:user/display-name "user-id-u1"})"));
}

// Snapshot data names one identity map object many times: each place is rewritten as a separate
// copy would be.
TEST_F(Connection, ARepeatedMapObjectResolvesAsItsCopies) {
  app_transact(edn(R"([{:user/id "u1"}])"));
  const Value eid = store::core::entity(db(), edn(R"([:user/id "u1"])")).get("db/id"_kw);
  const Value user = edn(R"({:db/id "user-id-u1" :user/id "u1"})");
  const Value scene = edn(R"({:scene/id "sc" :scene/creator "user-id-u1"})");
  const Value data = Value::vector({user, scene, user, user});
  // Equal to the shared data but read from text, so the three user maps here are separate objects.
  // Any shortcut that recognises a map by its address has to give the same result for both.
  const Value copies = edn(R"([{:db/id "user-id-u1" :user/id "u1"} {:scene/id "sc" :scene/creator "user-id-u1"}
                               {:db/id "user-id-u1" :user/id "u1"} {:db/id "user-id-u1" :user/id "u1"}])");
  const Value schema = connection_state().get("schema"_kw);
  const Value rewritten = rewrite_existing_entity_refs(db(), schema, data);
  EXPECT_EQ(rewritten, rewrite_existing_entity_refs(db(), schema, copies));
  const Value resolved = Value::map({{"db/id"_kw, eid}, {"user/id"_kw, "u1"}});
  EXPECT_EQ(rewritten, Value::vector({resolved, Value::map({{"scene/id"_kw, "sc"}, {"scene/creator"_kw, eid}}),
                                      resolved, resolved}));
}

// Temporary ids of maps naming stored entities, over maps with several identity attributes (a
// user and a scene sharing one text), values of other kinds, unknown values and repeated map
// objects, against the lookup refs resolved one by one in the schema's order; the schema in force
// changes between calls.
TEST_F(Connection, ExistingEntityRefsMatchTheirLookupRefs) {
  // "u1" is both a user and a scene. A map with both identities therefore resolves to two
  // different entities, and the order of the identity attributes decides which one its temporary
  // id gets.
  app_transact(edn(R"([{:user/id "u1"} {:user/id "u2"} {:scene/id "u1" :scene/name "Inn"} {:scene/id "sc2"}])"));
  const Value schema = connection_state().get("schema"_kw);
  // The same schema without the scene's identity, taken in turns with it.
  const Value narrower = schema.assoc("scene/id"_kw, schema.get("scene/id"_kw).dissoc("db/unique"_kw));
  // The seed comes from the test run, so a failing round can be replayed by passing the same
  // --gtest_random_seed.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  auto pick = [&rng](std::initializer_list<Value> vs) { return *(vs.begin() + rng() % vs.size()); };
  // The choices include cases that must not resolve: no :db/id at all, the number -2 as an id, the
  // unknown user "u3", and identities of the wrong kind such as the keyword :u1 or the number 3.
  auto entity = [&] {
    MapBuilder m;
    if (rng() % 6 != 0) m.assoc("db/id"_kw, pick({Value("t1"), Value("t2"), Value("t3"), Value("t4"), Value(-2)}));
    if (rng() % 2 == 0) m.assoc("user/id"_kw, pick({Value("u1"), Value("u2"), Value("u3"), Value("sc2"), "u1"_kw}));
    if (rng() % 2 == 0) m.assoc("scene/id"_kw, pick({Value("u1"), Value("sc2"), Value("u2"), Value(3)}));
    if (rng() % 3 == 0) m.assoc("scene/name"_kw, pick({Value("u1"), Value("Inn")}));
    return std::move(m).build();
  };
  // The reference answer, worked out with one store lookup per identity. When two different maps
  // share a temporary id the later one wins, because assoc overwrites: "t1" with user "u1"
  // followed by "t1" with user "u2" ends as the id of "u2".
  auto by_hand = [&](const Value& schema, const Value& data) {
    MapBuilder want;
    std::vector<const void*> seen;
    for (const Value& m : data.items()) {
      // A map object met again is skipped, which matters when ids collide. For A, B, A with one
      // temporary id the answer is B's entity, whereas visiting A a second time would put A's
      // back.
      if (!m.is_map() || std::find(seen.begin(), seen.end(), m.heap_ptr()) != seen.end()) continue;
      seen.push_back(m.heap_ptr());
      const Value tempid = m.get("db/id"_kw);
      if (!tempid.is_string()) continue;
      for (const Value& a : identity_attrs(schema)) {
        const Value* v = m.find(a);
        if (v == nullptr || !v->is_string()) continue;
        const Value eid = store::db::entid(db(), Value::vector({a, *v}));
        // An identity that is not stored does not end the search. A map with user "u3" and scene
        // "sc2" goes on to the scene and takes its id.
        if (eid.is_nil()) continue;
        want.assoc(tempid, eid);
        break;
      }
    }
    return std::move(want).build();
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Value> items;
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      // Pushes the same object again rather than an equal one, which is what exercises the
      // skipping of repeated maps.
      if (!items.empty() && rng() % 4 == 0)
        items.push_back(items[rng() % items.size()]);
      else
        items.push_back(rng() % 7 == 0 ? Value::vector({"db/add"_kw, "t1"_kw}) : entity());
    }
    const Value data = Value::vector(items);
    // About one round in three uses the schema in which :scene/id is no identity. Switching back
    // and forth would expose an answer remembered from the other schema.
    const Value& in_force = rng() % 3 == 0 ? narrower : schema;
    ASSERT_EQ(to_edn(existing_entity_refs(db(), in_force, data)), to_edn(by_hand(in_force, data)))
        << "round " << round << ": " << to_edn(data);
  }
}

// The two rewrites done together give what they give one after the other, over data naming
// stored and unknown entities by every form, in maps, nested maps and operations, with absent
// values everywhere and map objects repeated.
TEST_F(Connection, PreparedDataMatchesBothRewritesInTurn) {
  app_transact(edn(R"([{:user/id "u1" :user/display-name "Ada"} {:user/id "u2"}
                       {:scene/id "sc1" :scene/name "Inn"}])"));
  const Value schema = connection_state().get("schema"_kw);
  // The same schema without the scene's identity, taken in turns with it.
  const Value narrower = schema.assoc("scene/id"_kw, schema.get("scene/id"_kw).dissoc("db/unique"_kw));
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  auto pick = [&rng](std::initializer_list<Value> vs) { return *(vs.begin() + rng() % vs.size()); };
  // The forms a reference can take: temporary ids of a stored and an unknown user, lookup refs
  // with and without a value, nil, an empty vector, a vector with nil inside, a nested map with an
  // absent value, and a plain number.
  auto ref = [&] {
    return pick({Value("user-id-u1"), Value("user-id-u9"), Value("t"), edn(R"([:user/id "u2"])"), edn("[:user/id nil]"),
                 Value(), Value::vector(), edn(R"(["user-id-u1" nil "t"])"),
                 edn(R"({:db/id "user-id-u2" :user/display-name nil})"), Value(7)});
  };
  // The display name may equal a temporary id here, so text that must stay as it is gets mixed
  // with ids that must be replaced. "user-id-u1" is listed twice among the ids to make a hit on
  // the stored user likelier.
  auto entity = [&] {
    MapBuilder m;
    if (rng() % 5 != 0)
      m.assoc("db/id"_kw, pick({Value("user-id-u1"), Value("user-id-u2"), Value("scene-id-sc1"), Value("t"),
                                Value("user-id-u1"), edn(R"([:user/id "u1"])"), Value(-4), Value(), Value::vector()}));
    if (rng() % 2 == 0) m.assoc("user/id"_kw, pick({Value("u1"), Value("u2"), Value("u3"), Value()}));
    if (rng() % 3 == 0) m.assoc("scene/id"_kw, pick({Value("sc1"), Value("sc2")}));
    if (rng() % 2 == 0)
      m.assoc("user/display-name"_kw, pick({Value("user-id-u1"), Value(), Value::vector(), Value("")}));
    if (rng() % 2 == 0) m.assoc("scene/creator"_kw, ref());
    if (rng() % 3 == 0) m.assoc("scene/moods"_kw, pick({edn("[1 nil [] 2]"), edn("()"), edn("#{}")}));
    return std::move(m).build();
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<Value> items;
    const int n = static_cast<int>(rng() % 7);
    for (int i = 0; i < n; ++i) {
      switch (rng() % 6) {
        case 0:
          items.push_back(Value::vector({"db/add"_kw, ref(), "scene/creator"_kw, ref()}));
          break;
        case 1:
          items.push_back(Value::vector({"db/retract"_kw, ref(), "user/display-name"_kw}));
          break;
        case 2:
          // Repeats an earlier item as the same object. With nothing to repeat yet it adds nil, so
          // an absent operation at the top level is covered too.
          items.push_back(items.empty() ? Value() : items[rng() % items.size()]);
          break;
        default:
          items.push_back(entity());
      }
    }
    // About one round in eight hands the operations over as a list, since transaction data need
    // not be a vector.
    const Value data = rng() % 8 == 0 ? Value::list(items) : Value::vector(items);
    for (const bool resolve : {true, false}) {
      // The order is part of what is being matched: ids are resolved on the raw data first, and
      // absent values are rewritten in the result. With resolve false the second step works on the
      // raw data alone.
      const Value want = rewrite_nil_tx_data(resolve ? rewrite_existing_entity_refs(db(), schema, data) : data);
      ASSERT_EQ(to_edn(prepare_tx_data(db(), schema, data, resolve)), to_edn(want))
          << "round " << round << " resolve " << resolve << ": " << to_edn(data);
    }
  }
}

// app_query supplies the database itself, so the caller passes just the input for ?a and gets a
// set of tuples. query_ids takes a database explicitly and gives an empty vector, not nil, when
// nothing matches. The one scene found is the seeded working scene.
TEST_F(Connection, QueriesOverTheCurrentValue) {
  const Value q = edn("[:find ?v :in $ ?a :where [?e ?a ?v]]");
  EXPECT_EQ(app_query(q, {"ui/frame-fill"_kw}), edn("#{[:glass]}"));
  EXPECT_EQ(query_ids(db(), edn("[:find ?e :where [?e :scene/id _]]")).count(), 1u);
  EXPECT_EQ(query_ids(db(), edn("[:find ?e :where [?e :user/id _]]")), Value::vector());
}

}  // namespace connection_test
}  // namespace zorva::app::state::connection
