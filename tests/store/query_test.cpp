/*
 * Checks the Datalog-style query engine from its entry q down to the steps it is built from:
 * binding inputs, classifying and resolving clauses, and collecting rows. Where an independent
 * answer can be computed, such as nested loops over random facts, the general product of relations
 * or a table of shapes, the engine is compared with it; elsewhere small fixed queries pin results,
 * error messages and error data. Most tests pass query text through run and share the one database
 * built by people(), so a change to that data shifts expected rows in many places. Some tests bind
 * the parse cache or the function table for the length of a scope.
 */
#include "store/query.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "core/fn.h"
#include "query_fixture.h"
#include "store/lru.h"
#include "store/parser.h"
#include "store/query_clauses.h"
#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::query {
namespace query_test_cases {

using store_test::read;

// Inputs are matched by position with the :in bindings. A query without :in that names the default
// source takes the database as its single input.
Value run(std::string_view query, std::initializer_list<Value> inputs) { return q(read(query), inputs); }

// --- joins, predicates and functions against brute force --------------------

struct Fact {
  std::int64_t e;
  std::string a;
  // Drawn from the same range as e, so a value can be joined against the entity position of
  // another fact.
  std::int64_t v;
};

// Entities 1..30 with :x :y :z values in 1..30 (so values name entities
// too), several values per attribute at times.
std::vector<Fact> random_facts(std::mt19937& rng) {
  // Remembers each triple already emitted, because a database holds a fact once and the brute
  // force must see the same facts.
  std::set<std::tuple<std::int64_t, std::string, std::int64_t>> seen;
  std::vector<Fact> out;
  const char* attrs[] = {"x", "y", "z"};
  for (int i = 0; i < 150; ++i) {
    // The members are initialised in braces, which fixes the order of the three draws from left to
    // right; a given seed therefore gives the same facts with every compiler.
    Fact f{static_cast<std::int64_t>(1 + rng() % 30), attrs[rng() % 3], static_cast<std::int64_t>(1 + rng() % 30)};
    // A repeated triple is drawn but not added, so the result may hold fewer than 150 facts.
    if (seen.emplace(f.e, f.a, f.v).second) out.push_back(f);
  }
  return out;
}

// The datoms are handed over directly under an empty schema, so values are plain integers rather
// than references, and an entity may carry two values for one attribute, as in [1 :x 3] and [1 :x
// 7].
Value db_of_facts(const std::vector<Fact>& facts) {
  std::vector<db::Datom> ds;
  for (const Fact& f : facts)
    ds.push_back(db::Datom{db::EntityId(f.e), Value::keyword(f.a), Value(f.v), db::kTxFloor + 1});
  return query_test::make_db("{}", ds);
}

using Row = std::vector<std::int64_t>;
// Gives the shape of a plain :find result, a set of row vectors. Even single columns stay wrapped,
// so an entity 5 becomes [5].
Value rows_value(const std::set<Row>& rows) {
  SetBuilder out;
  for (const Row& r : rows) {
    VectorBuilder v;
    for (std::int64_t x : r) v.conj(Value(x));
    out.conj(std::move(v).build());
  }
  return std::move(out).build();
}

TEST(QueryTest, ResultsMatchBruteForceOnRandomDatabases) {
  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 25; ++round) {
    // Names the round in a failure message, since all rounds draw from one generator and share the
    // same assertions.
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<Fact> facts = random_facts(rng);
    Value d = db_of_facts(facts);
    // Reduces the facts of one attribute to entity and value pairs, the only columns the
    // brute-force loops need.
    auto having = [&](const std::string& a) {
      std::vector<std::pair<std::int64_t, std::int64_t>> out;
      for (const Fact& f : facts)
        if (f.a == a) out.emplace_back(f.e, f.v);
      return out;
    };
    const auto xs = having("x"), ys = having("y"), zs = having("z");

    // Three-way join by nested loops: [1 :x 2], [2 :y 5] and [5 :z 9] give the row {1, 9}. Several
    // paths with the same ends collapse in the std::set, as equal rows do in a :find result.
    std::set<Row> chain;
    for (auto [a, b] : xs)
      for (auto [b2, c] : ys)
        for (auto [c2, dd] : zs)
          if (b == b2 && c == c2) chain.insert({a, dd});
    EXPECT_EQ(run("[:find ?a ?d :where [?a :x ?b] [?b :y ?c] [?c :z ?d]]", {d}), rows_value(chain));

    // Four expected results gathered in one pass over the :x facts. With [4 :x 3] and [4 :y 6],
    // doubled gains {4, 6}; with [1 :x 8] and [2 :y 8], pairs gains {1, 2}, while an entity paired
    // with itself is left out.
    std::set<Row> small, doubled, pairs, constant;
    for (auto [e, v] : xs) {
      if (v < 10) small.insert({e, v});
      if (v == 5) constant.insert({e});
      for (auto [e2, w] : ys)
        if (e2 == e && w == 2 * v) doubled.insert({e, w});
      for (auto [b, w] : ys)
        if (w == v && b != e) pairs.insert({e, b});
    }
    EXPECT_EQ(run("[:find ?e ?v :where [?e :x ?v] [(< ?v 10)]]", {d}), rows_value(small));
    // Here the function binds ?w first and the :y pattern then joins on it.
    EXPECT_EQ(run("[:find ?e ?w :where [?e :x ?v] [(* ?v 2) ?w] [?e :y ?w]]", {d}), rows_value(doubled));
    // The same clauses in the other order: ?w is already bound by the pattern, so the function's
    // result filters rows instead of adding a column. Both orders must agree.
    EXPECT_EQ(run("[:find ?e ?w :where [?e :x ?v] [?e :y ?w] [(* ?v 2) ?w]]", {d}), rows_value(doubled));
    EXPECT_EQ(run("[:find ?a ?b :where [?a :x ?v] [?b :y ?v] [(not= ?a ?b)]]", {d}), rows_value(pairs));
    EXPECT_EQ(run("[:find ?e :where [?e :x 5]]", {d}), rows_value(constant));

    // Inputs: a collection of values, and one bound entity (substituted
    // before the search).
    std::vector<std::int64_t> wanted{static_cast<std::int64_t>(1 + rng() % 30),
                                     static_cast<std::int64_t>(1 + rng() % 30)};
    // The first wanted number serves both as a value to look for and as an entity id, which works
    // because both share the range 1 to 30. The two numbers may be equal, giving a collection
    // input with a duplicate.
    std::set<Row> by_value, of_entity;
    for (auto [e, v] : xs) {
      if (v == wanted[0] || v == wanted[1]) by_value.insert({e});
      if (e == wanted[0]) of_entity.insert({v});
    }
    EXPECT_EQ(q(read("[:find ?e :in $ [?v ...] :where [?e :x ?v]]"),
                {d, Value::vector({Value(wanted[0]), Value(wanted[1])})}),
              rows_value(by_value));
    // When the entity has no :x fact, the expected answer is the empty set, not an error.
    EXPECT_EQ(q(read("[:find ?v :in $ ?e :where [?e :x ?v]]"), {d, Value(wanted[0])}), rows_value(of_entity));
    // The same through a collection source.
    VectorBuilder tuples;
    // The tuples carry no attribute, so the pattern on $2 has just two positions, entity and
    // value.
    for (auto [e, v] : xs) tuples.conj(Value::vector({Value(e), Value(v)}));
    Value coll = std::move(tuples).build();
    EXPECT_EQ(q(read("[:find ?e ?v :in $ $2 :where [$2 ?e ?v] [(< ?v 10)]]"), {d, coll}), rows_value(small));
  }
}

