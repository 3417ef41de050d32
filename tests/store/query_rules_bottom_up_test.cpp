/*
 * Tests the solver that answers recursive rule calls in rounds instead of by expanding them. On
 * random graphs, full queries solved in rounds are compared with the same question answered by
 * expansion; solved_in_rounds calls the solver directly to make sure it accepts each program, and
 * in a second test that it declines the forms it does not cover. The last test checks that rounds
 * obey the same depth cap as expansion.
 */
#include "store/query_rules_bottom_up.h"

#include <gtest/gtest.h>

#include <string>

#include "query_fixture.h"
#include "store/query.h"
#include "store/query_rules.h"
#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::query {
namespace query_rules_bottom_up_test {

using store_test::read;

// Tells whether the solver took the call, not what it found: an empty optional means it declined.
// The context is filled by hand with what a query would supply, and the database is bound as the
// implicit source until the function returns.
bool solved_in_rounds(const Value& d, const char* rules, const char* call) {
  Context ctx;
  ctx.sources = Value::map({{"$"_sym, d}});
  ctx.rules = parse_rules(read(rules));
  async::Binding<Value> source(implicit_source, d);
  return solve_rule_bottom_up(ctx, read(call), 0).has_value();
}

// A graph of :next edges over a few nodes, some of them :blocked, some
// edges mirrored as :back.
Value random_graph(std::mt19937& rng) {
  // Draws 2 to 6 nodes and 0 to 9 edges, with both ends picked freely, so self-loops, cycles,
  // repeated edges and a graph with no edges can all occur. The facts are joined as EDN text for
  // the make_db overload that reads it.
  std::string facts = "[";
  const int nodes = 2 + static_cast<int>(rng() % 5);
  const int edges = static_cast<int>(rng() % 10);
  for (int i = 0; i < edges; ++i) {
    const int a = 1 + static_cast<int>(rng() % nodes), b = 1 + static_cast<int>(rng() % nodes);
    facts += "[" + std::to_string(a) + " :next " + std::to_string(b) + "]";
    if (rng() % 3 == 0) facts += "[" + std::to_string(b) + " :back " + std::to_string(a) + "]";
  }
  for (int n = 1; n <= nodes; ++n)
    if (rng() % 4 == 0) facts += "[" + std::to_string(n) + " :blocked true]";
  // Half of the graphs have no root, which leaves the one-column rule without a starting fact, so
  // its result must then be empty.
  if (rng() % 2 == 0) facts += "[1 :root true]";
  return query_test::make_db(
      "{:next {:db/cardinality :db.cardinality/many} :back {:db/cardinality :db.cardinality/many}}", facts + "]");
}

// Pairs joined by a path of one or more edges. The recursive call comes after the pattern that
// binds ?c, so expansion from a bound first argument ends even on a cycle, which lets this rule
// model the left-recursive and doubly recursive programs too.
const char* const kClosure = "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) [?a :next ?c] (r ?c ?b)]]";

// Each program solved in rounds from an unbound call gives what expansion
// from a bound first argument gives: [?x :next _] before the call binds ?x,
// after it only filters. Where expansion does not end (a recursive call
// before the clauses binding its arguments; calls of two rules in turn
// around a cycle), a rule of the same meaning expanded is the model.
TEST(QueryRulesBottomUpTest, RoundsGiveWhatExpansionGivesOnRandomGraphs) {
  struct Case {
    const char* what;
    const char* rules;
    const char* call;
    const char* find;
    const char* expanded_rules = nullptr;  // when not the same
  };
  // The model for even lengths takes two edges at a time, so it needs no second rule: on
  // 1->2->3->4->5 its first branch gives [1 3], and its second gives [1 5] by going through 3.
  const Case cases[] = {
      {"closure", kClosure, "(r ?x ?y)", "?x ?y"},
      {"left recursion", "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) (r ?a ?c) [?c :next ?b]]]", "(r ?x ?y)", "?x ?y",
       kClosure},
      {"two recursive calls", "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) (r ?a ?c) (r ?c ?b)]]", "(r ?x ?y)", "?x ?y",
       kClosure},
      {"mutual recursion: odd and even path lengths",
       R"([[(odd ?a ?b) [?a :next ?b]] [(odd ?a ?b) [?a :next ?c] (even ?c ?b)]
           [(even ?a ?b) [?a :next ?c] (odd ?c ?b)]])",
       "(even ?x ?y)", "?x ?y",
       R"([[(even ?a ?b) [?a :next ?c] [?c :next ?b]]
           [(even ?a ?b) [?a :next ?c] [?c :next ?d] (even ?d ?b)]])"},
      {"not, a predicate and a lower rule",
       R"([[(edge ?a ?b) [?a :next ?b] (not [?b :blocked true])]
           [(r ?a ?b) [?a :next ?b] (edge ?a ?b)] [(r ?a ?b) [?a :next ?c] (edge ?a ?c) (r ?c ?b) [(!= ?a ?b)]]])",
       "(r ?x ?y)", "?x ?y"},
      {"or in a branch",
       "[[(r ?a ?b) [?a :next ?b] (or [?b :blocked true] [?b :back _])] [(r ?a ?b) [?a :next ?c] (r ?c ?b)]]",
       "(r ?x ?y)", "?x ?y"},
      {"one column", "[[(on ?a) [?a :root true]] [(on ?a) [?b :next ?a] (on ?b)] [(on ?a) [?a :next ?b] (on ?b)]]",
       "(on ?x)", "?x"},
      {"a variable bound before the call and a constant in a pattern",
       "[[(r ?a ?b) [?a :next ?b] [?a :next _]] [(r ?a ?b) [?a :next ?c] [?c :next ?d] (r ?c ?b) [(some? ?d)]]]",
       "(r ?x ?y)", "?x ?y"},
  };
  ZORVA_SEEDED_RNG(rng);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Value probe = query_test::make_db("{}", "[[1 :next 2]]");
    // If the solver declined the program, both queries below would be expanded and their agreement
    // would say nothing about rounds.
    EXPECT_TRUE(solved_in_rounds(probe, c.rules, c.call));
    for (int round = 0; round < 25; ++round) {
      const Value d = random_graph(rng);
      const std::string find = std::string("[:find ") + c.find + " :in $ % :where ";
      // The pattern after the call also matters to the result: in the one-column program it drops
      // nodes that have no outgoing edge, so both queries must contain it to be comparable.
      const Value rounds = q(read(find + c.call + " [?x :next _]]"), {d, read(c.rules)});
      const Value expanded =
          q(read(find + "[?x :next _] " + c.call + "]"), {d, read(c.expanded_rules ? c.expanded_rules : c.rules)});
      // Stops at the first difference and prints the graph, so the failing facts can be tried on
      // their own.
      ASSERT_EQ(rounds, expanded) << to_edn(d);
    }
  }
}

