#include "store/query_rules.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <vector>

#include "query_fixture.h"
#include "store/query.h"
#include "store/query_clauses.h"
#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::query {
namespace query_rules_test {

using store_test::read;

const char* const kReach = R"([[(reach ?a ?b) [?a :next ?b]]
                               [(reach ?a ?b) [?a :next ?c] (reach ?c ?b)]])";

using Edge = std::pair<std::int64_t, std::int64_t>;

Value graph_db(const std::set<Edge>& edges) {
  std::vector<db::Datom> ds;
  for (auto [a, b] : edges) ds.push_back(db::Datom{db::EntityId(a), "next"_kw, Value(b), db::kTxFloor + 1});
  return query_test::make_db("{:next {:db/cardinality :db.cardinality/many}}", ds);
}

// Every pair (a, b) with a path of one or more edges from a to b.
std::set<Edge> closure(const std::set<Edge>& edges) {
  std::set<Edge> out = edges;
  for (bool grew = true; grew;) {
    grew = false;
    for (auto [a, b] : std::set<Edge>(out))
      for (auto [c, d] : edges)
        if (b == c && out.emplace(a, d).second) grew = true;
  }
  return out;
}

Value pairs(const std::set<Edge>& es) {
  SetBuilder out;
  for (auto [a, b] : es) out.conj(Value::vector({Value(a), Value(b)}));
  return std::move(out).build();
}

Value reach_all(const Value& d) { return q(read("[:find ?x ?y :in $ % :where (reach ?x ?y)]"), {d, read(kReach)}); }

TEST(QueryRulesTest, TransitiveClosureOverAChainAndACycle) {
  std::set<Edge> chain, cycle;
  for (std::int64_t i = 1; i < 12; ++i) chain.emplace(i, i + 1);
  for (std::int64_t i = 1; i <= 6; ++i) cycle.emplace(i, i % 6 + 1);
  EXPECT_EQ(reach_all(graph_db(chain)), pairs(closure(chain)));
  EXPECT_EQ(reach_all(graph_db(cycle)), pairs(closure(cycle)));
  EXPECT_EQ(reach_all(graph_db(cycle)).count(), 36u);  // on a cycle everything reaches everything
}

TEST(QueryRulesTest, TransitiveClosureMatchesBruteForceOnRandomGraphs) {
  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 40; ++round) {
    std::set<Edge> edges;
    const std::int64_t nodes = 2 + rng() % 8;
    const int count = static_cast<int>(rng() % 16);
    for (int i = 0; i < count; ++i)
      edges.emplace(static_cast<std::int64_t>(1 + rng() % nodes), static_cast<std::int64_t>(1 + rng() % nodes));
    SCOPED_TRACE(to_edn(pairs(edges)));
    const Value d = graph_db(edges);
    const std::set<Edge> all = closure(edges);
    EXPECT_EQ(reach_all(d), pairs(all));
    // From one node given as a constant, and from an input.
    std::set<Edge> from_one;
    for (auto [a, b] : all)
      if (a == 1) from_one.emplace(1, b);
    EXPECT_EQ(q(read("[:find ?x ?y :in $ % :where (reach 1 ?y) [(ground 1) ?x]]"), {d, read(kReach)}), pairs(from_one));
    EXPECT_EQ(q(read("[:find ?x ?y :in $ % ?x :where (reach ?x ?y)]"), {d, read(kReach), Value(1)}), pairs(from_one));
  }
}

TEST(QueryRulesTest, MutualParentsGiveFourPairsAndStop) {
  const Value d = query_test::make_db("{}", "[[1 :parent 2] [2 :parent 1]]");
  const Value rules = read(R"([[(anc ?a ?b) [?a :parent ?b]]
                               [(anc ?a ?b) [?a :parent ?c] (anc ?c ?b)]])");
  EXPECT_EQ(q(read("[:find ?a ?b :in $ % :where (anc ?a ?b)]"), {d, rules}), read("#{[1 2] [2 1] [1 1] [2 2]}"));
}

