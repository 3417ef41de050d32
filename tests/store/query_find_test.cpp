/*
 * Checks what a query's :find part makes of the rows its :where clauses collect: aggregates,
 * pulls, return maps, and results shaped as rows, a tuple, a collection or a scalar. Queries go as
 * text through run and are compared mainly with hand-written EDN over the three entities of
 * people; the counting test instead generates facts and works out the answer with plain maps.
 * Where several aggregated or pulled rows come back, as_set drops their order before comparing.
 * Scoped settings and the random seed must be in place before the query that uses them.
 */
#include "store/query_find.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "core/fn.h"
#include "core/random.h"
#include "query_fixture.h"
#include "store/parser.h"
#include "store/query.h"
#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::query {
namespace query_find_test {

using store_test::read;

// Inputs match the names of the query's :in clause by position, so `:in $ ?n` takes the database
// first and then the number. A query without :in gets the database alone.
Value run(std::string_view query, std::initializer_list<Value> inputs) { return q(read(query), inputs); }

// The rows of a list or vector result as a set, for order-free comparison.
Value as_set(const Value& rows) { return Value::set(std::vector<Value>(rows.items().begin(), rows.items().end())); }

// Built on the first call and shared by the tests after that. The values overlap on purpose for
// the expectations below: two entities are aged 30, so grouping by age gives a group of two, and
// score 5 belongs to both 1 and 2, so results differ depending on whether :with ?e keeps both
// rows.
Value people() {
  static const Value d = query_test::make_db(
                             "{:p/id {:db/unique :db.unique/identity} :p/friend {:db/valueType :db.type/ref"
                             " :db/cardinality :db.cardinality/many} :p/score {:db/cardinality :db.cardinality/many}}",
                             R"([[1 :p/id "ann"] [1 :p/name "Ann"] [1 :p/age 40] [1 :p/friend 2] [1 :p/friend 3]
                              [2 :p/id "bob"] [2 :p/name "Bob"] [2 :p/age 30] [2 :p/friend 3]
                              [3 :p/id "cy"] [3 :p/name "Cy"] [3 :p/age 30]
                              [1 :p/score 5] [1 :p/score 9] [2 :p/score 5] [3 :p/score 1] [3 :p/score 4] [3 :p/score 7]])")
                             .make_immortal();
  return d;
}

// Without :with, equal [?k ?v] rows collapse before counting; with :with ?e they stay apart. If
// entities 1 and 2 both have key 0 and value 3, the first query counts 1 for key 0, while the
// second counts 2 and sums to 6.
TEST(QueryFindTest, CountsPerGroupMatchBruteForce) {
  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 20; ++round) {
    // Facts [e :k k] and [e :v v]; the rows of [?e :k ?k] [?e :v ?v] grouped by ?k.
    std::map<std::int64_t, std::int64_t> key_of;
    std::set<std::pair<std::int64_t, std::int64_t>> vals;
    std::vector<db::Datom> ds;
    for (std::int64_t e = 1; e <= 15; ++e) {
      key_of[e] = static_cast<std::int64_t>(rng() % 4);
      ds.push_back(db::Datom{db::EntityId(e), "k"_kw, Value(key_of[e]), db::kTxFloor + 1});
      for (int n = static_cast<int>(rng() % 4); n > 0; --n) {
        const auto v = static_cast<std::int64_t>(rng() % 5);
        // A value drawn twice for one entity is added once to both the model and the datoms, so
        // the two hold the same facts.
        if (vals.emplace(e, v).second) ds.push_back(db::Datom{db::EntityId(e), "v"_kw, Value(v), db::kTxFloor + 1});
      }
    }
    const Value d = query_test::make_db("{:v {:db/cardinality :db.cardinality/many}}", ds);
    std::map<std::int64_t, std::set<std::int64_t>> distinct;
    std::map<std::int64_t, std::int64_t> occurrences, sums;
    // The model starts from the value facts, so an entity that drew no values adds nothing, just
    // as it finds no partner in the join. A key held only by such entities is absent from both
    // expected sets.
    for (auto [e, v] : vals) {
      distinct[key_of[e]].insert(v);
      ++occurrences[key_of[e]];
      sums[key_of[e]] += v;
    }
    SetBuilder want_distinct, want_with;
    for (auto& [k, vs] : distinct) {
      want_distinct.conj(Value::vector({Value(k), Value(static_cast<std::int64_t>(vs.size()))}));
      want_with.conj(Value::vector({Value(k), Value(occurrences[k]), Value(sums[k])}));
    }
    EXPECT_EQ(as_set(run("[:find ?k (count ?v) :where [?e :k ?k] [?e :v ?v]]", {d})), std::move(want_distinct).build());
    EXPECT_EQ(as_set(run("[:find ?k (count ?v) (sum ?v) :with ?e :where [?e :k ?k] [?e :v ?v]]", {d})),
              std::move(want_with).build());
  }
}

