/*
 * Checks the relation algebra behind queries against hand-written examples and, for joining,
 * subtracting and removing duplicates, against slow reference computations on random input.
 * Relations are built from EDN text or drawn at random, run through an operation, and mostly
 * flattened by row_maps into a vector of variable-to-value maps. Comparing those vectors fixes the
 * order of tuples but leaves the column layout free, so layout is checked separately through
 * attrs_value, tuples_value or width.
 */
#include "store/relation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "query_fixture.h"
#include "store/query_binding.h"
#include "store/query_context.h"
#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::query {
namespace relation_test {

using store_test::read;

// A relation over vars (symbols) holding rows given as EDN vectors.
Relation rel(std::string_view vars_edn, std::string_view rows_edn) {
  Value var_list = read(vars_edn);
  std::vector<Value> vars(var_list.items().begin(), var_list.items().end());
  Value rows = read(rows_edn);
  // The width comes from the variables, not from the rows, so each row has to hold one item per
  // variable, and empty rows still give a relation with all its columns.
  TuplesBuilder t(vars.size());
  for (const Value& r : rows.items()) t.add_row(r.items());
  return make_relation(vars, std::move(t).build());
}

// Each tuple as a map from variable to value, in tuple order.
Value row_maps(const Relation& r) {
  VectorBuilder out;
  for (std::size_t row = 0; row < r.size(); ++row) {
    MapBuilder m;
    for (const Relation::Attr& a : r.attrs()) m.assoc(a.var, r.at(row, a.col));
    out.conj(std::move(m).build());
  }
  return std::move(out).build();
}

// A random relation over a random subset of ?a ?b ?c ?d, its columns in a
// random order among unnamed ones, values drawn from a small pool that
// holds 1 and 1.0 (equal values of two kinds).
Relation random_rel(std::mt19937& rng) {
  static const Value pool[] = {Value(1), Value(1.0), Value(2), Value("x"), "k"_kw, Value()};
  std::vector<Value> vars;
  for (const char* v : {"?a", "?b", "?c", "?d"})
    if (rng() % 2) vars.push_back(Value::symbol(v));
  // Up to two columns stay unnamed. The width can even be 0, and the fill loop below then writes
  // nothing.
  const std::size_t width = vars.size() + rng() % 3;
  std::vector<std::size_t> cols(width);
  for (std::size_t i = 0; i < width; ++i) cols[i] = i;
  // A permutation gives each variable a column of its own. With variables ?a ?c, width 4 and cols
  // shuffled to 2 0 3 1, ?a sits in column 2, ?c in column 0, and columns 3 and 1 stay unnamed.
  std::shuffle(cols.begin(), cols.end(), rng);
  std::vector<Relation::Attr> attrs;
  for (std::size_t i = 0; i < vars.size(); ++i) attrs.push_back({vars[i], cols[i]});
  TuplesBuilder t(width);
  const std::size_t n = rng() % 12;
  for (std::size_t i = 0; i < n; ++i) {
    Value* row = t.add_row();
    // The 6 has to match the number of entries in pool: a larger divisor could read past its end.
    for (std::size_t c = 0; c < width; ++c) row[c] = pool[rng() % 6];
  }
  return Relation(attrs, std::move(t).build());
}

// The join's row order, by nested loops: rel2's tuples in order, for each the
// matching tuples of rel1 latest first (as a hash bucket lists them, newest
// on top), so query results keep the order of rows; a common variable takes
// rel1's value.
Value brute_join(const Relation& r1, const Relation& r2) {
  std::vector<Value> common;
  for (const auto& a : r1.attrs())
    if (r2.has(a.var)) common.push_back(a.var);
  VectorBuilder out;
  for (std::size_t j = 0; j < r2.size(); ++j)
    for (std::size_t i = r1.size(); i-- > 0;) {
      // Stays true when the relations share no variable, which makes the result the full product.
      bool match = true;
      for (const Value& v : common) match = match && r1.at(i, *r1.col(v)) == r2.at(j, *r2.col(v));
      if (!match) continue;
      MapBuilder m;
      for (const auto& a : r2.attrs()) m.assoc(a.var, r2.at(j, a.col));
      // Has to come after rel2's values, so that for a shared variable this assoc replaces the one
      // above.
      for (const auto& a : r1.attrs()) m.assoc(a.var, r1.at(i, a.col));
      out.conj(std::move(m).build());
    }
  return std::move(out).build();
}

TEST(RelationTest, HashJoinMatchesNestedLoopsOnRandomRelations) {
  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 2000; ++round) {
    Relation r1 = random_rel(rng), r2 = random_rel(rng);
    Relation j = hash_join(r1, r2);
    ASSERT_EQ(row_maps(j), brute_join(r1, r2)) << "round " << round;
    // Every variable of either side, rel1's first.
    std::size_t k = 0;
    for (const auto& a : r1.attrs()) ASSERT_EQ(j.attrs()[k++].var, a.var);
    std::size_t union_count = r1.attrs().size();
    // Counts a shared variable once: ?a ?b joined with ?b ?c gives 2 + 1 = 3.
    for (const auto& a : r2.attrs()) union_count += r1.has(a.var) ? 0 : 1;
    ASSERT_EQ(j.attrs().size(), union_count);
  }
}