// --- the entry: inputs, result shapes, the parse cache -----------------------

Value people() {
  // Built on first use and then shared, so every call returns the same object; the identity check
  // on the error data relies on that. Bob and Cy have the same age on purpose of the tests for
  // duplicates, Cy carries a false value, and Dee has an ident but no :p/id. The datoms number 15,
  // a count another test asserts.
  static const Value d =
      query_test::make_db(
          "{:p/id {:db/unique :db.unique/identity} :p/friend {:db/valueType :db.type/ref"
          " :db/cardinality :db.cardinality/many} :p/best {:db/valueType :db.type/ref}}",
          R"([[1 :p/id "ann"] [1 :p/name "Ann"] [1 :p/age 40] [1 :p/friend 2] [1 :p/friend 3] [1 :p/best 2]
          [2 :p/id "bob"] [2 :p/name "Bob"] [2 :p/age 30]
          [3 :p/id "cy"] [3 :p/name "Cy"] [3 :p/age 30] [3 :p/flag false]
          [4 :db/ident :p/dee] [4 :p/name "Dee"]])")
          .make_immortal();
  return d;
}

TEST(QueryTest, InputsAreCountedAgainstTheBindings) {
  // The query has no :in and mentions no source, so it expects no inputs at all and the database
  // itself is one too many.
  auto extra = store_test::catch_error([] { run("[:find ?x :where [(ground 1) ?x]]", {people()}); });
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->message, "Extra inputs passed, expected: [], got: 1");
  EXPECT_EQ(extra->data.get("expected"_kw), read("[]"));
  auto caught = store_test::catch_error([] { run("[:find ?e :in $ ?x :where [?e :p/age ?x]]", {people()}); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "Too few inputs passed, expected: [$ ?x], got: 1");
  EXPECT_EQ(caught->data.get("error"_kw), "query/inputs"_kw);
  // The error data holds the parsed bindings, while the message shows them in their written form.
  EXPECT_EQ(caught->data.get("expected"_kw), parser::parse_in(read("[$ ?x]")));
  // The inputs are reported as the very objects passed, not as equal copies.
  EXPECT_TRUE(caught->data.get("got"_kw).nth(0).identical(people()));
  // Two _ still take two inputs; a source named twice takes the last.
  EXPECT_EQ(run("[:find ?x :in _ _ ?x]", {Value(1), Value(2), Value(3)}), read("#{[3]}"));
}