TEST(QueryFindTest, AggregateArgumentsAndResultShapes) {
  const Value d = people();
  // The result is a sequence of rows; every element an aggregate gives one row.
  const Value all =
      run("[:find (min ?s) (max ?s) (count-distinct ?s) (median ?s) :with ?e :where [?e :p/score ?s]]", {d});
  // With :with ?e the six scores are 1 4 5 5 7 9: the median is 5, between the two middle fives,
  // and the distinct values 1 4 5 7 9 also number 5.
  EXPECT_TRUE(all.is_list());
  EXPECT_EQ(all, read("[[1 9 5 5]]"));
  // A constant comes before the values; an input too.
  EXPECT_EQ(as_set(run("[:find ?e (max 2 ?s) :where [?e :p/score ?s]]", {d})), read("#{[1 [5 9]] [2 [5]] [3 [4 7]]}"));
  EXPECT_EQ(as_set(run("[:find ?e (min ?n ?s) :in $ ?n :where [?e :p/score ?s]]", {d, Value(1)})),
            read("#{[1 [5]] [2 [5]] [3 [1]]}"));
  // No rows: an empty sequence, nil for a scalar; nothing is resolved.
  EXPECT_EQ(run("[:find (count ?e) :where [?e :p/age 99]]", {d}), read("()"));
  EXPECT_EQ(run("[:find (count ?e) . :where [?e :p/age 99]]", {d}), Value());
  // An unknown name passes here because there is no group to apply it to; the same name over
  // existing rows raises, as the next test shows.
  EXPECT_EQ(run("[:find (no-such ?e) . :where [?e :p/age 99]]", {d}), Value());
  EXPECT_EQ(run("[:find (count ?e) . :where [?e :p/age 30]]", {d}), Value(2));
  EXPECT_EQ(run("[:find [(min ?a) (max ?a)] :where [_ :p/age ?a]]", {d}), read("[30 40]"));
  // The collection form takes the first column of each result row. The only element is an
  // aggregate, so there is one row, counting the three entities that have an age.
  EXPECT_EQ(run("[:find [(count ?e) ...] :where [?e :p/age ?a]]", {d}), read("[3]"));
  // A custom aggregate is the function given as an input.
  const Value spread = make_fn("spread", [](std::span<const Value> a) {
    // The aggregate gets the group's values as one collection in its first argument. Starting from
    // the first item relies on the group having at least one row, which holds because groups are
    // made from rows.
    std::int64_t lo = a[0].items()[0].as_int(), hi = lo;
    for (const Value& v : a[0].items()) {
      lo = std::min(lo, v.as_int());
      hi = std::max(hi, v.as_int());
    }
    return Value(hi - lo);
  });
  EXPECT_EQ(as_set(run("[:find ?e (aggregate ?f ?s) :in $ ?f :where [?e :p/score ?s]]", {d, spread})),
            read("#{[1 4] [2 0] [3 6]}"));
  // Functions of *query_fns* serve as aggregates too.
  async::Binding<Value> fns(
      query_fns,
      Value::map({{"firsts"_sym, make_fn("firsts", [](std::span<const Value> a) { return a.back().items()[0]; })}}));
  // Entity 1 has a single age, so the first item is 40 whatever order the rows come in.
  EXPECT_EQ(run("[:find (firsts ?a) . :where [1 :p/age ?a]]", {d}), Value(40));
  // Random aggregates draw from the seeded source.
  seed_random(3);
  const Value sample = run("[:find (sample 2 ?s) . :with ?e :where [?e :p/score ?s]]", {d});
  // Seeding again puts the source back to the same state, so the second run has to draw the same
  // two scores. Without it the second draw would continue from where the first one stopped.
  seed_random(3);
  EXPECT_EQ(run("[:find (sample 2 ?s) . :with ?e :where [?e :p/score ?s]]", {d}), sample);
  EXPECT_EQ(sample.count(), 2u);
}

// The ages give the query a group, so the aggregate's name has to be resolved and the failure
// surfaces. The direct call to context_resolve then checks the error text for a value that cannot
// be resolved.
TEST(QueryFindTest, AnUnknownAggregateFailsAtTheFirstGroup) {
  auto caught = store_test::catch_error([] { run("[:find (no-such ?a) :where [_ :p/age ?a]]", {people()}); });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->kind, "TypeError");
  EXPECT_STORE_ERROR(context_resolve(Value(5), Context{}),
                     "No extension of protocol IContextResolve found for type int.", "nil");
}

