/*
 * Checks schema validation, the expansion of single attribute settings into properties, the
 * reverse schema, and the collection helpers in util. Inputs and expected results are mostly EDN
 * text: both are read into Values, the input is run through the function under test, and the two
 * are compared as Values. Error messages are the exception and are compared as plain text.
 * Rejected schemas, accepted ones and property expansions are tables walked by a loop, while the
 * rest are single expectations.
 */
#include "store/schema.h"

#include <gtest/gtest.h>

#include "store/util.h"
#include "store_test_util.h"

namespace zorva::store::db {
namespace schema_test {

using store_test::read;

// A schema that must be refused, with the error it must give. If a schema breaks several rules,
// the first in rule order has to be the one reported: in "3 before 4" the map lists the bad
// :db/valueType ahead of the bad :db/unique, yet the error is about :db/unique.
struct RuleCase {
  const char* name;
  const char* schema;
  // Compared character by character, so the order in which keys and set members are printed counts
  // too.
  const char* message;
  // Read as EDN and compared as a map, so the order of its entries is free. When several tuple
  // keys clash, :key is the second one present in the order tupleAttrs, tupleTypes, tupleType,
  // whatever order the schema lists them in; all three together report :db/tupleTypes.
  const char* data;
};

// One case per rule of the validation, in rule order, plus the order between
// rules that one attribute map breaks together.
const RuleCase kRuleCases[] = {
    {"1 isComponent not a boolean", "{:a/x {:db/isComponent 1}}",
     "Bad attribute specification for {:a/x {:db/isComponent 1}}, expected one of #{true false}",
     "{:error :schema/validation, :attribute :a/x, :key :db/isComponent, :value 1}"},
    {"2 component without ref", "{:a/x {:db/isComponent true}}",
     "Bad attribute specification for :a/x: {:db/isComponent true} should also have {:db/valueType :db.type/ref}",
     "{:error :schema/validation, :attribute :a/x, :key :db/isComponent}"},
    {"3 unknown unique", "{:scene/name {:db/unique :db.unique/primary}}",
     "Bad attribute specification for {:scene/name {:db/unique :db.unique/primary}}, expected one of "
     "#{:db.unique/value :db.unique/identity}",
     "{:error :schema/validation, :attribute :scene/name, :key :db/unique, :value :db.unique/primary}"},
    {"4 unknown value type", "{:a/x {:db/valueType :db.type/string}}",
     "Bad attribute specification for {:a/x {:db/valueType :db.type/string}}, expected one of "
     "#{:db.type/ref :db.type/tuple}",
     "{:error :schema/validation, :attribute :a/x, :key :db/valueType, :value :db.type/string}"},
    {"5 unknown cardinality", "{:a/x {:db/cardinality :many}}",
     "Bad attribute specification for {:a/x {:db/cardinality :many}}, expected one of "
     "#{:db.cardinality/one :db.cardinality/many}",
     "{:error :schema/validation, :attribute :a/x, :key :db/cardinality, :value :many}"},
    {"6 tuple type without tuple key", "{:a/x {:db/valueType :db.type/tuple}}",
     "Bad attribute specification for :a/x: {:db/valueType :db.type/tuple} should also have :db/tupleAttrs, "
     ":db/tupleTypes or :db/tupleType",
     "{:error :schema/validation, :attribute :a/x, :key :db/valueType}"},
    {"7 two tuple keys", "{:a/x {:db/tupleAttrs [:a/y :a/z] :db/tupleTypes [:db.type/long :db.type/long]}}",
     "Bad attribute specification for :a/x: only one of :db/tupleAttrs, :db/tupleTypes, :db/tupleType is allowed, "
     "got [:db/tupleAttrs :db/tupleTypes]",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleTypes}"},
    {"7 types and type", "{:a/x {:db/tupleType :db.type/long :db/tupleTypes [:x :y]}}",
     "Bad attribute specification for :a/x: only one of :db/tupleAttrs, :db/tupleTypes, :db/tupleType is allowed, "
     "got [:db/tupleTypes :db/tupleType]",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleType}"},
    {"7 all three", "{:a/x {:db/tupleType :k :db/tupleTypes [:x :y] :db/tupleAttrs [:a/y]}}",
     "Bad attribute specification for :a/x: only one of :db/tupleAttrs, :db/tupleTypes, :db/tupleType is allowed, "
     "got [:db/tupleAttrs :db/tupleTypes :db/tupleType]",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleTypes}"},
    {"8 composite tuple of cardinality many", "{:a/x {:db/tupleAttrs [:a/y] :db/cardinality :db.cardinality/many}}",
     ":a/x has :db/tupleAttrs, must be :db.cardinality/one",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleAttrs}"},
    {"9 tupleAttrs as a set", "{:a/x {:db/tupleAttrs #{:a/y}}}",
     ":a/x :db/tupleAttrs must be a sequential collection, got: #{:a/y}",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleAttrs}"},
    {"9 tupleAttrs nil", "{:a/x {:db/tupleAttrs nil}}", ":a/x :db/tupleAttrs must be a sequential collection, got: nil",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleAttrs}"},
    {"10 tupleAttrs empty", "{:a/x {:db/tupleAttrs []}}", ":a/x :db/tupleAttrs can\u2019t be empty",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleAttrs}"},
    {"11 depends on a tuple", "{:a/t {:db/tupleAttrs [:a/y]} :a/x {:db/tupleAttrs [:a/z :a/t]}}",
     ":a/x :db/tupleAttrs can\u2019t depend on another tuple attribute: :a/t",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleAttrs, :value :a/t}"},
    {"12 depends on cardinality many", "{:a/m {:db/cardinality :db.cardinality/many} :a/x {:db/tupleAttrs (:a/m)}}",
     ":a/x :db/tupleAttrs can\u2019t depend on :db.cardinality/many attribute: :a/m",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleAttrs, :value :a/m}"},
    {"13 one tuple type", "{:a/x {:db/tupleTypes [:db.type/long]}}",
     ":a/x :db/tupleTypes must be a sequential collection of at least 2 keywords, got: [:db.type/long]",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleTypes}"},
    {"13 non-keyword tuple type", "{:a/x {:db/tupleTypes [:db.type/long \"s\"]}}",
     ":a/x :db/tupleTypes must be a sequential collection of at least 2 keywords, got: [:db.type/long \"s\"]",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleTypes}"},
    {"14 tuple type a string", "{:a/x {:db/tupleType \"long\"}}", ":a/x :db/tupleType must be a keyword, got: \"long\"",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleType}"},
    {"14 tuple type nil", "{:a/x {:db/tupleType nil}}", ":a/x :db/tupleType must be a keyword, got: nil",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleType}"},
    // Order within one attribute map: rule 1 before rule 2, 3 before 4 ...
    {"1 before 2", "{:a/x {:db/isComponent 1 :db/unique :bad}}",
     "Bad attribute specification for {:a/x {:db/isComponent 1}}, expected one of #{true false}",
     "{:error :schema/validation, :attribute :a/x, :key :db/isComponent, :value 1}"},
    {"3 before 4", "{:a/x {:db/valueType :bad :db/unique :bad}}",
     "Bad attribute specification for {:a/x {:db/unique :bad}}, expected one of #{:db.unique/value "
     ":db.unique/identity}",
     "{:error :schema/validation, :attribute :a/x, :key :db/unique, :value :bad}"},
    {"7 before 13", "{:a/x {:db/tupleTypes [:x] :db/tupleType \"s\"}}",
     "Bad attribute specification for :a/x: only one of :db/tupleAttrs, :db/tupleTypes, :db/tupleType is allowed, "
     "got [:db/tupleTypes :db/tupleType]",
     "{:error :schema/validation, :attribute :a/x, :key :db/tupleType}"},
};

TEST(Schema, EachRuleWithItsMessageAndData) {
  for (const RuleCase& c : kRuleCases) {
    // The loop goes on after a mismatch, so this trace is what ties a failure to its case.
    SCOPED_TRACE(c.name);
    EXPECT_STORE_ERROR(validate_schema(read(c.schema)), c.message, c.data);
  }
}

TEST(Schema, AcceptedSchemas) {
  // Shows where validation is lenient. A nil passes under :db/unique, :db/valueType,
  // :db/cardinality and :db/isComponent, while the table above refuses it for :db/tupleAttrs and
  // :db/tupleType. A list of tuple types does as well as a vector, and neither the 1 under
  // :db/index nor the text under :db/doc is an error.
  const char* ok[] = {
      "nil",
      "{}",
      "{:a/x {:db/isComponent false :db/valueType :db.type/tuple :db/tupleType :db.type/long}}",
      "{:a/x {:db/isComponent true :db/valueType :db.type/ref :db/cardinality :db.cardinality/many}}",
      "{:a/x {:db/unique nil :db/valueType nil :db/cardinality nil :db/isComponent nil}}",
      "{:a/x {:db/tupleAttrs [:a/absent :a/y]} :a/y {}}",  // sources need no entry
      "{:a/x {:db/tupleTypes (:x :y)}}",
      "{:a/x {:db/index 1 :db/doc \"free text\"}}",
      "{:a/x {:db/unique :db.unique/identity :db/cardinality :db.cardinality/one}}",
  };
  for (const char* s : ok) EXPECT_NO_THROW(validate_schema(read(s))) << s;
}

TEST(Schema, AttrToProperties) {
  struct Case {
    const char* key;
    const char* value;
    const char* props;
  };
  // Some settings imply an index without :db/index being given: :db/tupleAttrs, both kinds of
  // :db/unique and the reference type add it, but :db/tupleTypes and :db/tupleType do not. Under
  // :db/index itself true counts and 1 does not, although validate_schema accepts both. The type
  // :db.type/tuple gives no property by itself; that one comes from the tuple key.
  const Case cases[] = {
      {":db/tupleAttrs", "[:a]", "[:db.type/tuple :db/index :db/tupleAttrs]"},
      {":db/tupleTypes", "[:a :b]", "[:db.type/tuple :db/tupleTypes]"},
      {":db/tupleType", ":a", "[:db.type/tuple :db/tupleType]"},
      {":db/unique", ":db.unique/identity", "[:db/unique :db.unique/identity :db/index]"},
      {":db/unique", ":db.unique/value", "[:db/unique :db.unique/value :db/index]"},
      {":db/cardinality", ":db.cardinality/many", "[:db.cardinality/many]"},
      {":db/doc", ":db.cardinality/many", "[:db.cardinality/many]"},  // the value alone decides
      {":db/valueType", ":db.type/ref", "[:db.type/ref :db/index]"},
      {":db/isComponent", "true", "[:db/isComponent]"},
      {":db/index", "true", "[:db/index]"},
      {":db/index", "false", "[]"},
      {":db/index", "1", "[]"},
      {":db/valueType", ":db.type/tuple", "[]"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(attr_to_properties(read(c.key), read(c.value)), read(c.props)) << c.key << " " << c.value;
}

Value rschema_of_merged(const char* schema) {
  Value merged = implicit_schema();
  const Value given = read(schema);
  // Replaces an attribute's whole map instead of merging the two. With {:db/ident {}} the implicit
  // settings of :db/ident are lost, so the result has no unique or index set at all.
  for (const MapEntry& e : given.entries()) merged = merged.assoc(e.key, e.val);
  return rschema(merged);
}

TEST(Schema, ReverseSchema) {
  // Even an empty schema has content here: the implicit :db/ident is a unique identity, which puts
  // it under three keys. :db/attrTuples is there even when no tuple is defined.
  EXPECT_EQ(rschema_of_merged("{}"),
            read("{:db/unique #{:db/ident}, :db.unique/identity #{:db/ident}, :db/index #{:db/ident}, "
                 ":db/attrTuples {}}"));
  EXPECT_EQ(rschema_of_merged("{:db/ident {}}"), read("{:db/attrTuples {}}")) << "a schema's own :db/ident wins";
  // :db/attrTuples turns the tuple definition round: each source attribute maps to the tuples
  // built from it, with its position in each, so :a/z, second in the list, gets {:a/x 1}.
  EXPECT_EQ(rschema(read("{:a/x {:db/tupleAttrs [:a/y :a/z]}}")),
            read("{:db.type/tuple #{:a/x}, :db/index #{:a/x}, :db/tupleAttrs #{:a/x}, "
                 ":db/attrTuples {:a/y {:a/x 0}, :a/z {:a/x 1}}}"));
  // :a/y feeds both tuples, at position 1 of :t1 and position 0 of :t2, so its entry has to gather
  // the two instead of keeping one.
  EXPECT_EQ(
      rschema(read("{:t1 {:db/tupleAttrs [:a/x :a/y]} :t2 {:db/tupleAttrs [:a/y :a/z]}}")).get(read(":db/attrTuples")),
      read("{:a/x {:t1 0}, :a/y {:t1 1, :t2 0}, :a/z {:t2 1}}"));
  EXPECT_EQ(rschema(read("{:t {:db/tupleAttrs [:a/x :a/y :a/x]}}")).get(read(":db/attrTuples")),
            read("{:a/x {:t 2}, :a/y {:t 1}}"))
      << "a source listed twice keeps its last position";
  // :a/r is in the index set because it is a reference, :a/i because of its true; :a/n, set to
  // false, appears nowhere.
  EXPECT_EQ(rschema(read("{:a/r {:db/valueType :db.type/ref :db/isComponent true :db/cardinality "
                         ":db.cardinality/many} :a/i {:db/index true} :a/n {:db/index false}}")),
            read("{:db.type/ref #{:a/r}, :db/index #{:a/r :a/i}, :db/isComponent #{:a/r}, "
                 ":db.cardinality/many #{:a/r}, :db/attrTuples {}}"));
}

TEST(Util, CollectionFunctions) {
  using namespace util;
  std::vector<std::int64_t> seen;
  // Index 0 makes the sum 10, index 1 makes it 30 and returns it through reduced, which ends the
  // run before the last item is added. The caller gets the plain 30, without the marker.
  Value sum = reduce_indexed(
      [&](Value acc, const Value& x, std::int64_t i) {
        seen.push_back(i);
        Value next(acc.as_int() + x.as_int());
        return i == 1 ? reduced(next) : next;
      },
      Value(0), read("[10 20 30]"));
  EXPECT_EQ(sum, Value(30));
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 1})) << "stops at the early-stop marker";
  // The callback throws if it is called at all, so this passes only if an empty collection hands
  // back the initial value directly.
  EXPECT_EQ(
      reduce_indexed([](Value, const Value&, std::int64_t) -> Value { throw Error("called"); }, Value(7), read("[]")),
      Value(7));

