#include "store/pull_api.h"

#include <gtest/gtest.h>

#include <vector>

#include "core/fn.h"
#include "query_fixture.h"
#include "store/core.h"
#include "store_test_util.h"

namespace zorva::store::pull_api {
namespace pull_api_test {

using store_test::read;

const char* kSchema =
    "{:p/friend {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :p/best {:db/valueType :db.type/ref}"
    " :p/child {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many :db/isComponent true}"
    " :p/owner {:db/valueType :db.type/ref :db/isComponent true}"
    " :p/tags {:db/cardinality :db.cardinality/many}"
    " :p/id {:db/unique :db.unique/identity}"
    " :n/next {:db/valueType :db.type/ref}}";

// 1 Ann (friends 2 3, best 2, children 4 5, tags a b c)
// 2 Bob (friend 1), 3 Cy, 4 kid with a child of its own (6), 5 kid, 6 grandkid
// 7 owned by 1 through the component :p/owner
Value family() {
  static const Value d = query_test::make_db(kSchema, R"([
      [1 :p/name "Ann"] [1 :p/age 40] [1 :p/id "ann"] [1 :p/friend 2] [1 :p/friend 3] [1 :p/best 2]
      [1 :p/child 4] [1 :p/child 5] [1 :p/tags "a"] [1 :p/tags "b"] [1 :p/tags "c"]
      [2 :p/name "Bob"] [2 :p/friend 1] [2 :p/id "bob"]
      [3 :p/name "Cy"]
      [4 :p/name "Kid4"] [4 :p/child 6] [5 :p/name "Kid5"] [6 :p/name "Grandkid"]
      [7 :p/name "Owned"] [7 :p/owner 1]])")
                             .make_immortal();
  return d;
}

Value pull_edn(std::string_view pattern, const Value& id, const Value& db = family()) {
  return pull(db, read(pattern), id);
}

TEST(PullApiTest, PatternShapes) {
  struct Case {
    const char* pattern;
    std::int64_t id;
    const char* expected;
  };
  const Case cases[] = {
      {"[:p/name :p/age]", 1, "{:p/name \"Ann\" :p/age 40}"},
      {"[:p/name :p/missing]", 3, "{:p/name \"Cy\"}"},
      {"[:db/id]", 99, "{:db/id 99}"},  // a number is not looked up
      {"[:p/name]", 99, "nil"},
      {"[:p/missing]", 1, "nil"},
      {"[:p/best]", 1, "{:p/best {:db/id 2}}"},
      {"[{:p/best [:p/name]}]", 1, "{:p/best {:p/name \"Bob\"}}"},
      {"[{:p/best [:p/missing]}]", 1, "nil"},  // a reference to nothing leaves its key out
      {"[{:p/friend [:p/missing]}]", 1, "nil"},
      {"[{:p/friend [:p/name]}]", 1, "{:p/friend [{:p/name \"Bob\"} {:p/name \"Cy\"}]}"},
      {"[:p/tags]", 1, "{:p/tags [\"a\" \"b\" \"c\"]}"},
      {"[[:p/tags :limit 2]]", 1, "{:p/tags [\"a\" \"b\"]}"},
      {"[[:p/tags :as :t] [:p/name :as \"n\"]]", 1, "{:t [\"a\" \"b\" \"c\"] \"n\" \"Ann\"}"},
      {"[[:p/age :default 0] [:p/tags :default []]]", 3, "{:p/age 0 :p/tags []}"},
      // Reverse: a vector by referencing id; a component one entity.
      {"[{:p/_friend [:p/name]}]", 1, "{:p/_friend [{:p/name \"Bob\"}]}"},
      {"[:p/_friend]", 2, "{:p/_friend [{:db/id 1}]}"},
      {"[:p/_child]", 4, "{:p/_child {:db/id 1}}"},
      {"[{:p/_owner [:p/name]}]", 1, "{:p/_owner {:p/name \"Owned\"}}"},
      {"[[:p/_friend :default :none]]", 3, "{:p/_friend [{:db/id 1}]}"},
      {"[[:p/_friend :default :none]]", 5, "{:p/_friend :none}"},
      // A component named bare is pulled whole, down its own components.
      {"[:p/child]", 1,
       "{:p/child [{:db/id 4 :p/name \"Kid4\" :p/child [{:db/id 6 :p/name \"Grandkid\"}]}"
       "           {:db/id 5 :p/name \"Kid5\"}]}"},
      {"[\"p/name\" :p/age]", 1, "{\"p/name\" \"Ann\" :p/age 40}"},
      // Schema questions are asked of the name as written: a string names no reference.
      {"[\":p/name\" \"p/best\" :p/age]", 1, "{\":p/name\" \"Ann\" \"p/best\" 2 :p/age 40}"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(pull_edn(c.pattern, Value(c.id)), read(c.expected));
  }
}

TEST(PullApiTest, WildcardWalksEveryAttributeOnce) {
  Value d = query_test::make_db(kSchema, R"([[1 :a/x 1] [1 :p/tags "t1"] [1 :p/tags "t2"] [1 :z/y 2]
                                             [2 :a/x 1] [2 :p/tags "t1"] [2 :p/tags "t2"] [2 :p/tags "t3"]])");
  EXPECT_EQ(pull_edn("[*]", Value(1), d), read("{:db/id 1 :a/x 1 :p/tags [\"t1\" \"t2\"] :z/y 2}"));
  // The many-valued attribute ends the entity: its values come once, all of them.
  EXPECT_EQ(pull_edn("[*]", Value(2), d), read("{:db/id 2 :a/x 1 :p/tags [\"t1\" \"t2\" \"t3\"]}"));
  // A named attribute keeps its options inside the wildcard.
  EXPECT_EQ(pull_edn("[* [:p/tags :limit 1] [:z/y :as :y]]", Value(1), d),
            read("{:db/id 1 :a/x 1 :p/tags [\"t1\"] :y 2}"));
  EXPECT_EQ(pull_edn("[*]", Value(1), family()).get("p/best"_kw), read("{:db/id 2}"));
  // Attributes named by strings (a transaction may use any value) are met once each too.
  Value strings = query_test::make_db(kSchema, R"([[3 "" 0] [3 "b" 1] [3 "p/tags" 2] [3 :a/x 3]])");
  EXPECT_EQ(pull_edn("[*]", Value(3), strings), read(R"({:db/id 3 "" 0 "b" 1 "p/tags" 2 :a/x 3})"));
}

TEST(PullApiTest, LimitsOnLargeManyValuedAttributes) {
  std::vector<db::Datom> ds;
  for (int i = 0; i < 1500; ++i) ds.push_back(db::test::dat(1, "p/tags", Value(i)));
  Value d = query_test::make_db(kSchema, ds);
  Value bare = pull_edn("[:p/tags]", Value(1), d).get("p/tags"_kw);
  ASSERT_EQ(bare.count(), 1000u);
  EXPECT_EQ(bare.nth(999), Value(999));
  EXPECT_EQ(pull_edn("[[:p/tags :limit nil]]", Value(1), d).get("p/tags"_kw).count(), 1500u);

  // The limit counts results, not targets: a target pulling to nil is skipped.
  Value refs = query_test::make_db(kSchema, R"([[1 :p/friend 2] [1 :p/friend 3] [1 :p/friend 4]
                                                [3 :p/name "c"] [4 :p/name "d"]])");
  EXPECT_EQ(pull_edn("[{[:p/friend :limit 2] [:p/name]}]", Value(1), refs),
            read("{:p/friend [{:p/name \"c\"} {:p/name \"d\"}]}"));
}