TEST(QueryTest, BindingsOfInputs) {
  // A tuple binding takes as many elements as it names; the surplus 3 is ignored.
  EXPECT_EQ(run("[:find ?a ?b :in [?a ?b]]", {read("[1 2 3]")}), read("#{[1 2]}"));
  EXPECT_EQ(run("[:find ?a ?b :in [[?a ?b]]]", {read("[[1 2] [3 4] [1 2]]")}), read("#{[1 2] [3 4]}"));
  EXPECT_EQ(run("[:find ?a :in [[?a _]]]", {read("([1 2] [3 4 5])")}), read("#{[1] [3]}"));
  // An empty collection and, in the next case, nil both bind the variable to no rows, which is a
  // valid empty answer.
  EXPECT_EQ(run("[:find ?a :in [?a ...]]", {read("[]")}), read("#{}"));
  EXPECT_EQ(run("[:find ?a :in [?a ...]]", {Value()}), read("#{}"));
  // A map is walked as its entries, each one a key and value pair that fits the inner tuple.
  EXPECT_EQ(run("[:find ?k ?v :in [[?k ?v]]]", {read("{:a 1}")}), read("#{[:a 1]}"));
  // A set is refused even though a map, also unordered, is accepted above.
  EXPECT_STORE_ERROR(run("[:find ?a :in [?a ...]]", {read("#{1 2}")}),
                     "Cannot bind value #{1 2} to collection [?a ...]",
                     "{:error :query/binding :value #{1 2} :binding [?a ...]}");
  // Nil counts as an empty collection here too, but a tuple needs two elements, so it fails where
  // the collection binding succeeded.
  EXPECT_STORE_ERROR(run("[:find ?a :in [?a ?b]]", {Value()}),
                     "Not enough elements in a collection nil to bind tuple [?a ?b]",
                     "{:error :query/binding :value nil :binding [?a ?b]}");
  // A string is not taken apart into characters, although this one has as many as the tuple has
  // variables.
  EXPECT_STORE_ERROR(run("[:find ?a :in [?a ?b]]", {Value("ab")}), "Cannot bind value \"ab\" to tuple [?a ?b]",
                     "{:error :query/binding :value \"ab\" :binding [?a ?b]}");
  // The error names the inner element and the inner binding that failed, not the whole input.
  EXPECT_STORE_ERROR(run("[:find ?a :in [[?a ?b]]]", {read("[[1 2] [3]]")}),
                     "Not enough elements in a collection [3] to bind tuple [?a ?b]",
                     "{:error :query/binding :value [3] :binding [?a ?b]}");
}

TEST(QueryTest, ResultShapes) {
  Value d = people();
  EXPECT_EQ(run("[:find ?n :where [?e :p/age 30] [?e :p/name ?n]]", {d}), read("#{[\"Bob\"] [\"Cy\"]}"));
  // The vector's order is not part of what is checked, so the items are compared as a set.
  Value coll = run("[:find [?n ...] :where [?e :p/age 30] [?e :p/name ?n]]", {d});
  ASSERT_TRUE(coll.is_vector());
  EXPECT_EQ(Value::set(std::vector<Value>(coll.items().begin(), coll.items().end())), read("#{\"Bob\" \"Cy\"}"));
  EXPECT_EQ(run("[:find ?n . :where [1 :p/name ?n]]", {d}), Value("Ann"));
  EXPECT_EQ(run("[:find [?n ?a] :where [1 :p/name ?n] [1 :p/age ?a]]", {d}), read("[\"Ann\" 40]"));
  // No rows.
  EXPECT_EQ(run("[:find ?n :where [?e :p/age 99] [?e :p/name ?n]]", {d}), read("#{}"));
  // Without rows the answer depends on the shape: a collection gives an empty vector, while the
  // scalar and tuple forms give nil.
  EXPECT_EQ(run("[:find [?n ...] :where [?e :p/age 99] [?e :p/name ?n]]", {d}), read("[]"));
  EXPECT_EQ(run("[:find ?n . :where [?e :p/age 99] [?e :p/name ?n]]", {d}), Value());
  EXPECT_EQ(run("[:find [?n ?e] :where [?e :p/age 99] [?e :p/name ?n]]", {d}), Value());
  // With :keys the tuple form still builds its map when there are no rows, filling each key with
  // nil instead of returning nil.
  EXPECT_EQ(run("[:find [?n ?e] :keys n e :where [?e :p/age 99] [?e :p/name ?n]]", {d}), read("{:n nil :e nil}"));
  // Return maps.
  EXPECT_EQ(run("[:find ?n ?a :keys n a :where [?e :p/name ?n] [?e :p/age ?a] [(> ?a 35)]]", {d}),
            read("#{{:n \"Ann\" :a 40}}"));
  EXPECT_EQ(run("[:find ?n :syms n :where [1 :p/name ?n]]", {d}), read("#{{n \"Ann\"}}"));
  EXPECT_EQ(run("[:find ?n :strs n :where [1 :p/name ?n]]", {d}), read("#{{\"n\" \"Ann\"}}"));
  EXPECT_EQ(run("[:find [?n ?a] :keys n a :where [1 :p/name ?n] [1 :p/age ?a]]", {d}), read("{:n \"Ann\" :a 40}"));
  // :with keeps rows that became equal.
  Value with = run("[:find ?a :with ?e :where [?e :p/age ?a]]", {d});
  ASSERT_TRUE(with.is_vector());
  EXPECT_EQ(with.count(), 3u);
  EXPECT_EQ(run("[:find ?a :where [?e :p/age ?a]]", {d}).count(), 2u);
  Value with_keys = run("[:find ?a :keys a :with ?e :where [?e :p/age ?a]]", {d});
  ASSERT_TRUE(with_keys.is_vector());
  EXPECT_EQ(with_keys.count(), 3u);
  // No relations: one row of nils; a symbol no relation binds stays nil.
  EXPECT_EQ(collect(Context{}, std::vector<Value>{"?x"_sym, "?y"_sym}), read("#{[nil nil]}"));
  // The map form of a query.
  EXPECT_EQ(run("{:find [?n] :where [[1 :p/name ?n]]}", {d}), read("#{[\"Ann\"]}"));
}

