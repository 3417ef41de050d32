/*
 * Checks the joined database schema against a table of its parts: their sizes and order, the shape
 * of each attribute map, the identity attributes and the component references. The test of the
 * counts and the test of the identities both read the table in kinds(), while the two on
 * conventions and components walk schema() directly. Order matters, because the joined schema is
 * compared with the parts laid end to end. The last test leaves the real schema aside and checks
 * how short declarations turn into attribute maps.
 */
#include "app/data/data_structures/db/schemas.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/value_printing.h"

namespace zorva::data_structures::db::schemas {
namespace schemas_test {

// One row of the table: a part of the schema, the function that returns it and the number of
// attributes it must hold. The function is kept as a pointer, so a part is fetched only when a
// test calls it.
struct KindVar {
  const char* kind;  // namespace of its attributes
  const Value& (*var)();
  std::size_t count;
};

// The sixteen parts of the joined schema, in their order (the session part spans six namespaces).
const std::vector<KindVar>& kinds() {
  // Rows must stand in the order in which schema() joins its parts, since two tests append in row
  // order. The counts add up to the 186 expected of the whole, so a new attribute changes both its
  // row and that total.
  static const std::vector<KindVar> v = {
      {"user", user_schema, 17},
      {"scene", scene_schema, 12},
      {"scene-trigger", scene_trigger_schema, 4},
      {"context-value", context_value_schema, 3},
      {"asset", asset_schema, 9},
      {"asset-list", asset_list_schema, 5},
      {"catalog-metadata", asset_catalog_schema, 3},
      {"session", session_schema, 61},
      {"session-membership", session_member_schema, 9},
      {"join-request", join_request_schema, 5},
      {"session-transcript", session_transcript_schema, 9},
      {"session-transcript-analysis", session_transcript_analysis_schema, 12},
      {"session-transcript-analysis-change", session_transcript_analysis_context_change_schema, 15},
      {"session-context-pending-changes", session_context_pending_changes_schema, 6},
      {"usage-event", usage_event_schema, 10},
      {"capacity-lease", capacity_lease_schema, 6},
  };
  return v;
}

TEST(DomainSchema, PartsJoinInOrderWithTheirCounts) {
  std::vector<Value> joined;
  for (const KindVar& k : kinds()) {
    EXPECT_EQ(k.var().count(), k.count) << k.kind;
    for (const Value& m : k.var().items()) joined.push_back(m);
  }
  // A wrong total ends the test before the comparison of whole vectors.
  ASSERT_EQ(schema().count(), 186u);
  EXPECT_EQ(schema(), Value::vector(joined));

  // The session row is itself a join of six parts: 18 + 14 + 6 + 9 + 7 + 7 = 61, its count in
  // kinds().
  const std::vector<std::pair<const Value& (*)(), std::size_t>> session_parts = {
      {session_core_schema, 18},    {session_settings_schema, 14}, {session_context_schema, 6},
      {session_playback_schema, 9}, {intent_event_schema, 7},      {session_history_event_schema, 7}};
  std::vector<Value> session;
  for (const auto& [var, n] : session_parts) {
    EXPECT_EQ(var().count(), n);
    for (const Value& m : var().items()) session.push_back(m);
  }
  EXPECT_EQ(session_schema(), Value::vector(session));
}

TEST(DomainSchema, AttributeMapsFollowTheConventions) {
  const std::set<std::string> types = {"string", "keyword", "boolean", "long", "double", "instant", "ref"};
  // ValueLess orders the keywords for the set; insert() gives false in second when the ident is
  // already there.
  std::set<Value, ValueLess> idents;
  for (const Value& m : schema().items()) {
    const Value ident = m.get("db/ident"_kw);
    // Later checks read the ident's name, so an ident that is no keyword ends the test.
    ASSERT_TRUE(ident.is_keyword()) << to_edn(m);
    EXPECT_TRUE(idents.insert(ident).second) << "declared twice: " << to_edn(ident);
    EXPECT_TRUE(types.count(std::string(m.get("db/valueType"_kw).name()))) << to_edn(m);
    EXPECT_EQ(m.get("db/valueType"_kw).ns(), "db.type");
    const Value card = m.get("db/cardinality"_kw);
    EXPECT_TRUE(card == "db.cardinality/one"_kw || card == "db.cardinality/many"_kw) << to_edn(m);
    // The list of keys is closed: an attribute map with another key fails until that key is added
    // here.
    for (const MapEntry& e : m.entries()) {
      const std::string k(e.key.qualified_name());
      EXPECT_TRUE(k == "db/ident" || k == "db/valueType" || k == "db/cardinality" || k == "db/unique" ||
                  k == "db/isComponent")
          << to_edn(m);
    }
    if (m.contains("db/unique"_kw)) {
      EXPECT_EQ(m.get("db/unique"_kw), "db.unique/identity"_kw);
      EXPECT_EQ(m.get("db/valueType"_kw), "db.type/string"_kw) << to_edn(m);
      EXPECT_EQ(card, "db.cardinality/one"_kw);
    }
    // An attribute that is no component leaves the key out instead of holding false.
    if (m.contains("db/isComponent"_kw)) {
      EXPECT_EQ(m.get("db/isComponent"_kw), true);
      EXPECT_EQ(m.get("db/valueType"_kw), "db.type/ref"_kw) << to_edn(m);
    }
    // Boolean attributes end in "?", except the playback's pause flag.
    const bool boolean = m.get("db/valueType"_kw) == "db.type/boolean"_kw;
    // The check runs both ways: a boolean without the question mark fails, and so does a
    // non-boolean with one.
    if (ident != "session-playback/is-paused"_kw) {
      EXPECT_EQ(boolean, ident.name().back() == '?') << to_edn(ident);
    }
  }
}

TEST(DomainSchema, EachKindLeadsWithItsIdentity) {
  std::vector<Value> identities;
  for (const Value& m : schema().items())
    if (m.contains("db/unique"_kw)) identities.push_back(m.get("db/ident"_kw));
  // Every kind's own :<kind>/id, plus the session's room code; the two event kinds of the session
  // part have ids of their own.
  std::vector<Value> expected;
  for (const KindVar& k : kinds()) {
    // With four identities this part can't follow the one-id rule below, so continue also skips
    // the check on its first attribute.
    if (std::string(k.kind) == "session") {
      for (const char* a : {"session/id", "session/code", "intent-event/id", "session-history-event/id"})
        expected.push_back(Value::keyword(a));
      continue;
    }
    expected.push_back(Value::keyword(k.kind, "id"));
    EXPECT_EQ(k.var().nth(0).get("db/ident"_kw), Value::keyword(k.kind, "id")) << k.kind;
  }
  EXPECT_EQ(Value::vector(identities), Value::vector(expected));
}

TEST(DomainSchema, ComponentsFormTheSessionTree) {
  std::vector<Value> components;
  for (const Value& m : schema().items())
    if (m.contains("db/isComponent"_kw)) components.push_back(m.get("db/ident"_kw));
  // Equality covers order as well as content, so adding or moving a component means editing this
  // list.
  EXPECT_EQ(Value::vector(components),
            Value::vector({"session/members"_kw, "session/transcripts"_kw, "session/pending-context-changes"_kw,
                           "session/intent-events"_kw, "session/history-events"_kw, "session-transcript/analysis"_kw,
                           "session-transcript-analysis/context-changes"_kw}));
}

// After name and type, the flags stand for many, identity and component, in that order: false,
// true gives cardinality one with db/unique, and true, false, true gives cardinality many with
// db/isComponent. Flags left out add no key.
TEST(DomainSchema, AttributeMapsOfDeclarations) {
  // Immortal, so held for the process as the schema tables hold theirs.
  static const Value maps =
      attribute_maps({{"x/id", "string", false, true}, {"x/parts", "ref", true, false, true}, {"x/blob", ""}});
  EXPECT_EQ(maps, Value::vector({
                      Value::map({{"db/ident"_kw, "x/id"_kw},
                                  {"db/valueType"_kw, "db.type/string"_kw},
                                  {"db/cardinality"_kw, "db.cardinality/one"_kw},
                                  {"db/unique"_kw, "db.unique/identity"_kw}}),
                      Value::map({{"db/ident"_kw, "x/parts"_kw},
                                  {"db/valueType"_kw, "db.type/ref"_kw},
                                  {"db/cardinality"_kw, "db.cardinality/many"_kw},
                                  {"db/isComponent"_kw, true}}),
                      Value::map({{"db/ident"_kw, "x/blob"_kw}, {"db/cardinality"_kw, "db.cardinality/one"_kw}}),
                  }));
}

}  // namespace schemas_test
}  // namespace zorva::data_structures::db::schemas