  auto is_even = [](const Value& x) { return x.as_int() % 2 == 0; };
  // No match gives nil instead of an error; with several matches the first in order is taken, 4
  // and not 6.
  EXPECT_EQ(find(is_even, read("[1 3]")), Value());
  EXPECT_EQ(find(is_even, read("(1 4 6)")), Value(4));
  // The first of equal items stays, and a list still comes back as a vector, which the next line
  // checks by itself.
  EXPECT_EQ(distinct_by([](const Value& x) { return x; }, read("(1 2 1 3)")), read("[1 2 3]"));
  EXPECT_TRUE(distinct_by([](const Value& x) { return x; }, read("(1 2)")).is_vector());
  EXPECT_EQ(removem([](const Value&) { return true; }, read("{:a 1 :b 2}")), read("{}"));
  // The predicate is given the key of an entry, and the entries it accepts are the ones removed.
  EXPECT_EQ(removem([](const Value& k) { return k == read(":a"); }, read("{:a 1 :b 2}")), read("{:b 2}"));
  // With nil in place of a collection, conjv starts a vector and conjs a set.
  EXPECT_EQ(conjv(Value(), {Value(1)}), read("[1]"));
  EXPECT_EQ(conjv(read("[1]"), {Value(2), Value(3)}), read("[1 2 3]"));
  EXPECT_EQ(conjs(Value(), {Value(1)}), read("#{1}"));
  EXPECT_EQ(concatv({}), read("[]"));
  EXPECT_EQ(concatv({read("[1]"), Value(), read("(2 3)")}), read("[1 2 3]"));

  EXPECT_FALSE(debug());
  {
    // The binding lives until the closing brace; the check after the block makes sure that its end
    // puts the old value back.
    async::Binding<bool> on(debug, true);
    EXPECT_TRUE(debug());
  }
  EXPECT_FALSE(debug());
}

}  // namespace schema_test
}  // namespace zorva::store::db