TEST(QueryTest, ParsedFormsAreCachedPerForm) {
  // A cache whose entry for a form was parsed from another form answers for
  // it: the form itself is never parsed while it stays cached.
  Value cache = lru::cache();
  // Replaces the shared parse cache until the end of the test, so earlier tests cannot affect the
  // counts below.
  async::Binding<Value> scoped(query_cache, cache);
  Value form = read("[:find ?n :where [1 :p/name ?n]]");
  // Differs from the form only by :keys, so the shape of a result tells which parse was used: a
  // map for this one, a plain row for the form itself.
  Value other = parser::parse_query(read("[:find ?n :keys n :where [1 :p/name ?n]]"));
  // Plants the other parse under the form's key by supplying it as the value to compute on a miss.
  lru::get_impl(cache, form, [&] { return other; });
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(q(form, {people()}), read("#{{:n \"Ann\"}}"));

  // A failing parse is retried, and caches nothing.
  Value bad = read("[:find ?x :where [?y :a ?z]]");
  // The second attempt must throw as well, which shows that the first left no usable entry behind.
  for (int i = 0; i < 2; ++i) EXPECT_THROW(q(bad, {people()}), Error);
  const auto* c = cache.object_if<lru::Cache>();
  EXPECT_FALSE(c->current().contains(bad));

  // The 101st form evicts the least recently used one.
  for (int i = 0; i < 100; ++i) q(read("[:find ?x :in ?x :where [(= ?x " + std::to_string(i) + ")]]"), {Value(i)});
  EXPECT_FALSE(c->current().contains(form));
  EXPECT_EQ(c->current().count(), 100u);
  // A plain row instead of the map proves that the planted parse is gone.
  EXPECT_EQ(q(form, {people()}), read("#{[\"Ann\"]}"));  // parsed anew
  {
    // An inner binding hides the test's cache with an integer; the lookup must report it rather
    // than quietly parse without a cache.
    async::Binding<Value> wrong(query_cache, Value(1));
    EXPECT_STORE_ERROR(q(form, {people()}), "No extension of protocol ICache found for type int.", "nil");
  }
}

// A query of one pattern with its attribute bound reads the index directly;
// the same query with a clause that adds nothing takes the relation road.
// Both must give the same rows in the same order, whatever the input.
TEST(QueryTest, SinglePatternSeekMatchesTheRelationRoad) {
  ZORVA_SEEDED_RNG(rng);
  // Holds 2 beside 2.0 and mixes numbers, strings, a keyword and a boolean, so index order and
  // equality are tried across types.
  const Value pool = read(R"([1 2 3 2.0 3.5 "a" "b" :k true])");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    std::vector<db::Datom> ds;
    for (std::int64_t e = 1; e <= 12; ++e)
      for (const char* a : {"i", "u", "p", "r"})
        if (rng() % 3 != 0) {
          // References must name entities, so :r draws ids from 1 to 12, the range of the loop
          // above, while the other attributes draw from the pool. About a third of the slots stay
          // empty.
          const Value v = std::string_view(a) == "r" ? Value(static_cast<std::int64_t>(1 + rng() % 12))
                                                     : pool.nth(static_cast<std::int64_t>(rng() % pool.count()));
          ds.push_back(db::Datom{db::EntityId(e), Value::keyword(a), v, db::kTxFloor + 1});
        }
    // Each attribute meets the index differently: :i is indexed, :u unique, :r a reference, and :p
    // has no schema entry at all.
    const Value d = query_test::make_db(
        "{:i {:db/index true} :u {:db/unique :db.unique/identity} :r {:db/valueType :db.type/ref}}", ds);
    // Besides values that can occur, this includes ones needing special care as inputs: nil,
    // false, a symbol that looks like a variable, and a lookup ref that resolves only in rounds
    // where some :u holds "a".
    const Value inputs[] = {Value(1),     Value(2.0), Value(2),           Value("a"), Value("zz"), Value(),
                            Value(false), "?x"_sym,   read("[:u \"a\"]"), read(":k"), Value(3)};
    // The attribute :none occurs in no datom, which covers a seek that finds nothing.
    for (const char* attr : {":i", ":u", ":p", ":r", ":none"}) {
      const std::string a = attr;
      // The closing bracket of the query is left off on purpose; check adds it, either alone or
      // after an extra clause.
      const std::string with_input[] = {"[:find ?e . :in $ ?v :where [?e " + a + " ?v]",
                                        "[:find ?e ?v :in $ ?v :where [?e " + a + " ?v]",
                                        "[:find [?v ...] :in $ ?v :where [?e " + a + " ?v]"};
      const std::string without[] = {"[:find ?e ?v :where [?e " + a + " ?v]", "[:find [?e ...] :where [?e " + a + " 2]",
                                     "[:find ?e :where [?e " + a + " \"a\"]",
                                     "[:find ?v ?e :in $ :where [?e " + a + " ?v]"};
      // The result printed (its order shows), or the error's message.
      auto outcome = [](const std::string& form, std::initializer_list<Value> in) {
        // Printing keeps the order that comparing sets would hide, and turning errors into text
        // requires both roads to fail with the same message too.
        try {
          return to_edn(q(read(form), in));
        } catch (const Error& e) {
          return std::string("error: ") + e.what();
        }
      };
      auto check = [&](const std::string& form, std::initializer_list<Value> in) {
        // The added clause binds one constant to a variable nobody uses, so it changes neither the
        // number nor the content of the rows, only the road taken.
        EXPECT_EQ(outcome(form + "]", in), outcome(form + " [(ground 0) ?unused]]", in)) << form;
      };
      for (const std::string& f : with_input)
        for (const Value& v : inputs) check(f, {d, v});
      for (const std::string& f : without) check(f, {d});
    }
    // A collection source and the wrong number of inputs take the general road.
    EXPECT_EQ(q(read("[:find ?e . :in $ ?v :where [?e :i ?v]]"), {read("[[7 :i 1]]"), Value(1)}), Value(7));
    EXPECT_THROW(q(read("[:find ?e . :in $ ?v :where [?e :i ?v]]"), {d}), Error);
  }
}

