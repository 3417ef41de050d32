// Spans schemas.cpp, connection_schema.cpp and app/data/data_structures/db/schemas.cpp.
#include "app/data/data_structures/db/schemas.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/state/connection_schema.h"
#include "app/state/db.h"
#include "app/state/schemas.h"
#include "core/edn.h"
#include "core/error.h"
#include "store/schema.h"
#include "support/value_printing.h"

namespace zorva::app::state {
namespace schemas_test {

// Pins down the attribute declarations, default values and seeds that the application connection
// starts from. The attribute list is checked on its own first, then joined to the domain schema
// and passed through normalization, whose result must satisfy the store's own validation. Expected
// values are mostly written as EDN text and parsed by this helper, so the comparisons are between
// values and not between printed forms. Counts and positions are fixed on purpose: adding,
// removing or reordering an attribute means updating the numbers here.
Value edn(std::string_view text) { return edn::read(text); }

TEST(UiSchema, SixtyFourCardinalityOneMaps) {
  const Value& s = schemas::ui_state_schema();
  ASSERT_EQ(s.count(), 64u);
  std::set<std::string> untyped;
  for (const Value& m : s.items()) {
    EXPECT_EQ(m.get("db/ident"_kw).ns(), "ui");
    EXPECT_EQ(m.get("db/cardinality"_kw), "db.cardinality/one"_kw);
    // Compares two booleans, so it works in both directions: :ui/id must be unique, and an
    // attribute other than :ui/id must not be.
    EXPECT_EQ(m.contains("db/unique"_kw), m.get("db/ident"_kw) == "ui/id"_kw) << to_edn(m);
    EXPECT_FALSE(m.contains("db/isComponent"_kw));
    // Gathers attributes without a declared type; the exact set is compared below, so a type left
    // out by mistake shows up by name.
    if (!m.contains("db/valueType"_kw)) untyped.insert(std::string(m.get("db/ident"_kw).name()));
  }
  EXPECT_EQ(untyped, (std::set<std::string>{"listening-readiness", "pending-join-request", "join-requests",
                                            "session-list", "asr-lifecycle"}));
  EXPECT_EQ(s.nth(0), edn("{:db/ident :ui/id :db/valueType :db.type/string :db/cardinality :db.cardinality/one "
                          ":db/unique :db.unique/identity}"));
  EXPECT_EQ(s.nth(35),
            edn("{:db/ident :ui/selected-mood :db/valueType :db.type/ref :db/cardinality :db.cardinality/one}"));
}

TEST(DefaultConnConfig, UiMapsFirstThenTheDomainAndTwoSeeds) {
  const Value& config = db::default_conn_config();
  // With :schema and :seed-data both present, a count of two leaves no room for :metadata, and the
  // lookup of it gives nil.
  EXPECT_EQ(config.count(), 2u);
  EXPECT_EQ(config.get("metadata"_kw), Value());
  const Value schema = config.get("schema"_kw);
  // Stops the test on a wrong size, because the positions read next depend on it: UI maps fill 0
  // to 63 and the domain starts at 64.
  ASSERT_EQ(schema.count(), 64u + 186u);
  EXPECT_EQ(schema.nth(0), schemas::ui_state_schema().nth(0));
  EXPECT_EQ(schema.nth(64), data_structures::db::schemas::schema().nth(0));
  std::set<Value, ValueLess> idents;
  // The insert reports false for an ident seen before. Normalization keys the maps by ident and
  // lets the later one win, so a duplicate would otherwise change an attribute silently.
  for (const Value& m : schema.items()) EXPECT_TRUE(idents.insert(m.get("db/ident"_kw)).second) << to_edn(m);

  // The store accepts the normalized schema and sees every identity and reference.
  const Value store_schema = connection::normalize_schema(schema);
  EXPECT_NO_THROW(store::db::validate_schema(store_schema));
  // The reverse schema leads from a property to the set of attributes having it, which is why the
  // checks below ask for a property first.
  const Value rschema = store::db::rschema(store_schema);
  // The 18 kinds' ids, :session/code and :ui/id.
  EXPECT_EQ(rschema.get("db.unique/identity"_kw).count(), 20u);
  EXPECT_TRUE(rschema.get("db.unique/identity"_kw).contains("session/code"_kw));
  // The UI maps declare no components, so these seven come from the domain schema.
  EXPECT_EQ(rschema.get("db/isComponent"_kw).count(), 7u);
  EXPECT_TRUE(rschema.get("db.type/ref"_kw).contains("ui/selected-scene"_kw));
  EXPECT_FALSE(rschema.get("db.type/ref"_kw).contains("session/name"_kw));

  EXPECT_EQ(config.get("seed-data"_kw), Value::vector({db::init_values_to_seed_entity(db::app_defaults()),
                                                       db::init_ui_scene_seed_entity(db::ui_scene_defaults())}));
}

TEST(UiDefaults, StartingValues) {
  const Value& d = db::app_defaults();
  // With 39 defaults for 64 attributes, at least 25 attributes start without a value.
  EXPECT_EQ(d.count(), 39u);
  EXPECT_EQ(d.get("ui/listening?"_kw), true);
  EXPECT_EQ(d.get("ui/authenticated?"_kw), false);
  EXPECT_EQ(d.get("ui/music-volume"_kw), 75.0);
  EXPECT_EQ(d.get("ui/session-stage"_kw), "chooser"_kw);
  EXPECT_EQ(d.get("ui/session-list"_kw), Value::vector());
  // The identity is absent here because the seed conversion adds it.
  EXPECT_FALSE(d.contains("ui/id"_kw));
  EXPECT_FALSE(d.contains("ui/current-user-id"_kw));
  // Every default with a declared type holds a value of it.
  for (const Value& m : schemas::ui_state_schema().items()) {
    const Value* v = d.find(m.get("db/ident"_kw));
    // Attributes with no default, or with no declared type to compare against, are passed over.
    if (v == nullptr || !m.contains("db/valueType"_kw)) continue;
    const std::string_view type = m.get("db/valueType"_kw).name();
    // A declared type outside these five leaves ok false, so giving a default to a reference
    // attribute would fail here.
    const bool ok = (type == "boolean" && v->is_bool()) || (type == "double" && v->is_double()) ||
                    (type == "long" && v->is_int()) || (type == "keyword" && v->is_keyword()) ||
                    (type == "string" && v->is_string());
    EXPECT_TRUE(ok) << to_edn(m) << " " << to_edn(*v);
  }
  EXPECT_EQ(db::ui_scene_defaults(),
            edn(R"({:scene/name "" :scene/active? true :scene/id "ui-scene-builder" :scene/moods []
                    :scene/icon "" :scene/description "" :scene/triggers [] :scene/locations []})"));
  EXPECT_EQ(db::ui_ref(), edn(R"([:ui/id "main"])"));
  EXPECT_EQ(db::ui_scene_ref(), edn(R"([:scene/id "ui-scene-builder"])"));
}

TEST(UiDefaults, SeedEntities) {
  EXPECT_EQ(db::init_values_to_seed_entity(Value::map()), edn(R"({:db/id -1 :ui/id "main"})"));
  // Nil entries are dropped, while false and an empty vector survive: the filter is on nil, not on
  // emptiness or falsehood.
  EXPECT_EQ(db::init_values_to_seed_entity(edn("{:ui/visual-style nil :ui/listening? false :ui/x []}")),
            edn(R"({:db/id -1 :ui/id "main" :ui/listening? false :ui/x []})"));
  // A :db/id supplied by the caller takes precedence over the usual -1.
  EXPECT_EQ(db::init_values_to_seed_entity(edn("{:db/id -7}")), edn(R"({:db/id -7 :ui/id "main"})"));
  EXPECT_EQ(db::init_ui_scene_seed_entity(edn(R"({:scene/name "n"})")),
            edn(R"({:scene/id "ui-scene-builder" :db/id "ui-scene-builder-entity" :scene/name "n"})"));
}

TEST(NormalizeSchema, Forms) {
  // In the vector form the second :a/x overrides the first, leaving cardinality many. The string
  // type is dropped, while the reference type and the doc text are kept.
  EXPECT_EQ(connection::normalize_schema(
                edn("[{:db/ident :a/x :db/valueType :db.type/string :db/cardinality :db.cardinality/one}"
                    " {:db/ident :a/r :db/valueType :db.type/ref :db/doc \"kept\"}"
                    " {:db/ident :a/x :db/cardinality :db.cardinality/many}]")),
            edn("{:a/x {:db/cardinality :db.cardinality/many} :a/r {:db/valueType :db.type/ref :db/doc \"kept\"}}"));
  // The map form follows the same rule: tuple stays, instant goes, and uniqueness is untouched.
  EXPECT_EQ(connection::normalize_schema(edn("{:a/t {:db/valueType :db.type/tuple :db/tupleAttrs [:a/x :a/y]}"
                                             " :a/s {:db/valueType :db.type/instant :db/unique :db.unique/value}}")),
            edn("{:a/t {:db/valueType :db.type/tuple :db/tupleAttrs [:a/x :a/y]} :a/s {:db/unique :db.unique/value}}"));
  EXPECT_EQ(connection::normalize_schema(Value()), Value::map());
  try {
    // A value that is neither nil, a vector nor a map must be refused, with the offending value
    // carried in the error data.
    connection::normalize_schema("schema");
    FAIL() << "a text is no schema";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Unsupported schema shape for connection initialization.");
    EXPECT_EQ(e.data(), Value::map({{"schema-value"_kw, "schema"}}));
  }
}

}  // namespace schemas_test
}  // namespace zorva::app::state