TEST(PullApiTest, XformsAndDefaults) {
  int calls = 0;
  Value count_calls = make_fn("count-calls", [&](std::span<const Value> args) {
    ++calls;
    return Value::vector({"seen"_kw, args[0]});
  });
  auto with_xform = [&](const char* attr, const Value& opts_tail) {
    std::vector<Value> expr{Value::keyword(attr), "xform"_kw, count_calls};
    for (const Value& x : opts_tail.items()) expr.push_back(x);
    return Value::vector({Value::vector(std::move(expr))});
  };
  // Once for the whole vector of a many-valued attribute.
  EXPECT_EQ(pull(family(), with_xform("p/tags", read("[]")), Value(1)), read("{:p/tags [:seen [\"a\" \"b\" \"c\"]]}"));
  EXPECT_EQ(calls, 1);
  // A default is stored as given; a missing forward attribute gets xform(nil).
  EXPECT_EQ(pull(family(), with_xform("p/age", read("[:default 5]")), Value(3)), read("{:p/age 5}"));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pull(family(), with_xform("p/age", read("[]")), Value(3)), read("{:p/age [:seen nil]}"));
  // A missing reverse attribute gets no key at all.
  EXPECT_EQ(pull(family(), with_xform("p/_friend", read("[]")), Value(5)), Value());
  EXPECT_EQ(calls, 2);
  // The :db/id attribute stores even a nil result.
  EXPECT_EQ(pull(family(), read("[[:db/id :xform nil?]]"), Value(1)), read("{:db/id false}"));
  Value nil_fn = make_fn("nil", [](std::span<const Value>) { return Value(); });
  EXPECT_EQ(pull(family(), Value::vector({Value::vector({"db/id"_kw, "xform"_kw, nil_fn})}), Value(1)),
            read("{:db/id nil}"));
  EXPECT_EQ(pull_edn("[[:p/name :xform count]]", Value(1)), read("{:p/name 3}"));
}