// --- clauses ------------------------------------------------------------------

TEST(QueryTest, PredicatesAndFunctionClauses) {
  Value d = people();
  EXPECT_STORE_ERROR(run("[:find ?a :where [?e :p/age ?a] [(< ?a ?b)]]", {d}),
                     "Insufficient bindings: #{?b} not bound in [(< ?a ?b)]",
                     "{:error :query/where :form [(< ?a ?b)] :vars #{?b}}");
  // Using one variable for both arguments is allowed; it is not a sign of a missing binding.
  EXPECT_EQ(run("[:find ?a :where [?e :p/age ?a] [(= ?a ?a)]]", {d}), read("#{[40] [30]}"));
  EXPECT_STORE_ERROR(run("[:find ?a :where [?e :p/age ?a] [(nope ?a)]]", {d}), "Unknown predicate 'nope in [(nope ?a)]",
                     "{:error :query/where :form [(nope ?a)] :var nope}");
  // The output binding makes this a function clause, so the error speaks of a function and shows
  // the whole clause.
  EXPECT_STORE_ERROR(run("[:find ?x :where [?e :p/age ?a] [(nope ?a) ?x]]", {d}),
                     "Unknown function 'nope in [(nope ?a) ?x]",
                     "{:error :query/where :form [(nope ?a) ?x] :var nope}");
  // Truth: 0 and "" keep a tuple; nil and false drop it. A function's false binds.
  EXPECT_EQ(run("[:find ?x :in ?x :where [(identity ?x)]]", {Value(0)}), read("#{[0]}"));
  EXPECT_EQ(run("[:find ?x :in ?x :where [(identity ?x)]]", {Value(false)}), read("#{}"));
  EXPECT_EQ(run("[:find ?y :in ?x :where [(identity ?x) ?y]]", {Value(false)}), read("#{[false]}"));
  // Unlike false in the case above, a nil result binds nothing and drops the row.
  EXPECT_EQ(run("[:find ?y :in ?x :where [(identity ?x) ?y]]", {Value()}), read("#{}"));
  // An output variable already bound restricts.
  EXPECT_EQ(run("[:find ?a ?b :in [[?a ?b]] :where [(inc ?a) ?b]]", {read("[[1 2] [1 3] [5 6]]")}),
            read("#{[1 2] [5 6]}"));
  // Output bindings of every form.
  EXPECT_EQ(run("[:find ?x :where [(range 3) [?x ...]]]", {}), read("#{[0] [1] [2]}"));
  EXPECT_EQ(run("[:find ?a ?b :where [(vector 1 2 3) [?a ?b]]]", {}), read("#{[1 2]}"));
  EXPECT_EQ(run("[:find ?a ?b :where [(hash-map :x 1 :y 2) [[?a ?b]]]]", {}), read("#{[:x 1] [:y 2]}"));
  // An empty result for a collection binding removes the row, even though ?y is not asked for.
  EXPECT_EQ(run("[:find ?x :in [?x ...] :where [(range 0) [?y ...]]]", {read("[1]")}), read("#{}"));
  // An ignored output leaves every row in place.
  EXPECT_EQ(run("[:find ?x :in [?x ...] :where [(inc ?x) _]]", {read("[1 2]")}), read("#{[1] [2]}"));
  // Rows built with vector are distinct values.
  EXPECT_EQ(run("[:find ?v :in [?x ...] :where [(vector ?x ?x) ?v]]", {read("[1 2]")}), read("#{[[1 1]] [[2 2]]}"));
  // $ passes the database; a function given as an input is called.
  EXPECT_EQ(run("[:find ?n :in $ :where [(get-else $ 3 :p/best :none) ?n]]", {d}), read("#{[:none]}"));
  Value twice = make_fn("twice", [](std::span<const Value> a) { return Value(a[0].as_int() * 2); });
  EXPECT_EQ(q(read("[:find ?y :in ?f ?x :where [(?f ?x) ?y]]"), {twice, Value(4)}), read("#{[8]}"));
  // With no function bound there is nothing to call, which gives an empty answer rather than an
  // unknown-function error.
  EXPECT_EQ(q(read("[:find ?y :in [?f ...] ?x :where [(?f ?x) ?y]]"), {read("[]"), Value(4)}), read("#{}"));
  // Functions known through the scoped setting.
  async::Binding<Value> fns(query_fns, Value::map({{"triple"_sym, make_fn("triple", [](std::span<const Value> a) {
                                                      return Value(a[0].as_int() * 3);
                                                    })}}));
  EXPECT_EQ(run("[:find ?y :in ?x :where [(triple ?x) ?y]]", {Value(2)}), read("#{[6]}"));
}

TEST(QueryTest, ConstantFunctionIsCalledOnce) {
  int calls = 0;
  // Returns a new number on each call, so an extra call would show both in the rows and in the
  // count.
  Value counter = make_fn("counter", [&](std::span<const Value>) { return Value(++calls); });
  // Three values of ?y stand for three rows, but the function takes no arguments. One call per row
  // would give 1, 2 and 3 instead of the single 1.
  EXPECT_EQ(q(read("[:find ?x :in ?f [?y ...] :where [(?f) ?x]]"), {counter, read("[1 2 3]")}), read("#{[1]}"));
  EXPECT_EQ(calls, 1);
}

