#include "store/query_compound.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "query_fixture.h"
#include "store/query.h"
#include "store/query_clauses.h"
#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::query {
namespace query_compound_test {

using store_test::read;

Value run(std::string_view query, std::initializer_list<Value> inputs) { return q(read(query), inputs); }

Value people() {
  static const Value d = query_test::make_db("{:p/id {:db/unique :db.unique/identity}}",
                                             R"([[1 :p/id "ann"] [1 :p/name "Ann"] [1 :p/age 40]
                                                 [2 :p/id "bob"] [2 :p/name "Bob"] [2 :p/age 30]
                                                 [3 :p/id "cy"] [3 :p/name "Cy"] [3 :p/age 30] [3 :p/pet :cat]
                                                 [4 :p/name "Dee"]])")
                             .make_immortal();
  return d;
}

// --- against brute force on random databases ---------------------------------

using Pair = std::pair<std::int64_t, std::int64_t>;
struct Facts {
  std::set<Pair> x, y, z;  // (entity, value) per attribute
};

Facts random_facts(std::mt19937& rng) {
  Facts f;
  std::set<Pair>* attrs[] = {&f.x, &f.y, &f.z};
  for (int i = 0; i < 60; ++i)
    attrs[rng() % 3]->emplace(static_cast<std::int64_t>(1 + rng() % 12), static_cast<std::int64_t>(1 + rng() % 12));
  return f;
}

Value db_of(const Facts& f) {
  std::vector<db::Datom> ds;
  auto add = [&](const std::set<Pair>& ps, const char* a) {
    for (auto [e, v] : ps) ds.push_back(db::Datom{db::EntityId(e), Value::keyword(a), Value(v), db::kTxFloor + 1});
  };
  add(f.x, "x");
  add(f.y, "y");
  add(f.z, "z");
  return query_test::make_db("{}", ds);
}

template <class Row>
Value rows_of(const std::set<Row>& rows) {
  SetBuilder out;
  for (const Row& r : rows) {
    if constexpr (std::is_same_v<Row, std::int64_t>) {
      out.conj(Value::vector({Value(r)}));
    } else {
      out.conj(Value::vector({Value(r.first), Value(r.second)}));
    }
  }
  return std::move(out).build();
}

bool has_entity(const std::set<Pair>& ps, std::int64_t e) {
  auto it = ps.lower_bound({e, 0});
  return it != ps.end() && it->first == e;
}

TEST(QueryCompoundTest, ResultsMatchBruteForceOnRandomDatabases) {
  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 30; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    const Facts f = random_facts(rng);
    const Value d = db_of(f);

    // not: x pairs that are no y pair.
    std::set<Pair> x_not_y;
    for (const Pair& p : f.x)
      if (!f.y.count(p)) x_not_y.insert(p);
    EXPECT_EQ(run("[:find ?e ?v :where [?e :x ?v] (not [?e :y ?v])]", {d}), rows_of(x_not_y));

    // or with and: x pairs with a small value, or any y pair.
    std::set<Pair> either;
    for (const Pair& p : f.x)
      if (p.second < 5) either.insert(p);
    either.insert(f.y.begin(), f.y.end());
    EXPECT_EQ(run("[:find ?e ?v :where (or (and [?e :x ?v] [(< ?v 5)]) [?e :y ?v])]", {d}), rows_of(either));

    // not-join: entities with an x and no y value that has a z.
    std::set<std::int64_t> no_yz;
    for (const Pair& p : f.x) {
      bool found = false;
      for (const Pair& q : f.y)
        if (q.first == p.first && has_entity(f.z, q.second)) found = true;
      if (!found) no_yz.insert(p.first);
    }
    EXPECT_EQ(run("[:find ?e :where [?e :x _] (not-join [?e] [?e :y ?w] [?w :z _])]", {d}), rows_of(no_yz));

    // or-join: x pairs whose entity has a y or a z; the branches' ?c is dropped.
    std::set<Pair> joined;
    for (const Pair& p : f.x)
      if (has_entity(f.y, p.first) || has_entity(f.z, p.first)) joined.insert(p);
    EXPECT_EQ(run("[:find ?a ?b :where [?a :x ?b] (or-join [?a] [?a :y ?c] [?a :z ?c])]", {d}), rows_of(joined));

    // or-join before the clause that binds its variable: the branches alone.
    std::set<std::int64_t> y_or_z;
    for (const Pair& p : f.y) y_or_z.insert(p.first);
    for (const Pair& p : f.z) y_or_z.insert(p.first);
    EXPECT_EQ(run("[:find ?a :where (or-join [?a] [?a :y _] [?a :z _])]", {d}), rows_of(y_or_z));
  }
}

// --- semantics ---------------------------------------------------------------