TEST(PullApiTest, RecursionFollowsLimitsAndCutsCycles) {
  // A cycle 1 -> 2 -> 1: the root is not in the seen-set at first.
  Value cycle = query_test::make_db(kSchema, "[[1 :p/best 2] [2 :p/best 1] [1 :p/name \"a\"] [2 :p/name \"b\"]]");
  EXPECT_EQ(pull_edn("[:p/name {:p/best ...}]", Value(1), cycle),
            read("{:p/name \"a\" :p/best {:p/name \"b\" :p/best {:p/name \"a\" :p/best {:db/id 2}}}}"));

  Value chain = query_test::make_db(
      kSchema,
      "[[1 :n/next 2] [2 :n/next 3] [3 :n/next 4] [4 :n/next 5] [1 :v 1] [2 :v 2] [3 :v 3] [4 :v 4] [5 :v 5]]");
  EXPECT_EQ(pull_edn("[:v {:n/next 2}]", Value(1), chain), read("{:v 1 :n/next {:v 2 :n/next {:v 3}}}"));
  EXPECT_EQ(pull_edn("[:v {:n/next ...}]", Value(3), chain), read("{:v 3 :n/next {:v 4 :n/next {:v 5}}}"));

  // Siblings do not see each other's path: both friends of 1 expand fully.
  Value diamond =
      query_test::make_db(kSchema, "[[1 :p/friend 2] [1 :p/friend 3] [2 :p/best 4] [3 :p/best 4] [4 :p/name \"d\"]]");
  EXPECT_EQ(pull_edn("[{:p/friend ...} {:p/best ...} :p/name]", Value(1), diamond),
            read("{:p/friend [{:p/best {:p/name \"d\"}} {:p/best {:p/name \"d\"}}]}"));
  // Within one path, an entity met again by a recursive reference reports its id only.
  Value loop = query_test::make_db(kSchema, "[[1 :p/friend 2] [2 :p/friend 2] [2 :p/name \"b\"]]");
  EXPECT_EQ(pull_edn("[:p/name {:p/friend ...}]", Value(1), loop),
            read("{:p/friend [{:p/name \"b\" :p/friend [{:db/id 2}]}]}"));
}

TEST(PullApiTest, EntityIdsAndPullMany) {
  EXPECT_EQ(pull_edn("[:p/name]", read("[:p/id \"bob\"]")), read("{:p/name \"Bob\"}"));
  EXPECT_EQ(pull_edn("[:p/name]", read("[:p/id \"nobody\"]")), Value());
  EXPECT_STORE_ERROR(pull_edn("[:p/name]", Value()), "Expected number or lookup ref for entity id, got nil",
                     "{:error :entity-id/syntax :entity-id nil}");
  EXPECT_STORE_ERROR(pull_edn("[:p/name]", read("[:p/name \"Ann\"]")),
                     "Lookup ref attribute should be marked as :db/unique: [:p/name \"Ann\"]",
                     "{:error :lookup-ref/unique :entity-id [:p/name \"Ann\"]}");
  EXPECT_EQ(pull_many(family(), read("[:p/name]"), read("[1 [:p/id \"nobody\"] 3]")),
            read("[{:p/name \"Ann\"} nil {:p/name \"Cy\"}]"));
  EXPECT_STORE_ERROR(pull_many(family(), read("[:p/name]"), read("[1 0 3]")),
                     "Expected number or lookup ref for entity id, got 0", "{:error :entity-id/syntax :entity-id 0}");
}