TEST(QueryTest, PatternsAgainstTheIndexes) {
  Value d = people();
  // Lookup refs and idents in the entity position; a keyword in the tx position is a plain value.
  EXPECT_EQ(run("[:find ?n :where [[:p/id \"bob\"] :p/name ?n]]", {d}), read("#{[\"Bob\"]}"));
  // A keyword in the entity position is looked up as an ident, which leads to entity 4.
  EXPECT_EQ(run("[:find ?n :where [:p/dee :p/name ?n]]", {d}), read("#{[\"Dee\"]}"));
  EXPECT_EQ(run("[:find ?n :where [?e :p/name ?n :p/dee]]", {d}), read("#{}"));
  EXPECT_STORE_ERROR(run("[:find ?n :where [[:p/id \"zed\"] :p/name ?n]]", {d}),
                     "Nothing found for entity id [:p/id \"zed\"]",
                     "{:error :entity-id/missing :entity-id [:p/id \"zed\"]}");
  EXPECT_STORE_ERROR(run("[:find ?n :where [\"x\" :p/name ?n]]", {d}),
                     "Expected number or lookup ref for entity id, got \"x\"",
                     "{:error :entity-id/syntax :entity-id \"x\"}");
  // A reference value given as a lookup ref.
  EXPECT_EQ(run("[:find ?e :where [?e :p/best [:p/id \"bob\"]]]", {d}), read("#{[1]}"));
  // One bound lookup ref is resolved before the search, and must exist.
  EXPECT_EQ(run("[:find ?n :in $ ?e :where [?e :p/name ?n]]", {d, read("[:p/id \"cy\"]")}), read("#{[\"Cy\"]}"));
  EXPECT_STORE_ERROR(run("[:find ?n :in $ ?e :where [?e :p/name ?n]]", {d, read("[:p/id \"zed\"]")}),
                     "Nothing found for entity id [:p/id \"zed\"]",
                     "{:error :entity-id/missing :entity-id [:p/id \"zed\"]}");
  // Several are joined through their entity ids; one naming nothing drops its row.
  EXPECT_EQ(
      run("[:find ?e ?n :in $ [?e ...] :where [?e :p/name ?n]]", {d, read("[[:p/id \"ann\"] [:p/id \"zed\"] 2]")}),
      read("#{[[:p/id \"ann\"] \"Ann\"] [2 \"Bob\"]}"));
  // Id 9 has no friends and adds no rows, without raising an error.
  EXPECT_EQ(run("[:find ?f :in $ [?e ...] :where [?e :p/friend ?f]]", {d, read("[[:p/id \"ann\"] 9]")}),
            read("#{[2] [3]}"));
  // A variable bound to false is not substituted (false is searched for as a value).
  EXPECT_EQ(run("[:find ?e :in $ ?v :where [?e :p/flag ?v]]", {d, Value(false)}), read("#{[3]}"));
  // [?x :a ?x] needs no equality; [?e] gives one tuple per datom.
  EXPECT_EQ(run("[:find ?x :where [?x :p/best ?x]]", {d}), read("#{[2]}"));
  Context all;
  all.sources = Value::map({{"$"_sym, d}});
  // Looks at the relation itself because a finished query would deduplicate the entities and hide
  // the count of one tuple per datom.
  all = q_impl(std::move(all), read("[[?e]]"));
  EXPECT_EQ(all.rels.at(0).size(), 15u);
  // A pattern over datoms may not have a fifth position.
  EXPECT_THROW(run("[:find ?e :where [?e :p/name ?n ?t ?x]]", {d}), IndexError);
  // Collection sources: patterns match as far as both go; elements keep their items.
  Value coll = read("[[1 5 :a] [2 6 :b] [3] [4 5]]");
  // The pattern wants 5 in second place: [1 5 :a] matches and [2 6 :b] does not. [3] ends before
  // that place and so still matches, and positions a tuple lacks are bound to nil.
  EXPECT_EQ(q(read("[:find ?a ?c :in $c :where [$c ?a 5 ?c]]"), {coll}), read("#{[1 :a] [3 nil] [4 nil]}"));
  EXPECT_EQ(q(read("[:find ?a ?b :in $c :where [$c ?a ?b]]"), {coll}), read("#{[1 5] [2 6] [3 nil] [4 5]}"));
}

// A whole double names its id; one beyond 64 bits, an infinity or NaN names none (the cast is not
// even tried), in the entity and in the transaction position alike.
TEST(QueryTest, DoublesInTheIdPositionsNameAnIdOnlyWithinItsRange) {
  Value d = people();
  EXPECT_EQ(run("[:find ?n :where [2.0 :p/name ?n]]", {d}), read("#{[\"Bob\"]}"));
  // 9223372036854775808.0 is two to the 63rd, the first whole double above the signed 64-bit
  // range; 2.5 is within range but not whole.
  for (const char* id : {"##Inf", "##-Inf", "##NaN", "1e300", "-1e300", "9223372036854775808.0", "2.5"}) {
    EXPECT_EQ(run(std::string("[:find ?n :where [") + id + " :p/name ?n]]", {d}), read("#{}")) << id;
    EXPECT_EQ(run(std::string("[:find ?n :where [?e :p/name ?n ") + id + "]]", {d}), read("#{}")) << id;
  }
}