TEST(RelationTest, SubtractKeepsTuplesWithoutPartner) {
  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 1000; ++round) {
    Relation a = random_rel(rng), b = random_rel(rng);
    std::vector<Value> common = intersect_keys(a, b);
    VectorBuilder expected;
    for (std::size_t i = 0; i < a.size(); ++i) {
      bool partner = false;
      for (std::size_t j = 0; j < b.size() && !partner; ++j) {
        // Without a common variable every tuple of b is a partner, so a single tuple in b empties
        // the result and an empty b leaves a whole; the two fixed cases at the end show both.
        bool match = true;
        for (const Value& v : common) match = match && a.at(i, *a.col(v)) == b.at(j, *b.col(v));
        partner = match;
      }
      if (!partner) expected.conj(row_maps(a).nth(static_cast<std::int64_t>(i)));
    }
    ASSERT_EQ(row_maps(subtract_rel(a, b)), std::move(expected).build()) << "round " << round;
  }
  EXPECT_EQ(subtract_rel(rel("[?a]", "[[1] [2]]"), rel("[?b]", "[]")).size(), 2u);
  EXPECT_EQ(subtract_rel(rel("[?a]", "[[1] [2]]"), rel("[?b]", "[[5]]")).size(), 0u);
}

TEST(RelationTest, DistinctKeepsTheFirstOfTuplesEqualInEveryVariable) {
  EXPECT_EQ(row_maps(distinct_rel(rel("[?a ?b]", "[[1 2] [3 4] [1 2] [1 5] [3 4]]"))),
            read("[{?a 1 ?b 2} {?a 3 ?b 4} {?a 1 ?b 5}]"));
  // Unnamed columns are dropped and do not tell tuples apart.
  TuplesBuilder t(3);
  // The rows are 7 1 1, 8 0 1 and 9 1 1. Only columns 2 and 1 are named, so the third row reads ?a
  // 1 ?b 1 like the first and goes, although 7 and 9 differ in column 0.
  for (std::int64_t x : {7, 8, 9}) t.add_row(std::vector<Value>{Value(x), Value(x % 2), Value(1)});
  const Relation hidden({{Value::symbol("?a"), 2}, {Value::symbol("?b"), 1}}, std::move(t).build());
  const Relation d = distinct_rel(hidden);
  EXPECT_EQ(d.width(), 2u);
  EXPECT_EQ(row_maps(d), read("[{?a 1 ?b 1} {?a 1 ?b 0}]"));
  // A relation that already is so is given back sharing its tuples.
  const Relation plain = rel("[?a]", "[[1] [2]]");
  EXPECT_EQ(distinct_rel(plain).tuples(), plain.tuples());

  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 1000; ++round) {
    const Relation r = random_rel(rng);
    VectorBuilder expected;
    std::vector<Value> seen;
    for (const Value& m : row_maps(r).items())
      if (std::find(seen.begin(), seen.end(), m) == seen.end()) {
        seen.push_back(m);
        expected.conj(m);
      }
    const Relation got = distinct_rel(r);
    ASSERT_EQ(row_maps(got), std::move(expected).build()) << "round " << round;
    // Dropping unnamed columns must not cost a variable, which the row maps cannot show when r has
    // no tuples.
    ASSERT_EQ(got.attrs().size(), r.attrs().size());
  }
}