TEST(QueryRulesTest, BranchesAndCalls) {
  const Value d = query_test::make_db("{}", R"([[1 :name "a"] [1 :flag false] [2 :name "b"] [2 :flag true]
                                               [3 :next 1] [1 :next 2]])");
  // A branch that calls its own rule with its own parameters adds nothing.
  EXPECT_EQ(
      q(read("[:find ?e :in $ % :where (named ?e)]"), {d, read("[[(named ?e) [?e :name _]] [(named ?e) (named ?e)]]")}),
      read("#{[1] [2]}"));
  // Two calls of one rule do not join through the rule's local variable ?n.
  EXPECT_EQ(q(read("[:find ?a ?b :in $ % :where (named2 ?a) (named2 ?b)]"), {d, read("[[(named2 ?e) [?e :name ?n]]]")}),
            read("#{[1 1] [1 2] [2 1] [2 2]}"));
  // A constant argument, false included, replaces its parameter everywhere.
  const Value flag_rules = read("[[(flagged ?e ?f) [?e :flag ?f] [(= ?f ?f)]]]");
  EXPECT_EQ(q(read("[:find ?e :in $ % :where (flagged ?e false)]"), {d, flag_rules}), read("#{[1]}"));
  // A nil argument replaces nothing: its parameter is a fresh variable.
  EXPECT_EQ(q(read("[:find ?e :in $ % :where (flagged ?e nil)]"), {d, flag_rules}), read("#{[1] [2]}"));
  // A rule with a source prefix reads that source.
  const Value other = query_test::make_db("{}", "[[7 :name \"x\"]]");
  EXPECT_EQ(q(read("[:find ?e :in $ $o % :where ($o named2 ?e)]"), {d, other, read("[[(named2 ?e) [?e :name _]]]")}),
            read("#{[7]}"));
  // ... also when the prefixed call stands inside a branch.
  EXPECT_EQ(q(read("[:find ?e :in $ $o % :where (outer ?e)]"),
              {d, other, read("[[(outer ?e) ($o named3 ?e)] [(named3 ?e) [?e :name _]]]")}),
            read("#{[7]}"));
  // A head with required variables binds them like flat parameters.
  EXPECT_EQ(
      q(read("[:find ?a ?b :in $ % :where [?a :next _] (link ?a ?b)]"), {d, read("[[(link [?x] ?y) [?x :next ?y]]]")}),
      read("#{[3 1] [1 2]}"));
  // A rule call inside not and or.
  EXPECT_EQ(q(read("[:find ?e :in $ % :where [?e :name _] (not (reach ?e 2))]"), {d, read(kReach)}), read("#{[2]}"));
  EXPECT_EQ(q(read("[:find ?e :in $ % :where [?e :next _] (or (reach ?e 1) [?e :flag true])]"), {d, read(kReach)}),
            read("#{[3]}"));
}

TEST(QueryRulesTest, AVariableTwiceInACallGetsAColumnPerOccurrence) {
  const Value d = query_test::make_db("{}", "[[1 :next 1] [1 :next 2] [2 :next 1]]");
  Context ctx;
  ctx.sources = Value::map({{"$"_sym, d}});
  ctx.rules = parse_rules(read("[[(edge ?a ?b) [?a :next ?b]]]"));
  Relation rel;
  {
    async::Binding<Value> source(implicit_source, d);
    rel = solve_rule(ctx, read("(edge ?x ?x)"));
  }
  EXPECT_EQ(rel.attrs_value(), read("{?x 1}"));
  // The pattern [?x :next ?x] requires no equality: ?x takes the value's
  // column, and the path's tuples are distinct.
  EXPECT_EQ(rel.tuples_value(), read("[[1 1] [2 2]]"));
}

TEST(QueryRulesTest, UnknownRules) {
  const Value d = query_test::make_db("{}", "[[1 :name \"a\"]]");
  EXPECT_STORE_ERROR(q(read("[:find ?e :in $ % :where [?e :name _] (nope ?e)]"), {d, read(kReach)}),
                     "Unknown rule 'nope in (nope ?e)", "{:error :query/where :form (nope ?e)}");
  // Inside a branch too.
  EXPECT_STORE_ERROR(q(read("[:find ?e :in $ % :where (r ?e)]"), {d, read("[[(r ?e) [?e :name _] (nope ?e)]]")}),
                     "Unknown rule 'nope in (nope ?e)", "{:error :query/where :form (nope ?e)}");
  // Once a relation is empty, nothing later is looked at.
  EXPECT_EQ(q(read("[:find ?e :in $ % :where [?e :name \"zz\"] (nope ?e)]"), {d, read(kReach)}), read("#{}"));
}

TEST(QueryRulesTest, RulesInputAsFormsOrText) {
  const char* text = R"([[(a ?x) [?x :p 1]] [(b ?x) [?x :p 2]] [(a ?x) [?x :p 3]]])";
  const Value table = parse_rules(Value(text));
  EXPECT_EQ(table, parse_rules(read(text)));
  EXPECT_EQ(table.get("a"_sym), read("[[(a ?x) [?x :p 1]] [(a ?x) [?x :p 3]]]"));
  EXPECT_EQ(table.get("b"_sym), read("[[(b ?x) [?x :p 2]]]"));
  EXPECT_EQ(parse_rules(Value(7)), Value::map());
  auto bad = store_test::catch_error([] { parse_rules(read("[[(a ?x)]]")); });
  ASSERT_TRUE(bad);
  EXPECT_EQ(bad->data.get("error"_kw), "parser/rule"_kw);
}