TEST(QueryTest, SourcePrefixesApplyToEveryKindOfClause) {
  // Reuses entity 1 and the attribute names of people() with different values, so the answer shows
  // which database was read.
  Value other = query_test::make_db("{}", "[[1 :p/name \"Other\"] [1 :p/age 7]]");
  EXPECT_EQ(q(read("[:find ?n :in $ $o :where [$o 1 :p/name ?n]]"), {people(), other}), read("#{[\"Other\"]}"));
  // The prefix does not change what $ means among the arguments, so the first database still
  // answers.
  EXPECT_EQ(q(read("[:find ?n :in $ $o :where [$o (get-else $ 1 :p/name \"-\") ?n]]"), {people(), other}),
            read("#{[\"Ann\"]}"));
  EXPECT_EQ(q(read("[:find ?n :in $ $o :where [(get-else $o 1 :p/name \"-\") ?n]]"), {people(), other}),
            read("#{[\"Other\"]}"));
  // Both sources can be joined in one query: 40 from the first is compared with 7 from the second.
  EXPECT_EQ(q(read("[:find ?a :in $ $o :where [$ 1 :p/age ?a] [$o 1 :p/age ?b] [(> ?a ?b)]]"), {people(), other}),
            read("#{[40]}"));
}

TEST(QueryTest, EmptyRelationsSkipLaterClauses) {
  Value d = people();
  // The clause after the empty one is no sequence, yet raises nothing.
  EXPECT_EQ(run("[:find ?e :where [?e :p/age 99] [(> ?e 1)]]", {d}), read("#{}"));
  Context ctx;
  ctx.sources = Value::map({{"$"_sym, d}});
  // Binds ?x to 1 first, so that a relation with a row exists before the empty one appears.
  ctx = resolve_ins(std::move(ctx), parser::parse_in(read("[?x]")), std::vector<Value>{Value(1)});
  // The pattern on age 99 matches nothing, after which neither 42 nor the last pattern is
  // resolved.
  ctx = q_impl(std::move(ctx), read("[[?e :p/age 99] 42 [?e :p/name ?n]]"));
  // The relations have been merged into a single empty one. Its columns are ?x and ?e but not ?n,
  // because the clause that would add ?n was skipped.
  ASSERT_EQ(ctx.rels.size(), 1u);
  EXPECT_TRUE(ctx.rels[0].empty());
  EXPECT_EQ(ctx.rels[0].attrs_value(), read("{?x 0 ?e 1}"));
  // Although ?x had a value, the empty relation leaves no row to collect it from.
  EXPECT_TRUE(collect(ctx, std::vector<Value>{"?x"_sym}).empty());

  // The counterpart of the case above: in a context without an empty relation the same 42 does
  // raise.
  Context fresh;
  auto caught = store_test::catch_error([&] { resolve_clause(fresh, Value(42)); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message, "No matching clause: 42");
  EXPECT_EQ(caught->kind, "ArgumentError");
}

// Rows read straight from the one relation binding the collected symbols
// must be those of the general product, in the same order, deduplicated.
TEST(QueryTest, CollectedRowsAreTheProductOfTheBindingRelations) {
  // Builds a relation by hand; each tuple lists its values in the order of the names, which become
  // the columns.
  auto rel = [](std::vector<const char*> names, std::vector<std::vector<Value>> tuples) {
    std::vector<Value> vars;
    for (const char* n : names) vars.push_back(Value::symbol(n));
    TuplesBuilder b(vars.size());
    for (const std::vector<Value>& t : tuples) b.add_row(t);
    return make_relation(vars, std::move(b).build());
  };
  const Relation ab = rel({"?a", "?b"}, {{1, 2}, {3, 4}, {1, 2}, {5, 6}});
  // The wanted columns sit at positions 2 and 1 behind an unused one, so a direct read must map
  // columns and still drop the duplicate tuple.
  const Relation wide = rel({"?q", "?b", "?a"}, {{0, 2, 1}, {0, 2, 1}, {9, 4, 3}});
  const Relation other = rel({"?x"}, {{7}, {8}});
  const Relation none = rel({"?x"}, {});
  const Relation c = rel({"?c"}, {{10}, {20}});
  struct Case {
    const char* name;
    std::vector<Relation> rels;
    std::vector<const char*> symbols;
  };
  // The cases cover a single binding relation, with or without unrelated ones beside it, and those
  // where several or none bind the symbols.
  const std::vector<Case> cases = {
      {"one relation, duplicate tuples", {ab}, {"?a", "?b"}},
      {"columns in another order, one unused", {wide}, {"?b", "?a"}},
      {"an unrelated relation beside it", {other, ab}, {"?b", "?a"}},
      {"an unrelated empty relation", {ab, none}, {"?a"}},
      {"a symbol no relation binds", {ab}, {"?z", "?a"}},
      {"two relations binding", {ab, c}, {"?a", "?c"}},
      {"no relation binding", {other}, {"?a"}},
  };
  for (const Case& k : cases) {
    Context ctx;
    ctx.rels = k.rels;
    std::vector<Value> symbols;
    for (const char* n : k.symbols) symbols.push_back(Value::symbol(n));
    // The reference result: the rows of the general product put into a set in the order they come,
    // so the first of equal rows fixes the position.
    SetBuilder model;
    for (std::vector<Value>& row : collect_rows(ctx, symbols)) model.conj(Value::vector(std::move(row)));
    const Value expected = std::move(model).build();
    const Value got = collect(ctx, symbols);
    ASSERT_TRUE(got.is_set()) << k.name;
    // Stops on a difference in size, so the loop below can index both sides.
    ASSERT_EQ(got.count(), expected.count()) << k.name << ": " << to_edn(got);
    // Goes position by position because equality of sets would not notice a changed order.
    for (std::size_t i = 0; i < got.count(); ++i)
      EXPECT_EQ(got.items()[i], expected.items()[i]) << k.name << ": " << to_edn(got) << " vs " << to_edn(expected);
  }
}

TEST(QueryTest, ClauseShapes) {
  const Value sym_test = make_fn("symbol?", [](std::span<const Value> a) { return Value(a[0].is_symbol()); });
  const Value star = "*"_sym;
  // A shape is itself a vector: a function tests the element in its place, a nested vector
  // describes a nested sequence, and a closing * accepts whatever follows.
  Value pred_shape = Value::vector({Value::vector({sym_test, star})});
  EXPECT_TRUE(looks_like(pred_shape, read("[(< ?a 1)]")));
  EXPECT_TRUE(looks_like(pred_shape, read("[()]")));  // only the positions present are compared
  // The outer vector has no *, so a second element is one too many.
  EXPECT_FALSE(looks_like(pred_shape, read("[(< ?a 1) ?b]")));
  EXPECT_FALSE(looks_like(pred_shape, read("[[1 ?a]]")));
  // A lone * accepts a sequence of any length, including none, but not a plain number.
  EXPECT_TRUE(looks_like(Value::vector({star}), read("()")));
  EXPECT_FALSE(looks_like(Value::vector({star}), Value(1)));
  EXPECT_TRUE(looks_like(read("[or-join [[*] *] *]"), read("(or-join [[?a] ?b] [?a :x ?b])")));
  // The nested [*] demands a sequence as the first item of the rule variables, and ?a is a symbol.
  EXPECT_FALSE(looks_like(read("[or-join [[*] *] *]"), read("(or-join [?a ?b] [?a :x ?b])")));
  // The _ accepts any one element, while any other symbol must be equal to the one in its place.
  EXPECT_TRUE(looks_like(read("[_ x]"), read("[1 x]")));

  // The classifier answers as the shape table, tried in order, does.
  const Value src_test = make_fn("source?", [](std::span<const Value> a) { return Value(is_source(a[0])); });
  // The order matters because shapes overlap: [*] accepts any sequence and must come last, or an
  // or clause would count as a pattern.
  const std::pair<Value, ClauseKind> table[] = {
      {pred_shape, ClauseKind::predicate},
      {Value::vector({Value::vector({sym_test, star}), "_"_sym}), ClauseKind::function},
      {Value::vector({src_test, star}), ClauseKind::source},
      {read("[or *]"), ClauseKind::compound},
      {read("[or-join [[*] *] *]"), ClauseKind::compound},
      {read("[or-join [*] *]"), ClauseKind::compound},
      {read("[and *]"), ClauseKind::compound},
      {read("[not *]"), ClauseKind::compound},
      {read("[not-join [*] *]"), ClauseKind::compound},
      {read("[*]"), ClauseKind::pattern},
  };
  // Many of these are near misses. (not-join ?e) lacks the sequence of variables and so falls
  // through to pattern, as does [(1 2)], whose inner list does not start with a symbol.
  for (const char* form : {"[(< ?a 1)]",
                           "[(f ?a) ?b]",
                           "[(f) [?b ...]]",
                           "[[1 2]]",
                           "[[1 2] ?x]",
                           "[$ ?e :a]",
                           "[$2 (f ?x)]",
                           "(or [?e :a])",
                           "(or-join [?e] [?e :a])",
                           "(or-join ?e [?e :a])",
                           "(or-join)",
                           "(and [?e :a])",
                           "(not [?e :a])",
                           "(not-join [?e] [?e :a])",
                           "(not-join ?e)",
                           "[?e :a ?v]",
                           "[or]",
                           "[1]",
                           "42",
                           ":k",
                           "[(1 2)]",
                           "[() ?x ?y]"}) {
    SCOPED_TRACE(form);
    Value clause = read(form);
    // Stays none for forms such as 42 and :k, which are no sequence and fit no shape.
    ClauseKind expected = ClauseKind::none;
    for (const auto& [shape, kind] : table)
      if (looks_like(shape, clause)) {
        expected = kind;
        break;
      }
    EXPECT_EQ(classify(clause), expected);
  }
  // An empty clause and a bare source prefix are no clause (the shapes
  // would take them as a prefix of nothing, again and again).
  EXPECT_EQ(classify(read("[]")), ClauseKind::none);
  EXPECT_EQ(classify(read("[$]")), ClauseKind::none);
  EXPECT_STORE_ERROR(resolve_clause(Context{}, read("[$]")), "No matching clause: [$]", "nil");
}

TEST(QueryTest, UnknownRulesWithoutRulesInput) {
  // With no rules in the context, a list headed by an unfamiliar symbol is read as a rule call,
  // and the error names that symbol.
  EXPECT_STORE_ERROR(resolve_clause(Context{}, read("(friends ?e ?f)")), "Unknown rule 'friends in (friends ?e ?f)",
                     "{:error :query/where :form (friends ?e ?f)}");
  // The source prefix is stepped over to find the rule's name, but the error shows the clause with
  // its prefix.
  EXPECT_STORE_ERROR(resolve_clause(Context{}, read("[$ friends ?e]")), "Unknown rule 'friends in [$ friends ?e]",
                     "{:error :query/where :form [$ friends ?e]}");
}

}  // namespace query_test_cases
}  // namespace zorva::store::query