TEST(RelationTest, JoinExamples) {
  Relation r1 = rel("[?a ?b]", "[[1 2] [1 3]]");
  Relation r2 = rel("[?b ?c]", "[[2 10] [3 20] [2 30]]");
  // The second relation drives the order: 2 10 meets 1 2, then 3 20 meets 1 3, then 2 30 meets 1 2
  // again, so ?b 2 appears first and last.
  EXPECT_EQ(row_maps(hash_join(r1, r2)), read("[{?a 1 ?b 2 ?c 10} {?a 1 ?b 3 ?c 20} {?a 1 ?b 2 ?c 30}]"));
  // Two hashed tuples under one key: the later first.
  EXPECT_EQ(row_maps(hash_join(rel("[?a ?b]", "[[1 2] [5 2]]"), rel("[?b]", "[[2]]"))),
            read("[{?a 5 ?b 2} {?a 1 ?b 2}]"));
  // No common variable: the product ordered by the probed side.
  EXPECT_EQ(row_maps(hash_join(rel("[?a]", "[[1] [2]]"), rel("[?b]", "[[3] [4]]"))),
            read("[{?a 2 ?b 3} {?a 1 ?b 3} {?a 2 ?b 4} {?a 1 ?b 4}]"));
  // An empty side still yields the full layout: columns 0 and 1 from r1, then ?z as column 2, with
  // ?b not repeated.
  Relation none = hash_join(r1, rel("[?b ?z]", "[]"));
  EXPECT_TRUE(none.empty());
  EXPECT_EQ(none.attrs_value(), read("{?a 0 ?b 1 ?z 2}"));
}

TEST(RelationTest, ProductAndUnit) {
  Relation unit = prod_rel();
  EXPECT_EQ(unit.size(), 1u);
  EXPECT_TRUE(unit.attrs().empty());
  Relation r = rel("[?a ?b]", "[[1 2] [3 4]]");
  EXPECT_EQ(row_maps(prod_rel(r, unit)), row_maps(r));
  // Here the first relation is the outer loop and both run forwards, unlike hash_join without a
  // common variable, which follows the second relation and lists the first one backwards.
  EXPECT_EQ(row_maps(prod_rel(rel("[?a]", "[[1] [2]]"), rel("[?b]", "[[3] [4]]"))),
            read("[{?a 1 ?b 3} {?a 1 ?b 4} {?a 2 ?b 3} {?a 2 ?b 4}]"));
  // A variable on both sides names the later column.
  EXPECT_EQ(prod_rel(rel("[?a]", "[[1]]"), rel("[?a]", "[[2]]")).attrs_value(), read("{?a 1}"));
}

TEST(RelationTest, SumLaysTheSecondOutInTheFirstsColumns) {
  Relation a = rel("[?a ?b]", "[[1 2]]");
  // The columns are in the opposite order to a's: the row 20 10 means ?b 20 ?a 10 and has to
  // become 10 20 in the sum.
  Relation b = rel("[?b ?a]", "[[20 10]]");
  Relation s = sum_rel(a, b);
  EXPECT_EQ(s.attrs_value(), read("{?a 0 ?b 1}"));
  EXPECT_EQ(s.tuples_value(), read("[[1 2] [10 20]]"));
  // An empty relation is passed over even if its variables differ; with tuples on both sides, the
  // same mismatch is an error.
  EXPECT_EQ(sum_rel(rel("[?x]", "[]"), a).tuples_value(), a.tuples_value());
  EXPECT_EQ(sum_rel(a, rel("[?x]", "[]")).attrs_value(), a.attrs_value());
  EXPECT_STORE_ERROR(sum_rel(a, rel("[?x]", "[[1]]")),
                     "Can’t sum relations with different attrs: {?a 0, ?b 1} and {?x 0}", "{:error :query/where}");
  // Folding many at once gives the same as pairwise.
  std::vector<Relation> parts{rel("[?a ?b]", "[]"), a, b, rel("[?a ?b]", "[[5 6]]"), rel("[?q]", "[]")};
  Relation pairwise = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) pairwise = sum_rel(pairwise, parts[i]);
  EXPECT_EQ(row_maps(sum_rels(parts)), row_maps(pairwise));
  EXPECT_EQ(sum_rels(parts).attrs_value(), pairwise.attrs_value());
}