TEST(QueryCompoundTest, OrUnitesBranchesOverTheWholeContext) {
  const Value d = people();
  EXPECT_EQ(run("[:find ?e :where (or [?e :p/age 40] [?e :p/pet :cat])]", {d}), read("#{[1] [3]}"));
  // A branch without tuples adds nothing.
  EXPECT_EQ(run("[:find ?e :where (or [?e :p/age 99] [?e :p/pet :cat])]", {d}), read("#{[3]}"));
  // A source prefix applies to the branches.
  const Value other = query_test::make_db("{}", "[[7 :p/age 40]]");
  EXPECT_EQ(q(read("[:find ?e :in $ $o :where ($o or [?e :p/age 40] [?e :p/age 30])]"), {d, other}), read("#{[7]}"));
  // After an or the context holds one relation over every variable so far.
  Context ctx;
  ctx.sources = Value::map({{"$"_sym, d}});
  ctx = q_impl(std::move(ctx), read("[[?e :p/age ?a] [?x :p/pet ?p] (or [?e :p/name \"Ann\"] [?e :p/name \"Bob\"])]"));
  ASSERT_EQ(ctx.rels.size(), 1u);
  EXPECT_EQ(bound_vars(ctx), read("#{?e ?a ?x ?p}"));
  EXPECT_EQ(collect(ctx, read("[?e ?p]").items()), read("#{[1 :cat] [2 :cat]}"));
}

TEST(QueryCompoundTest, OrJoinKeepsOnlyItsJoinVariables) {
  const Value d = people();
  Context ctx;
  ctx.sources = Value::map({{"$"_sym, d}});
  // ?n of the branch is a fresh variable there, even though the context binds a ?n.
  ctx = q_impl(std::move(ctx), read("[[?e :p/age 30] [4 :p/name ?n] (or-join [?e] [?e :p/name ?n] [?e :p/pet _])]"));
  EXPECT_EQ(collect(ctx, read("[?e ?n]").items()), read("#{[2 \"Dee\"] [3 \"Dee\"]}"));
  EXPECT_EQ(bound_vars(ctx), read("#{?e ?n}"));
  // Required variables that are bound: the same as the flat list.
  EXPECT_EQ(run("[:find ?e ?x :where [?e :p/age 30] (or-join [[?e] ?x] [?e :p/name ?x] [?e :p/pet ?x])]", {d}),
            read("#{[2 \"Bob\"] [3 \"Cy\"] [3 :cat]}"));
}

TEST(QueryCompoundTest, NotAndNotJoin) {
  const Value d = people();
  // Variables of the not that are not bound are local to it.
  EXPECT_EQ(run("[:find ?e :where [?e :p/name _] (not [?e :p/pet ?p])]", {d}), read("#{[1] [2] [4]}"));
  // Nothing matched keeps every tuple; everything matched empties the query.
  EXPECT_EQ(run("[:find ?e :where [?e :p/age 30] (not [?e :p/age 99])]", {d}), read("#{[2] [3]}"));
  EXPECT_EQ(run("[:find ?e :where [?e :p/age 30] (not [?e :p/age 30]) [?e :p/name ?n]]", {d}), read("#{}"));
  EXPECT_EQ(run("[:find ?e :where [?e :p/age ?a] (not-join [?e] [?e :p/pet :cat])]", {d}), read("#{[1] [2]}"));
  // After a not the context holds one relation, however many there were.
  Context ctx;
  ctx.sources = Value::map({{"$"_sym, d}});
  ctx = q_impl(std::move(ctx), read("[[?e :p/age 40] [?x :p/pet ?p] (not [?e :p/name \"Bob\"])]"));
  ASSERT_EQ(ctx.rels.size(), 1u);
  EXPECT_EQ(collect(ctx, read("[?e ?x ?p]").items()), read("#{[1 3 :cat]}"));
}

TEST(QueryCompoundTest, FormsThatNeedTheirParts) {
  Context ctx;
  ctx.rels.push_back(make_relation({"?e"_sym}, [] {
    TuplesBuilder b(1);
    b.add_row(read("[1]").items());
    return std::move(b).build();
  }()));
  for (const char* form : {"(or)", "(or-join)", "(or-join [?e])", "(not-join)"}) {
    auto caught = store_test::catch_error([&] { resolve_clause(ctx, read(form)); });
    ASSERT_TRUE(caught) << form;
    EXPECT_EQ(caught->message, std::string("No matching clause: ") + form);
  }
  // (and) is the context itself; (not-join [?e]) with no clause removes every tuple.
  EXPECT_EQ(collect(resolve_clause(ctx, read("(and)")), read("[?e]").items()), read("#{[1]}"));
  EXPECT_TRUE(resolve_clause(ctx, read("(not-join [?e])")).rels.at(0).empty());
}