TEST(QueryRulesTest, ExpansionGuardsAndSplits) {
  Context ctx;
  ctx.rules = parse_rules(read("[[(r ?a ?b) [?a :x ?z] (r ?z ?b)] [(r ?a ?b) [(pred {?z #{?b}})]]]"));
  std::vector<std::vector<Value>> one = expand_rule(read("(r ?p 5)"), ctx);
  std::vector<std::vector<Value>> two = expand_rule(read("(r ?p nil)"), ctx);
  ASSERT_EQ(one.size(), 2u);
  const std::string n1 = std::string(one[0][0].nth(2).name()).substr(std::string("?z__auto__").size());
  const std::string n2 = std::string(two[0][0].nth(2).name()).substr(std::string("?z__auto__").size());
  EXPECT_EQ(std::stoll(n2), std::stoll(n1) + 1);
  const Value z1 = Value::symbol("?z__auto__" + n1), z2 = Value::symbol("?z__auto__" + n2);
  EXPECT_EQ(one[0][0], Value::vector({"?p"_sym, "x"_kw, z1}));
  EXPECT_EQ(one[0][1], Value::list({"r"_sym, z1, Value(5)}));
  EXPECT_EQ(one[1][0], Value::vector({Value::list({"pred"_sym, Value::map({{z1, Value::set({Value(5)})}})})}));
  EXPECT_EQ(two[0][1], Value::list({"r"_sym, z2, Value::symbol("?b__auto__" + n2)}));

  auto [c, p] = remove_pairs(read("[?a 1 ?c ?d]").items(), read("[?a 2 ?x]").items());
  EXPECT_EQ(Value::vector(c), read("[1 ?c]"));
  EXPECT_EQ(Value::vector(p), read("[2 ?x]"));

  const Value used = read("{r [[?a ?b] [?c ?b]] s [[?a]]}");
  EXPECT_EQ(Value::vector(rule_gen_guards(read("(r ?d ?b)"), used)), read("[[(-differ? ?d ?a)] [(-differ? ?d ?c)]]"));
  EXPECT_EQ(Value::vector(rule_gen_guards(read("(r ?c ?b)"), used)), read("[[(-differ? ?c ?a)] [(-differ?)]]"));
  EXPECT_TRUE(rule_gen_guards(read("(t ?c)"), used).empty());

  auto [active, pending] =
      split_guards(read("[[?d :x ?a] [(f ?c)]]").items(),
                   read("[[(-differ? ?d ?a)] [(-differ? ?d ?e)] [(-differ? ?d 1)] [(-differ?)]]").items());
  EXPECT_EQ(Value::vector(active), read("[[(-differ? ?d ?a)] [(-differ?)]]"));
  EXPECT_EQ(Value::vector(pending), read("[[(-differ? ?d ?e)] [(-differ? ?d 1)]]"));
}

// --- the expansion depth cap -------------------------------------------------