TEST(PullApiTest, VisitorSeesTheWalkInOrder) {
  std::vector<Value> calls;
  Value visitor = make_fn("visitor", [&](std::span<const Value> args) {
    calls.push_back(Value::vector(std::vector<Value>(args.begin(), args.end())));
    return Value();
  });
  Value opts = Value::map({{"visitor"_kw, visitor}});
  pull(family(), read("[:p/name :p/zzz]"), Value(3), opts);
  EXPECT_EQ(Value::vector(calls), read("[[:db.pull/attr 3 :p/name nil] [:db.pull/attr 3 :p/zzz nil]]"));

  calls.clear();
  Value d = query_test::make_db(kSchema, "[[1 :a 1] [1 :p/best 2] [2 :b 2] [3 :p/best 1]]");
  pull(d, read("[* {:p/best [:b]} :p/_best]"), Value(1), opts);
  EXPECT_EQ(Value::vector(calls), read(R"([[:db.pull/wildcard 1 nil nil] [:db.pull/attr 1 :a nil]
                                         [:db.pull/attr 1 :p/best nil] [:db.pull/attr 2 :b nil]
                                         [:db.pull/reverse nil :p/best 1]])"));

  Value not_fn = Value::map({{"visitor"_kw, Value(1)}});
  EXPECT_THROW(pull(family(), read("[:p/name]"), Value(1), not_fn), TypeError);
}

// The store's facade pulls with this engine, on databases built by transactions.
TEST(PullApiTest, FacadePullsTransactedEntities) {
  Value conn = core::create_conn(read(kSchema));
  core::transact(conn, read(R"([{:p/id "ann" :p/name "Ann" :p/tags ["x" "y"]
                                 :p/child [{:p/name "Kid"}]
                                 :p/friend [{:p/id "bob" :p/name "Bob"}]}
                                {:p/id "cy" :p/name "Cy" :p/best [:p/id "ann"]}])"));
  Value d = core::db(conn);
  Value pattern = read("[:p/name :p/tags {:p/friend [:p/name]} :p/child :p/_best {:p/_friend [:p/name]}]");
  Value ann = core::pull(d, pattern, read("[:p/id \"ann\"]"));
  EXPECT_EQ(ann.get("p/name"_kw), Value("Ann"));
  EXPECT_EQ(ann.get("p/tags"_kw), read("[\"x\" \"y\"]"));
  EXPECT_EQ(ann.get("p/friend"_kw), read("[{:p/name \"Bob\"}]"));
  EXPECT_EQ(ann.get("p/child"_kw).nth(0).get("p/name"_kw), Value("Kid"));
  EXPECT_EQ(ann.get("p/_best"_kw).count(), 1u);
  EXPECT_FALSE(ann.contains("p/_friend"_kw));
  EXPECT_EQ(ann, pull(d, pattern, read("[:p/id \"ann\"]")));
  EXPECT_EQ(core::pull(d, read("[{:p/_friend [:p/name]}]"), read("[:p/id \"bob\"]")),
            read("{:p/_friend [{:p/name \"Ann\"}]}"));
  EXPECT_EQ(core::pull(d, read("[:p/name]"), read("[:p/id \"nobody\"]")), Value());
}

// Walks a nested pull result level by level without recursion.
TEST(PullApiTest, DeepRecursiveChainRunsWithoutNativeRecursion) {
  constexpr std::int64_t kDepth = 100000;
  std::vector<db::Datom> ds;
  for (std::int64_t e = 1; e <= kDepth; ++e) {
    ds.push_back(db::Datom{db::EntityId(e), "v"_kw, Value(e), db::kTxFloor + 1});
    if (e < kDepth) ds.push_back(db::Datom{db::EntityId(e), "n/next"_kw, Value(e + 1), db::kTxFloor + 1});
  }
  Value chain = query_test::make_db(kSchema, ds);
  {
    Value result = pull(chain, read("[:v {:n/next ...}]"), Value(1));
    Value level = result;
    for (std::int64_t e = 1; e <= kDepth; ++e) {
      ASSERT_TRUE(level.is_map()) << "level " << e;
      ASSERT_EQ(level.get("v"_kw), Value(e)) << "level " << e;
      ASSERT_EQ(level.count(), e < kDepth ? 2u : 1u) << "level " << e;
      level = level.get("n/next"_kw);
    }
    EXPECT_TRUE(level.is_nil());
  }  // releasing the 100 000-deep result must not recurse either
}

}  // namespace pull_api_test
}  // namespace zorva::store::pull_api