// Only the refusal is checked here, not the answers. The cases built on kClosure are declined
// because of their call, since the same rule called as (r ?x ?y) is accepted above. In the other
// two-branch rules the first branch is the plain base case, so one unsuitable branch is enough to
// turn the whole call down.
TEST(QueryRulesBottomUpTest, CallsTheRoundsDoNotApplyTo) {
  const Value d = query_test::make_db("{}", "[[1 :next 2] [2 :next 3]]");
  const char* reach = kClosure;
  struct Case {
    const char* what;
    const char* rules;
    const char* call;
  };
  const Case cases[] = {
      {"a constant argument", reach, "(r 1 ?y)"},
      {"a variable twice", reach, "(r ?x ?x)"},
      {"a nil argument", reach, "(r ?x nil)"},
      {"no recursion", "[[(r ?a ?b) [?a :next ?b]]]", "(r ?x ?y)"},
      {"a recursive call inside an or",
       "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) [?a :next ?c] (or (r ?c ?b) [?c :never ?b])]]", "(r ?x ?y)"},
      {"a recursive call inside a not", "[[(r ?a) [?a :next _]] [(r ?a) [?a :next ?b] (not (r ?b))]]", "(r ?x)"},
      {"a recursive call with a source", "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) [?a :next ?c] ($ r ?c ?b)]]",
       "(r ?x ?y)"},
      {"a recursive call with a constant", "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) [?a :next ?c] (r 3 ?b)]]",
       "(r ?x ?y)"},
      {"a recursive call of another arity", "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) [?a :next ?b] (r ?b)]]",
       "(r ?x ?y)"},
      {"a parameter no pattern binds", "[[(r ?a ?b) [?b] (r ?c ?b)]]", "(r ?x ?y)"},
      {"a parameter only a function binds",
       "[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) [?a :next ?c] (r ?c ?d) [(identity ?d) ?b]]]", "(r ?x ?y)"},
  };
  for (const Case& c : cases) EXPECT_FALSE(solved_in_rounds(d, c.rules, c.call)) << c.what;
}

// Rounds count as expansion levels: a chain of n nodes needs n, as it does
// expanded.
TEST(QueryRulesBottomUpTest, RoundsPastTheDepthCapRaise) {
  // Five nodes in a row give 4 + 3 + 2 + 1 = 10 pairs. The longest path has 4 edges, and the solve
  // needs one level more than that: a cap of 5 passes and a cap of 4 raises.
  const Value d = query_test::make_db("{:next {:db/cardinality :db.cardinality/many}}",
                                      "[[1 :next 2] [2 :next 3] [3 :next 4] [4 :next 5]]");
  const Value rules = read("[[(r ?a ?b) [?a :next ?b]] [(r ?a ?b) [?a :next ?c] (r ?c ?b)]]");
  const Value query = read("[:find ?x ?y :in $ % :where (r ?x ?y)]");
  {
    // The block ends this binding before the lower cap is set.
    async::Binding<std::int64_t> cap(max_rule_depth, 5);
    EXPECT_EQ(q(query, {d, rules}).count(), 10u);
  }
  async::Binding<std::int64_t> cap(max_rule_depth, 4);
  // The error names the call as the query wrote it, without the generated variable names that
  // appear when an expanded call hits the cap.
  EXPECT_STORE_ERROR(q(query, {d, rules}), "Rule expansion deeper than 4 levels: 'r in (r ?x ?y)",
                     "{:error :query/where :form (r ?x ?y) :rule r}");
}

}  // namespace query_rules_bottom_up_test
}  // namespace zorva::store::query