TEST(QueryRulesTest, ExpansionPastTheDepthCapRaisesNamingTheRule) {
  std::set<Edge> chain;
  for (std::int64_t i = 1; i < 40; ++i) chain.emplace(i, i + 1);
  const Value d = graph_db(chain);
  // A recursive call before the clause that binds its arguments leaves its
  // guards pending: expanded from a bound argument, nothing but the cap ends
  // the expansion, even on a chain. (Under a lower cap: such a path costs
  // time cubic in its depth.)
  const Value left = read(R"([[(reach ?a ?b) [?a :next ?b]]
                              [(reach ?a ?b) (reach ?a ?c) [?c :next ?b]]])");
  auto caught = store_test::catch_error([&] {
    async::Binding<std::int64_t> cap(max_rule_depth, 250);
    q(read("[:find ?y :in $ % :where (reach 1 ?y)]"), {d, left});
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message.rfind("Rule expansion deeper than 250 levels: 'reach in (reach 1 ?c__auto__", 0), 0u)
      << caught->message;
  // Without bound arguments the rules are solved in rounds, where the order
  // of a branch's clauses cannot keep a path from ending.
  EXPECT_EQ(q(read("[:find ?x ?y :in $ % :where (reach ?x ?y)]"), {d, left}), pairs(closure(chain)));
  EXPECT_EQ(caught->data.get("rule"_kw), "reach"_sym);
  EXPECT_EQ(caught->data.get("error"_kw), "query/where"_kw);

  // The cap is a scoped setting; a path as long as the chain needs 40 levels.
  {
    async::Binding<std::int64_t> cap(max_rule_depth, 39);
    EXPECT_THROW(reach_all(d), Error);
  }
  {
    async::Binding<std::int64_t> cap(max_rule_depth, 40);
    EXPECT_EQ(reach_all(d), pairs(closure(chain)));
  }

  // Values that never repeat keep every guard true: only the cap ends this.
  auto counting = store_test::catch_error(
      [&] { q(read("[:find ?x :in % :where [(ground 0) ?x] (up ?x)]"), {read("[[(up ?n) [(inc ?n) ?m] (up ?m)]]")}); });
  ASSERT_TRUE(counting);
  EXPECT_EQ(counting->message.rfind("Rule expansion deeper than 1000 levels: 'up in (up ?m__auto__", 0), 0u)
      << counting->message;

  // A recursive call inside an or starts a nested solve without earlier
  // calls, so guards never cut it on a cycle; the nested solves count on,
  // and their nesting on the native stack has a limit of its own (each or and
  // each rule call inside it is one nested solve).
  std::set<Edge> cycle = {{1, 2}, {2, 3}, {3, 1}};
  const Value nested = read(R"([[(reach ?a ?b) [?a :next ?b]]
                                [(reach ?a ?b) [?a :next ?c] (or (reach ?c ?b) [?c :never ?b])]])");
  auto deep = store_test::catch_error([&] {
    q(read("[:find ?x ?y :in $ % :where (reach ?x ?y)]"), {graph_db(cycle), nested});
  });
  ASSERT_TRUE(deep);
  EXPECT_EQ(deep->message.rfind("Rule calls nested deeper than 64 levels: 'reach in (reach ", 0), 0u) << deep->message;
  {
    async::Binding<std::int64_t> cap(max_rule_depth, 20);
    auto capped = store_test::catch_error([&] {
      q(read("[:find ?x ?y :in $ % :where (reach ?x ?y)]"), {graph_db(cycle), nested});
    });
    ASSERT_TRUE(capped);
    EXPECT_EQ(capped->message.rfind("Rule expansion deeper than 20 levels: 'reach in ", 0), 0u) << capped->message;
  }
  // On a chain the nested solves end at its end.
  std::set<Edge> short_chain;
  for (std::int64_t i = 1; i < 20; ++i) short_chain.emplace(i, i + 1);
  EXPECT_EQ(q(read("[:find ?x ?y :in $ % :where (reach ?x ?y)]"), {graph_db(short_chain), nested}),
            pairs(closure(short_chain)));
}

// A pattern joined again at every level of a path pairs each tuple with
// every equal one; the path's relations stay sets, so the cost of a level is
// bounded by the database, not by the levels before it.
TEST(QueryRulesTest, APatternRepeatedAtEveryLevelKeepsThePathsRelationsSmall) {
  // Each node has five datoms, so each level would multiply the pairings by five.
  std::vector<db::Datom> ds;
  for (std::int64_t i = 1; i <= 30; ++i) {
    if (i < 30) ds.push_back(db::Datom{db::EntityId(i), "next"_kw, Value(i + 1), db::kTxFloor + 1});
    for (std::int64_t k = 0; k < 4; ++k) ds.push_back(db::Datom{db::EntityId(i), "tag"_kw, Value(k), db::kTxFloor + 1});
  }
  const Value d = query_test::make_db(
      "{:next {:db/cardinality :db.cardinality/many} :tag {:db/cardinality :db.cardinality/many}}", ds);
  const Value rules = read(R"([[(reach ?a ?b) [?a :next ?b]]
                               [(reach ?a ?b) [?a] [?a :next ?c] (reach ?c ?b)]])");
  std::set<Edge> chain;
  for (std::int64_t i = 1; i < 30; ++i) chain.emplace(i, i + 1);
  EXPECT_EQ(q(read("[:find ?x ?y :in $ % :where (reach ?x ?y)]"), {d, rules}), pairs(closure(chain)));

  // Without a branch that ends it, only the cap ends the path, and it is reached at once.
  auto caught = store_test::catch_error([&] {
    async::Binding<std::int64_t> cap(max_rule_depth, 100);
    q(read("[:find ?a ?b :in $ % :where (anc ?a ?b)]"), {d, read("[[(anc ?a ?b) [?b] (anc ?c ?b)]]")});
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message.rfind("Rule expansion deeper than 100 levels: 'anc in (anc ?c__auto__", 0), 0u)
      << caught->message;
}