TEST(RelationTest, CollapseJoinsOnlyRelationsSharingVariables) {
  std::vector<Relation> rels{rel("[?a]", "[[1] [2]]"), rel("[?x]", "[[9]]"), rel("[?b]", "[[3]]")};
  // The new relation shares ?a with the first and ?b with the third, so these become one, placed
  // after the untouched ?x. Its tuple 2 4 drops out because no ?b is 4.
  std::vector<Relation> out = collapse_rels(rels, rel("[?a ?b]", "[[1 3] [2 4]]"));
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(row_maps(out[0]), read("[{?x 9}]"));
  EXPECT_EQ(row_maps(out[1]), read("[{?a 1 ?b 3}]"));
}

TEST(RelationTest, ContextQuestions) {
  Context ctx;
  ctx.rels = {rel("[?a]", "[[1]]"), rel("[?b ?c]", "[[2 3] [4 5]]"), rel("[?d]", "[[6]]")};
  std::vector<Value> vars{Value::symbol("?c"), Value::symbol("?a")};
  // Relations are taken whole: asking for ?c brings ?b along, and ?d stays in rest.
  auto [rest, prod] = rel_prod_by_attrs(ctx, vars);
  ASSERT_EQ(rest.rels.size(), 1u);
  EXPECT_EQ(row_maps(rest.rels[0]), read("[{?d 6}]"));
  EXPECT_EQ(row_maps(prod), read("[{?a 1 ?b 2 ?c 3} {?a 1 ?b 4 ?c 5}]"));
  std::vector<Value> nobody{Value::symbol("?z")};
  auto [same, unit] = rel_prod_by_attrs(ctx, nobody);
  EXPECT_EQ(same.rels.size(), 3u);
  EXPECT_EQ(unit.size(), 1u);

  // ?b is bound to 2 and 4; the first tuple's value is the answer.
  EXPECT_EQ(context_resolve_val(ctx, Value::symbol("?b")), Value(2));
  EXPECT_EQ(context_resolve_val(ctx, Value::symbol("?z")), Value());
  EXPECT_EQ(bound_vars(ctx), read("#{?a ?b ?c ?d}"));

  EXPECT_EQ(short_circuit_empty_rel(ctx).rels.size(), 3u);
  // One empty relation leaves the whole context without solutions, so the three shrink to a single
  // empty relation that still names all four variables.
  ctx.rels[1] = rel("[?b ?c]", "[]");
  Context empty = short_circuit_empty_rel(ctx);
  ASSERT_EQ(empty.rels.size(), 1u);
  EXPECT_TRUE(empty.rels[0].empty());
  EXPECT_EQ(empty.rels[0].attrs_value(), read("{?a 0 ?b 1 ?c 2 ?d 3}"));
}

TEST(RelationTest, ResolversCompareLookupRefsAsEntityIds) {
  Value d = query_test::make_db("{:p/id {:db/unique :db.unique/identity}}", "[[1 :p/id \"a\"] [2 :p/id \"b\"]]");
  LookupAttrs lookup;
  lookup.db = d;
  lookup.resolvers.push_back({Value::symbol("?e"), Resolver{}});
  EXPECT_EQ(lookup.apply(lookup.resolvers[0].second, read("[:p/id \"b\"]")), Value(2));
  EXPECT_EQ(lookup.apply(lookup.resolvers[0].second, Value(7)), Value(7));
  EXPECT_EQ(lookup.apply(lookup.resolvers[0].second, "k"_kw), "k"_kw);
  Relation refs = rel("[?e]", "[[[:p/id \"a\"]] [[:p/id \"zz\"]] [2]]");
  Relation ids = rel("[?e ?n]", "[[1 :one] [2 :two]]");
  // The joined tuple keeps the lookup ref; one that names nothing drops.
  EXPECT_EQ(row_maps(hash_join(refs, ids, &lookup)), read("[{?e [:p/id \"a\"] ?n :one} {?e 2 ?n :two}]"));
  // Without the resolvers the refs are compared as plain vectors, so only the literal 2 finds a
  // partner.
  EXPECT_TRUE(hash_join(refs, ids).size() == 1u);
  EXPECT_STORE_ERROR(hash_join(rel("[?e]", "[[[1 2 3]]]"), ids, &lookup),
                     "Lookup ref should contain 2 elements: [1 2 3]", "{:error :lookup-ref/syntax :entity-id [1 2 3]}");
}

}  // namespace relation_test
}  // namespace zorva::store::query
