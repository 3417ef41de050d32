// Entity maps: explosion into operations, automatic temporary ids, the
// naming rules of temporary ids and reverse attributes.
#include "store/entity_map.h"

#include <gtest/gtest.h>

#include "tx_fixture.h"

namespace zorva::store::db {
namespace entity_map_test {

using store_test::kw;
using store_test::read;

// The tests also use attributes left out here, such as :person/age and :person/x, as plain
// single-valued ones. The two kinds of uniqueness matter: only :person/handle, an identity, can
// start a lookup reference.
const char* kSchema =
    "{:person/friend {:db/valueType :db.type/ref} :person/handle {:db/unique :db.unique/identity}"
    " :person/mail {:db/unique :db.unique/value}"
    " :person/pets {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :person/tags {:db/cardinality :db.cardinality/many}"
    " :person/pair {:db/valueType :db.type/tuple :db/tupleType :db.type/long}}";

// The whole call must stay one expression: db_of refers into the temporary database, which lives
// only until the end of it.
std::string exploded(const char* entity, const char* schema = kSchema) {
  return to_edn(Value::vector(explode(db_of(empty_db(read(schema))), read(entity))));
}

TEST(EntityMap, Explode) {
  struct Case {
    const char* entity;
    const char* ops;
  };
  // Tuple values come last, so :person/pair follows :person/age although the map names it first. A
  // collection gives one operation per element for a many-valued attribute, but stays whole for a
  // single-valued one. A vector that starts with an identity attribute is one lookup reference,
  // while the same shape with :person/mail is two separate values. A reverse attribute swaps the
  // ends: :person/_friend 7 on entity 5 adds :person/friend 5 to entity 7. A nested map is not
  // exploded yet; it gets a link back to its parent under the flipped name.
  const Case cases[] = {
      {"{:db/id 5 :person/age 30 :person/role :admin}", "[[:db/add 5 :person/age 30] [:db/add 5 :person/role :admin]]"},
      {"{:db/id 5 :person/pair [1 2] :person/age 30}", "[[:db/add 5 :person/age 30] [:db/add 5 :person/pair [1 2]]]"},
      {"{:db/id 5 :person/tags #{1 2 3}}",
       "[[:db/add 5 :person/tags 1] [:db/add 5 :person/tags 2] [:db/add 5 :person/tags 3]]"},
      {"{:db/id 5 :person/tags #{}}", "[]"},
      {"{:db/id 5 :person/tags []}", "[]"},
      {"{:db/id 5 :person/tags 4}", "[[:db/add 5 :person/tags 4]]"},
      {"{:db/id 5 :person/pets [:person/handle :ann]}", "[[:db/add 5 :person/pets [:person/handle :ann]]]"},
      {"{:db/id 5 :person/pets [:person/mail :ann]}",
       "[[:db/add 5 :person/pets :person/mail] [:db/add 5 :person/pets :ann]]"},
      {"{:db/id 5 :person/age [1 2]}", "[[:db/add 5 :person/age [1 2]]]"},
      {"{:db/id 5 :person/_friend 7}", "[[:db/add 7 :person/friend 5]]"},
      {"{:db/id 5 :person/_friend [7 8]}", "[[:db/add 7 :person/friend 5] [:db/add 8 :person/friend 5]]"},
      {"{:db/id 5 :person/friend {:person/age 3}}", "[{:person/age 3, :person/_friend 5}]"},
      {"{:db/id 5 :person/_friend {:person/age 3}}", "[{:person/age 3, :person/friend 5}]"},
      {"{:db/id 5 \"db/id\" 1}", "[[:db/add 5 \"db/id\" 1]]"},
      {"{:person/age 1}", "[[:db/add nil :person/age 1]]"},
  };
  for (const Case& c : cases) EXPECT_EQ(exploded(c.entity), c.ops) << c.entity;
}

TEST(EntityMap, ExplodeErrors) {
  const Value db = empty_db(read(kSchema));
  EXPECT_STORE_ERROR(explode(db_of(db), read("{:db/id 5 42 1}")),
                     "Bad entity attribute 42 at {:db/id 5, 42 1}, expected keyword or string",
                     "{:error :transact/syntax :attribute 42 :context {:db/id 5 42 1}}");
  // The check looks at the forward name, :person/pal, which the schema does not declare as a
  // reference.
  EXPECT_STORE_ERROR(
      explode(db_of(db), read("{:db/id 5 :person/_pal 7}")),
      "Bad attribute :person/_pal: reverse attribute name requires {:db/valueType :db.type/ref} in schema",
      "{:error :transact/syntax :attribute :person/_pal :context {:db/id 5 :person/_pal 7}}");
  EXPECT_STORE_ERROR(reverse_ref(Value(42)), "Bad attribute type: 42, expected keyword or string",
                     "{:error :transact/syntax :attribute 42}");
}

TEST(EntityMap, AutoTempids) {
  const Value db = empty_db(read(kSchema));
  // Only a map with no :db/id key gets a temporary id. A key that is present with nil is left
  // alone, and so is the retraction vector.
  std::vector<Value> out = assoc_auto_tempids(
      db_of(db), read("[{:person/age 1} {:db/id -1} [:db/retract 1 :person/age 2] {:db/id nil :person/age 1}]"));
  ASSERT_EQ(out.size(), 4u);
  const AutoTempid* first = as_auto_tempid(out[0].get(kw("db/id")));
  ASSERT_NE(first, nullptr);
  // The expected text is built from the number of the id itself, since that number depends on how
  // many ids were handed out before.
  EXPECT_EQ(to_edn(out[0].get(kw("db/id"))), "#pellandra/AutoTempid [" + std::to_string(first->number()) + "]");
  EXPECT_EQ(out[1], read("{:db/id -1}"));
  EXPECT_EQ(out[2], read("[:db/retract 1 :person/age 2]"));
  EXPECT_EQ(out[3], read("{:db/id nil :person/age 1}"));
  EXPECT_GT(as_auto_tempid(auto_tempid())->number(), first->number());
  EXPECT_FALSE(out[0].get(kw("db/id")) == auto_tempid()) << "equal only to itself";

  // Nested maps get ids along references; under a reverse attribute only a
  // sequence is walked, so maps in a set stay without id.
  out = assoc_auto_tempids(
      db_of(db), read("[{:person/friend {:person/age 2} :person/_friend [{:person/age 3}] :person/x {:person/age 4}}"
                      " {:person/_friend #{{:person/age 5}}}]"));
  // The single map under :person/friend and the map inside the reverse vector both get ids.
  // :person/x is no reference, so the map under it is plain data and stays untouched.
  EXPECT_TRUE(is_auto_tempid(out[0].get(kw("person/friend")).get(kw("db/id"))));
  EXPECT_TRUE(is_auto_tempid(out[0].get(kw("person/_friend")).nth(0).get(kw("db/id"))));
  EXPECT_FALSE(out[0].get(kw("person/x")).contains(kw("db/id")));
  EXPECT_EQ(out[1].get(kw("person/_friend")), read("#{{:person/age 5}}"));

  out = assoc_auto_tempids(
      db_of(db), read("[[:db/add 1 :person/friend {:person/age 3}] [:db/add 1 :person/x {:person/age 3} 9]]"));
  // In an operation vector the value sits at position 3, and a map there gets an id when the
  // attribute is a reference. The other operation is returned as it was, with its fifth element.
  EXPECT_TRUE(is_auto_tempid(out[0].nth(3).get(kw("db/id"))));
  EXPECT_EQ(out[1], read("[:db/add 1 :person/x {:person/age 3} 9]"));
  // This operation has neither attribute nor value, so reading those positions fails with an index
  // error.
  auto caught = store_test::catch_error([&] { assoc_auto_tempids(db_of(db), read("[[:db/add 1]]")); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->kind, "IndexError");
}

TEST(EntityMap, TempidsAndReverseNames) {
  // Negative numbers, fractions included, count as temporary ids, and so does a string, even an
  // empty one.
  for (Value t : {Value(-1), Value(-0.5), Value(""), Value("x"), auto_tempid()}) EXPECT_TRUE(is_tempid(t)) << to_edn(t);
  // Zero is not a temporary id; the test is strictly below zero.
  for (Value t : {Value(0), Value(1), kw("a"), Value(), read("[:a 1]")}) EXPECT_FALSE(is_tempid(t)) << to_edn(t);

  struct Case {
    const char* attr;
    bool reverse;
    const char* flipped;
  };
  // The underscore belongs to the name part after the slash, so the namespace is kept:
  // :person/friend becomes :person/_friend and flips back again. Strings follow the same rule as
  // keywords and stay strings.
  const Case cases[] = {
      {":person/friend", false, ":person/_friend"},
      {":person/_friend", true, ":person/friend"},
      {":_friend", true, ":friend"},
      {":friend", false, ":_friend"},
      {"\"person/friend\"", false, "\"person/_friend\""},
      {"\"person/_friend\"", true, "\"person/friend\""},
      {"\"friend\"", false, "\"_friend\""},
      {"\"_friend\"", true, "\"friend\""},
      {"\"_\"", false, "\"\""},
      {"\"a/b/_c\"", false, "\"_\""},
      {"\"\"", false, "\"_\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_reverse_ref(read(c.attr)), c.reverse) << c.attr;
    EXPECT_EQ(to_edn(reverse_ref(read(c.attr))), c.flipped) << c.attr;
  }
}

}  // namespace entity_map_test
}  // namespace zorva::store::db