// Regression: the depth error printed the expanded call whole, and after 100 levels of expansion
// that call's shared structure printed to gigabytes. The text quotes a bounded prefix; the data
// keeps the call.
TEST(QueryRulesTest, TheDepthErrorQuotesABoundedPrefixOfTheCall) {
  const Value input = read(
      "{:q [:find ?a ?b :in $ % :where (anc ?a ?b)] :args [[[(anc ?a ?b) [?b :parent ?a]] [(anc ?a ?b) [?c :parent ?a] "
      "(anc ?{:q [:find ?a ?b :in $ % :where (anc ?a ?b)] :args [[[(anc ?a ?b) [?b :parent ?a]] [(anc ?a ?b) [?c "
      ":parent ?a] (anc ?c ?b)]]]}c ?b)]]]}");
  const Value d = query_test::make_db("{:parent {:db/valueType :db.type/ref}}", "[[2 :parent 1] [3 :parent 2]]");
  auto caught = store_test::catch_error([&] {
    async::Binding<std::int64_t> cap(max_rule_depth, 100);
    q(input.get("q"_kw), {d, input.get("args"_kw).nth(0)});
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message.rfind("Rule expansion deeper than 100 levels: 'anc in (anc ", 0), 0u)
      << caught->message.substr(0, 200);
  EXPECT_LE(caught->message.size(), 100 + 2 * edn::kQuoteMaxBytes) << caught->message.substr(0, 200);
  EXPECT_TRUE(caught->message.ends_with("…")) << caught->message.substr(0, 200);
  const Value form = caught->data.get("form"_kw);
  ASSERT_TRUE(form.is_list());
  EXPECT_EQ(form.nth(0), "anc"_sym);
}

Value ten_entities_of_eight_attributes() {
  std::vector<db::Datom> ds;
  for (std::int64_t i = 1; i <= 10; ++i)
    for (int k = 0; k < 8; ++k)
      ds.push_back(db::Datom{db::EntityId(i), Value::keyword("a" + std::to_string(k)), Value(k), db::kTxFloor + 1});
  return query_test::make_db("{}", ds);
}

TEST(QueryRulesTest, RelationsThatMultiplyEveryLevelEndAtTheWorkBudget) {
  const Value d = ten_entities_of_eight_attributes();
  // Every level joins a pattern of fresh variables to nothing; the guards only keep each level's
  // attribute apart from the earlier ones', so a path's relation multiplies by 80, 70, 60, ...
  // and all of its tuples stay distinct, long before the depth cap.
  const Value rules = read("[[(anc ?a ?b) [?nt ?a] (anc ?c b?)]]");
  const Value query = read("[:find ?a ?b :in $ % :where (anc ?a ?b)]");
  auto caught = store_test::catch_error([&] {
    async::Binding<std::int64_t> work(max_rule_work, 1'000'000);
    q(query, {d, rules});
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message.rfind("Rule solving past 1000000 units of work: 'anc in (anc ?a ?b)", 0), 0u)
      << caught->message;
  EXPECT_EQ(caught->data.get("rule"_kw), "anc"_sym);
  // The budget ends with the solve: the next query has a whole one.
  EXPECT_GT(RuleWorkBudget::left(), 1'000'000'000);
  const Value reach = read("[[(reach ?a ?b) [?a :a3 ?b]]]");
  EXPECT_EQ(q(read("[:find (count ?a) . :in $ % :where (reach ?a ?b)]"), {d, reach}), Value(10));
}

TEST(QueryRulesTest, AWorkBudgetInScopeBoundsTheRowsOfRelationsThatShareNoVariable) {
  // Three patterns that share no variable collect 80^3 rows, no rule involved.
  const Value d = ten_entities_of_eight_attributes();
  const Value query = read("[:find ?a ?b ?c :where [?a ?x] [?b ?y] [?c ?z]]");
  auto caught = store_test::catch_error([&] {
    const RuleWorkBudget budget(100'000, "q"_sym, query);
    q(query, {d});
  });
  ASSERT_TRUE(caught);
  EXPECT_EQ(caught->message.rfind("Rule solving past 100000 units of work: 'q in ", 0), 0u) << caught->message;
  // Two such patterns collect 80^2 rows within the budget: every pair of entities.
  const RuleWorkBudget budget(100'000, "q"_sym, query);
  EXPECT_EQ(q(read("[:find ?a ?b :where [?a ?x] [?b ?y]]"), {d}).count(), 100u);
}

}  // namespace query_rules_test
}  // namespace zorva::store::query