TEST(QueryFindTest, PullInFind) {
  const Value d = people();
  // Cy has no friends, so the :p/friend key is left out of that map instead of holding an empty
  // vector.
  EXPECT_EQ(as_set(run("[:find (pull ?e [:p/name {:p/friend [:p/id]}]) :where [?e :p/age 30]]", {d})),
            read(R"(#{[{:p/name "Bob" :p/friend [{:p/id "cy"}]}] [{:p/name "Cy"}]})"));
  // The pattern given as an input; another source; an entity that does not exist.
  EXPECT_EQ(run("[:find ?e (pull ?e pat) :in $ pat :where [?e :p/age 40]]", {d, read("[:p/id]")}),
            read(R"([[1 {:p/id "ann"}]])"));
  const Value other = query_test::make_db("{}", R"([[1 :p/name "Other"]])");
  // The entity id 1 is found in $ by its age and then pulled from $o, where the same id has the
  // name "Other".
  EXPECT_EQ(run("[:find (pull $o ?e [:p/name]) . :in $ $o :where [?e :p/age 40]]", {d, other}),
            read(R"({:p/name "Other"})"));
  EXPECT_EQ(run("[:find (pull ?e [:p/name]) . :in $ ?e]", {d, Value(99)}), Value());
  // With an aggregate, the pull column is part of the group key.
  EXPECT_EQ(as_set(run("[:find (pull ?e [:p/id]) (count ?f) :where [?e :p/friend ?f]]", {d})),
            read(R"(#{[{:p/id "ann"} 2] [{:p/id "bob"} 1]})"));
  // A pattern the pull parser rejects fails with its message.
  auto bad = store_test::catch_error([&] { run("[:find (pull ?e [42]) :where [?e :p/age 40]]", {d}); });
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->data.get("error"_kw), "parser/pull"_kw);
}

TEST(QueryFindTest, ReturnMaps) {
  const Value d = people();
  // Keys are paired with find elements by position, not by variable name: name takes ?n and age
  // takes ?a. Plain rows stay a set, now of maps.
  EXPECT_EQ(run("[:find ?n ?a :keys name age :where [?e :p/name ?n] [?e :p/age ?a]]", {d}),
            read(R"(#{{:name "Ann" :age 40} {:name "Bob" :age 30} {:name "Cy" :age 30}})"));
  EXPECT_EQ(run("[:find ?n :syms name :where [1 :p/name ?n]]", {d}), read(R"(#{{name "Ann"}})"));
  EXPECT_EQ(run("[:find ?n :strs name :where [1 :p/name ?n]]", {d}), read(R"(#{{"name" "Ann"}})"));
  EXPECT_EQ(run("[:find [?n ?a] :keys name age :where [1 :p/name ?n] [1 :p/age ?a]]", {d}),
            read(R"({:name "Ann" :age 40})"));
  // A tuple query that finds no row still gives a map, with every key present and nil, where a
  // scalar query would give plain nil.
  EXPECT_EQ(run("[:find [?n ?a] :keys name age :where [99 :p/name ?n] [99 :p/age ?a]]", {d}),
            read("{:name nil :age nil}"));
  // Over aggregated and pulled rows (a sequence), one map per row.
  EXPECT_EQ(as_set(run("[:find ?a (count ?e) :keys age n :where [?e :p/age ?a]]", {d})),
            read("#{{:age 40 :n 1} {:age 30 :n 2}}"));
  EXPECT_EQ(run("[:find (pull ?e [:p/id]) :keys who :where [?e :p/age 40]]", {d}), read(R"([{:who {:p/id "ann"}}])"));
}

TEST(QueryFindTest, PositionsAndGroups) {
  const Value els =
      parser::find_elements(parser::parse_query(read("[:find ?a (count ?b) ?c :where [?a ?b ?c]]")).get("qfind"_kw));
  EXPECT_EQ(idxs_of([](const Value& el) { return !parser::is_aggregate(el); }, els), (std::vector<std::size_t>{0, 2}));
  // Groups grow by conj onto the empty collection passed in, so its type decides the order: a list
  // takes new items at the front and gives (3 2 1), while a vector appends and keeps the input
  // order.
  const Value same_key = group_by([](const Value&) { return Value("k"); }, Value::list(), read("[1 2 3]"));
  EXPECT_EQ(same_key.get("k"), read("(3 2 1)"));
  EXPECT_EQ(group_by([](const Value& x) { return Value(x.as_int() % 2); }, Value::vector(), read("[1 2 3]")),
            read("{1 [1 3] 0 [2]}"));
}

}  // namespace query_find_test
}  // namespace zorva::store::query