TEST(QueryCompoundTest, LimitingARelationKeepsItsTuples) {
  TuplesBuilder b(3);
  b.add_row(read("[1 2 3]").items());
  b.add_row(read("[1 5 6]").items());
  const Relation r = make_relation({"?a"_sym, "?b"_sym, "?c"_sym}, std::move(b).build());
  std::optional<Relation> l = limit_rel(r, read("#{?a ?c ?z}"));
  ASSERT_TRUE(l);
  EXPECT_EQ(l->attrs_value(), read("{?a 0 ?c 2}"));
  EXPECT_EQ(l->tuples(), r.tuples());  // shared, not copied; equal rows are not merged
  EXPECT_FALSE(limit_rel(r, read("#{?z}")));
  EXPECT_EQ(Value::vector(walk_collect(read("[(f ?b {?k ?v}) [?a _ ?b] #{?s}]"))), read("[?b ?k ?v ?a ?b ?s]"));
  EXPECT_EQ(collect_vars(read("[(f ?b) [?a _ ?b]]")), read("#{?b ?a}"));
}

// --- errors ------------------------------------------------------------------

struct ErrorCase {
  const char* where;  // the :where clauses of [:find ?e ...]
  const char* message;
  const char* data;
  const char* printed;  // what goes to standard output
};

TEST(QueryCompoundTest, ErrorTable) {
  const ErrorCase cases[] = {
      {"[?e :p/age _] (or [?e :p/name ?n] [?e :p/id ?i])",
       "All clauses in 'or' must use same set of free vars, had [#{?n} #{?i}] in (or [?e :p/name ?n] [?e :p/id ?i])",
       "{:error :query/where :form (or [?e :p/name ?n] [?e :p/id ?i]) :vars [#{?n} #{?i}]}", ""},
      {"[?e :p/age _] ($ or [?e :p/name ?n] [?e :p/id _])",
       "All clauses in 'or' must use same set of free vars, had [#{?n} #{}] in (or [?e :p/name ?n] [?e :p/id _])",
       "{:error :query/where :form (or [?e :p/name ?n] [?e :p/id _]) :vars [#{?n} #{}]}", ""},
      {"(or-join [?e] [?e :p/name _] [?x :p/age 30])",
       "All clauses in 'or' must use same set of free vars, had #{?e} not bound in [?x :p/age 30]",
       "{:error :query/where :form [?x :p/age 30] :vars #{?e}}", "[?x :p/age 30] #{} #{?e} #{?e}\n"},
      {"[?x :p/age _] (or-join [[?x] ?e] [?x :p/name ?e] [?x :p/age _])",
       "All clauses in 'or' must use same set of free vars, had #{?e} not bound in [?x :p/age _]",
       "{:error :query/where :form [?x :p/age _] :vars #{?e}}", "[?x :p/age _] #{?x} #{?e} #{?e}\n"},
      {"(or-join [[?e] ?x] [?e :p/name ?x])",
       "Insufficient bindings: #{?e} not bound in (or-join [[?e] ?x] [?e :p/name ?x])",
       "{:error :query/where :form (or-join [[?e] ?x] [?e :p/name ?x]) :vars #{?e}}", ""},
      {"[?e :p/age _] (not [?x :p/name ?n])",
       "Insufficient bindings: none of #{?x ?n} is bound in (not [?x :p/name ?n])",
       "{:error :query/where :form (not [?x :p/name ?n])}", ""},
      {"[?e :p/age _] ($ not [?x :p/name ?n])",
       "Insufficient bindings: none of #{?x ?n} is bound in ($ not [?x :p/name ?n])",
       "{:error :query/where :form ($ not [?x :p/name ?n])}", ""},
      {"[?e :p/age _] (not-join [?e ?x] [?x :p/name _])",
       "Insufficient bindings: #{?x} not bound in (not-join [?e ?x] [?x :p/name _])",
       "{:error :query/where :form (not-join [?e ?x] [?x :p/name _]) :vars #{?x}}", ""},
      // Errors of an inner clause pass through.
      {"[?e :p/age _] (or [?e :p/name ?n] (and [?e :p/id ?n] [(foo ?n)]))", "Unknown predicate 'foo in [(foo ?n)]",
       "{:error :query/where :form [(foo ?n)] :var foo}", ""},
  };
  for (const ErrorCase& c : cases) {
    const std::string query = std::string("[:find ?e :where ") + c.where + "]";
    SCOPED_TRACE(query);
    testing::internal::CaptureStdout();
    auto caught = store_test::catch_error([&] { q(read(query), {people()}); });
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(caught);
    EXPECT_EQ(caught->message, c.message);
    EXPECT_EQ(caught->data, read(c.data));
    EXPECT_EQ(printed, c.printed);
  }
}

}  // namespace query_compound_test
}  // namespace zorva::store::query
