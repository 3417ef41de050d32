/*
 * Checks the aggregates mostly through one helper, which finds a function by its symbol, reads an
 * EDN vector and passes that vector's items as the arguments. So "[[5 1]]" is a call with one
 * collection, while "[2 [5 1]]" passes a number n and a collection. A fixed table pins results
 * together with their kinds, and a randomized test compares the n smallest and largest values with
 * a sorted copy. Tests that draw at random first seed the source shared by sample and rand, so
 * their order of calls matters.
 */
#include "store/aggregates.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <vector>

#include "core/fn.h"
#include "core/random.h"
#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::built_ins {
namespace aggregates_test {

using store_test::read;

// Calls the aggregate named `name` from the table with the EDN arguments.
Value agg(const char* name, std::string_view args_edn) {
  // The lookup gives null for an unknown name; throwing here makes a misspelt case fail with that
  // name instead of dereferencing null.
  const Value* f = find_aggregate(Value::symbol(name));
  if (f == nullptr) throw Error(std::string("no aggregate ") + name);
  Value args = read(args_edn);
  return call_fn(*f, args.items());
}

TEST(AggregatesTest, TableHoldsTheTwelve) {
  // Twelve entries plus twelve distinct names that all resolve leave no room for another entry, so
  // a new aggregate must be added to both.
  EXPECT_EQ(aggregates().count(), 12u);
  for (const char* name : {"count", "count-distinct", "distinct", "sum", "avg", "median", "variance", "stddev", "min",
                           "max", "rand", "sample"})
    EXPECT_NE(find_aggregate(Value::symbol(name)), nullptr) << name;
  EXPECT_EQ(find_aggregate("first"_sym), nullptr);
}

struct Case {
  const char* name;
  const char* args;  // EDN vector of the arguments
  const char* expected;
};

TEST(AggregatesTest, ResultsByTable) {
  // An odd count gives the median as the middle element itself, which is why strings work; an even
  // count averages the middle two, so 1 2 3 4 gives (2 + 3) / 2 = 2.5. Variance divides by the
  // count: the squared distances from 2.5 add up to 5, and 5 / 4 = 1.25. With n, both min and max
  // answer in ascending order, keep duplicates and return everything when n exceeds the size. For
  // n = 0 they differ: max still gives one value, min gives none.
  const Case cases[] = {
      {"count", "[[5 5 7]]", "3"},
      {"count-distinct", "[[5 5 7]]", "2"},
      {"count-distinct", "[[1 1.0 \"1\" nil nil]]", "3"},  // 1 equals 1.0
      {"distinct", "[[5 5 7]]", "#{5 7}"},
      {"sum", "[[1 2 3]]", "6"},
      {"sum", "[[1 2.5]]", "3.5"},
      {"avg", "[[1 2]]", "1.5"},
      {"avg", "[[2 2]]", "2.0"},
      {"median", "[[3 1 2]]", "2"},
      {"median", "[[4 1 3 2]]", "2.5"},
      {"median", "[[\"b\" \"a\" \"c\"]]", "\"b\""},
      {"median", "[[7]]", "7"},
      {"median", "[[2 2]]", "2.0"},
      {"median", "[[nil 3 1]]", "1"},  // nil sorts first
      {"variance", "[[1 2 3 4]]", "1.25"},
      {"variance", "[[5]]", "0.0"},
      {"stddev", "[[5]]", "0.0"},
      {"stddev", "[[2 4 4 4 5 5 7 9]]", "2.0"},
      {"min", "[[3 1.5 2]]", "1.5"},
      {"max", "[[1 1.5]]", "1.5"},  // numeric, unlike the query comparison >
      {"max", "[[\"b\" \"c\" \"a\"]]", "\"c\""},
      {"max", "[2 [5 1 4 3]]", "[4 5]"},
      {"min", "[2 [5 1 4 3]]", "[1 3]"},
      {"max", "[10 [5 1 4 3]]", "[1 3 4 5]"},
      {"min", "[10 [5 1 4 3]]", "[1 3 4 5]"},
      {"max", "[0 [5 1]]", "[5]"},
      {"min", "[0 [5 1]]", "[]"},
      {"max", "[2 [1 1 1]]", "[1 1]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args);
    Value got = agg(c.name, c.args);
    Value want = read(c.expected);
    EXPECT_EQ(got, want);
    EXPECT_EQ(got.kind(), want.kind());  // 2 and 2.0 are equal; the kind must match too
  }
  // The root of 1.25 has no exact decimal to put in the table, so it is compared here with gtest's
  // small rounding tolerance.
  EXPECT_DOUBLE_EQ(agg("stddev", "[[1 2 3 4]]").as_double(), std::sqrt(1.25));
}

TEST(AggregatesTest, AmongEqualExtremesTheFirstMetIsKept) {
  Value r = agg("max", "[[1 2.0 2 0]]");
  // 2.0 and 2 are equal, so only the kind shows which one was kept. A double means that the later
  // 2 did not replace it, as it would if ties replaced the held value.
  EXPECT_TRUE(r.is_double());
  r = agg("min", "[[1 0 0.0]]");
  EXPECT_TRUE(r.is_int());
  // n = 0: max keeps the first of equal largest values.
  r = agg("max", "[0 [2.0 1 2]]");
  ASSERT_EQ(r.count(), 1u);
  EXPECT_TRUE(r.nth(0).is_double());
}

TEST(AggregatesTest, TheNExtremesMatchASortedModel) {
  ZORVA_SEEDED_RNG(rng);
  for (int round = 0; round < 200; ++round) {
    std::vector<std::int64_t> xs(1 + rng() % 12);
    for (auto& x : xs) x = static_cast<std::int64_t>(rng() % 8);
    // n runs from 1 to 6 and the length from 1 to 12, so n sometimes exceeds the length. Zero is
    // left out because max then returns one value, which the model below does not describe.
    const std::size_t n = 1 + rng() % 6;
    VectorBuilder vb;
    for (std::int64_t x : xs) vb.conj(Value(x));
    Value values = std::move(vb).build();
    std::vector<std::int64_t> sorted = xs;
    std::sort(sorted.begin(), sorted.end());
    const std::size_t k = std::min(n, sorted.size());
    std::vector<Value> lo, hi;
    for (std::size_t i = 0; i < k; ++i) lo.push_back(Value(sorted[i]));
    // Takes the last k values still in ascending order: for 1 3 4 5 and k = 2, lo is [1 3] and hi
    // is [4 5].
    for (std::size_t i = sorted.size() - k; i < sorted.size(); ++i) hi.push_back(Value(sorted[i]));
    SCOPED_TRACE(to_edn(values) + " n=" + std::to_string(n));
    EXPECT_EQ(aggregate_min(Value(static_cast<std::int64_t>(n)), values), Value::vector(lo));
    EXPECT_EQ(aggregate_max(Value(static_cast<std::int64_t>(n)), values), Value::vector(hi));
  }
}

TEST(AggregatesTest, SampleAndRandDrawFromTheSeededSource) {
  seed_random(42);
  Value s = agg("sample", "[10 [:a :b :c]]");
  ASSERT_EQ(s.count(), 3u);
  // Three items that form a set of three keywords mean that each was picked once: sample does not
  // repeat a position, and asking for 10 stops at 3.
  EXPECT_EQ(Value::set(std::vector<Value>(s.items().begin(), s.items().end())), read("#{:a :b :c}"));
  EXPECT_EQ(agg("sample", "[0 [:a :b]]"), read("[]"));
  Value r = agg("rand", "[5 [:a :b :c]]");
  // Unlike sample, rand with n may repeat, so 5 picks from 3 values are valid; without n it
  // returns a bare value.
  ASSERT_EQ(r.count(), 5u);
  for (const Value& x : r.items()) EXPECT_TRUE(read("#{:a :b :c}").contains(x));
  EXPECT_TRUE(read("#{:a :b :c}").contains(agg("rand", "[[:a :b :c]]")));

  // The same seed replays the same picks.
  seed_random(7);
  Value first = agg("sample", "[2 [1 2 3 4 5]]");
  // Both calls draw from the same source, so the replay must repeat them in this order and with
  // the same arguments.
  Value picks = agg("rand", "[4 [1 2 3 4 5]]");
  seed_random(7);
  EXPECT_EQ(agg("sample", "[2 [1 2 3 4 5]]"), first);
  EXPECT_EQ(agg("rand", "[4 [1 2 3 4 5]]"), picks);
}

TEST(AggregatesTest, SampleOrdersAreUniform) {
  // 60000 samples of 2 from 3 values: each of the 6 ordered pairs is expected
  // 10000 times (sd about 91); the classic biased shuffle, a swap with any
  // position at every step, gives some pairs about 8900 and others 11100.
  seed_random(2024);
  std::map<std::string, int> seen;
  const Value values = read("[:a :b :c]");
  for (int i = 0; i < 60000; ++i) ++seen[to_edn(aggregate_sample(Value(2), values))];
  ASSERT_EQ(seen.size(), 6u);
  for (const auto& [pair, n] : seen) {
    // The bounds lie 400 from the expected 10000, over four standard deviations, yet they exclude
    // the 8900 and 11100 of the biased shuffle.
    EXPECT_GT(n, 9600) << pair;
    EXPECT_LT(n, 10400) << pair;
  }
}

TEST(AggregatesTest, Failures) {
  EXPECT_THROW(agg("sum", "[[1 \"2\"]]"), TypeError);
  EXPECT_THROW(agg("avg", "[[:a]]"), TypeError);
  EXPECT_THROW(agg("variance", "[[1 nil]]"), TypeError);
  EXPECT_THROW(agg("median", "[[\"a\" \"b\"]]"), TypeError);  // even count: the middle values are added
  EXPECT_THROW(agg("max", "[[1 \"a\"]]"), TypeError);         // compare cannot order them
  EXPECT_THROW(agg("min", "[[{:a 1} {:b 2}]]"), Error);
  EXPECT_STORE_ERROR(agg("sample", "[[1 2]]"), "Wrong number of args (1) passed to: sample", "nil");
  EXPECT_STORE_ERROR(agg("max", "[1 2 [3]]"), "Wrong number of args (3) passed to: max", "nil");
  // The first number is the largest 64-bit integer; the sum must fail rather than wrap or turn
  // into a double.
  EXPECT_STORE_ERROR(agg("sum", "[[9223372036854775807 1]]"), "Integer overflow", "{:error :query/arithmetic}");
}

}  // namespace aggregates_test
}  // namespace zorva::store::built_ins
