#include "store/value_order.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "store/impl/persistent_sorted_set/persistent_sorted_set.h"
#include "store_test_util.h"

namespace zorva::store::db {
namespace value_order_test {

using store_test::kw;
using store_test::read;

int sgn(int c) { return (c > 0) - (c < 0); }

TEST(ValueOrder, ValueCompareTable) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    Value a, b;
    int want;
  };
  const Case cases[] = {
      {Value(), 5, -1},
      {5, Value(), 1},
      {Value(), Value(), 0},
      {1, 1.0, 0},
      // Numbers compare by value across ints and doubles (not by type name).
      {2, 1.5, 1},
      {9.5, 2, 1},
      {1, 1.5, -1},
      {std::int64_t{9007199254740993}, 9007199254740992.0, 1},  // 2^53 + 1 is not rounded
      {nan, 1e308, 1},
      {nan, nan, 0},
      {Value("a"), kw("a"), 1},  // String after Keyword
      {kw("a/x"), kw("b"), 1},   // no namespace first
      {kw("a/x"), kw("a/y"), -1},
      {read("[2]"), read("[1 1]"), -1},  // shorter first
      {read("[1 2]"), read("[1 3]"), -1},
      {read("[1 nil]"), read("[1 2]"), -1},
      {read("[1 2]"), read("(1 2)"), 0},
      {read("{:a 1}"), kw("a"), 1},  // Map after Keyword
      {Value("x"), 1.5, -1},         // String before double
      {1.5, 1, 1},
      {true, Value("x"), 1},  // bool after String
      {false, true, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sgn(value_compare(c.a, c.b)), c.want) << to_edn(c.a) << " vs " << to_edn(c.b);
    EXPECT_EQ(sgn(value_compare(c.b, c.a)), -c.want) << to_edn(c.b) << " vs " << to_edn(c.a);
  }
  auto e = store_test::catch_error([] { value_compare(read("{:a 1}"), read("{:b 2}")); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "No extension of protocol IComparable found for type Map.");
}

TEST(ValueOrder, AttributeAndNilTolerantComparators) {
  EXPECT_EQ(cmp(Value(), kw("x")), 0);
  EXPECT_EQ(value_cmp(7, Value()), 0);
  EXPECT_LT(cmp_attr_quick(Value(), kw("x")), 0);
  EXPECT_GT(cmp(Value("x"), kw("x")), 0) << "a text attribute orders after keywords, by kind name";
  EXPECT_EQ(class_name(Value()), Value());
  EXPECT_EQ(class_name(1.5), Value("double"));
}

Value dt(std::int64_t e, Value a, Value v, std::int64_t tx) {
  return datom_raw(Value(e), std::move(a), std::move(v), Value(tx));
}
Value dt(std::int64_t e, Value a, Value v, TxId tx) { return dt(e, std::move(a), std::move(v), tx.value()); }

TEST(ValueOrder, DatomComparators) {
  using Fn = int (*)(const Value&, const Value&);
  const Fn all[] = {cmp_datoms_eavt,       cmp_datoms_aevt,       cmp_datoms_avet,
                    cmp_datoms_eavt_quick, cmp_datoms_aevt_quick, cmp_datoms_avet_quick};
  for (Fn f : all) EXPECT_EQ(f(dt(5, kw("a"), 8, 9), dt(5, kw("a"), 8, -9)), 0) << "the sign of tx takes no part";

  // A nil value lets the transaction decide; a value present decides first.
  EXPECT_LT(cmp_datoms_eavt(dt(5, kw("a"), Value(), kTxFloor), dt(5, kw("a"), 8, kTxFloor + 9)), 0);
  EXPECT_GT(cmp_datoms_eavt(dt(5, kw("a"), 9, kTxFloor), dt(5, kw("a"), 8, kTxFloor + 9)), 0);
  // A bound with nil attribute and value spans every datom of its entity.
  EXPECT_LT(cmp_datoms_eavt(dt(5, Value(), Value(), kTxFloor), dt(5, kw("zz"), 1, kTxFloor + 1)), 0);
  EXPECT_GT(cmp_datoms_eavt(dt(5, Value(), Value(), kTxCeiling), dt(5, kw("a"), 1, kTxFloor + 1)), 0);

  const Value x = dt(1, kw("b"), 1, kTxFloor + 1), y = dt(2, kw("a"), 0, kTxFloor + 1);
  EXPECT_LT(cmp_datoms_eavt(x, y), 0);
  EXPECT_GT(cmp_datoms_aevt(x, y), 0);
  EXPECT_GT(cmp_datoms_avet(x, y), 0);
  EXPECT_GT(cmp_datoms_avet(dt(1, kw("a"), 1, 1), dt(2, kw("a"), 0, 1)), 0) << "avet: value before entity";

  auto e = store_test::catch_error([&] { cmp_datoms_eavt(x, Value(3)); });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->kind, "TypeError");
}

// A value of one of several kinds, numbers often colliding across kinds.
Value random_value(std::mt19937& rng, int depth = 0) {
  std::uniform_int_distribution<int> kind(0, depth < 2 ? 9 : 7);
  std::uniform_int_distribution<int> small(-4, 4);
  switch (kind(rng)) {
    case 0:
      return Value(small(rng));
    case 1:
      return Value(small(rng) / 2.0);
    case 2:
      return Value(static_cast<double>(small(rng)));
    case 3:
      return Value(std::string(1, static_cast<char>('a' + small(rng) + 4)));
    case 4:
      return kw(small(rng) % 2 ? "x/k" + std::to_string(small(rng)) : "k" + std::to_string(small(rng)));
    case 5:
      return Value(small(rng) > 0);
    case 6:
      return Value();
    case 7:
      return Value(std::numeric_limits<double>::quiet_NaN());
    default: {
      std::vector<Value> items;
      for (int i = 0, n = small(rng) + 4; i < n % 3; ++i) items.push_back(random_value(rng, depth + 1));
      return kind(rng) % 2 ? Value::vector(items) : Value::list(items);
    }
  }
}

TEST(ValueOrder, ValueCompareIsATotalOrderConsistentWithEquality) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  std::mt19937 rng(seed);
  SCOPED_TRACE("seed " + std::to_string(seed));
  for (int i = 0; i < 20000; ++i) {
    Value a = random_value(rng), b = random_value(rng), c = random_value(rng);
    const int ab = sgn(value_compare(a, b)), bc = sgn(value_compare(b, c)), ac = sgn(value_compare(a, c));
    ASSERT_EQ(ab, -sgn(value_compare(b, a))) << to_edn(a) << " " << to_edn(b);
    ASSERT_EQ(ab == 0, a == b) << to_edn(a) << " " << to_edn(b);
    if (ab <= 0 && bc <= 0) {
      ASSERT_LE(ac, 0) << to_edn(a) << " " << to_edn(b) << " " << to_edn(c);
    }
    if (ab == 0) {
      ASSERT_EQ(a.hash(), b.hash()) << to_edn(a) << " " << to_edn(b);
    }
  }
}

TEST(ValueOrder, MixedIntsAndDoublesInOneIndex) {
  // One attribute whose values mix ints and doubles, some numerically equal:
  // the avet index must order them by value and find each by either kind.
  namespace pss = impl::persistent_sorted_set;
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::int64_t> n(-2000, 2000);
  pss::PersistentSortedSet<Datom, CmpAvet> avet;
  std::vector<std::pair<long double, std::int64_t>> model;  // exact value, entity
  for (std::int64_t e = 1; e <= 3000; ++e) {
    const std::int64_t k = n(rng);
    Value v = (e % 3 == 0) ? Value(k / 4.0) : Value(k);
    const long double exact = (e % 3 == 0) ? static_cast<long double>(k) / 4 : static_cast<long double>(k);
    avet = avet.conj(Datom{EntityId(e), kw("n"), v, kTxFloor + 1}, CmpAvetQuick{});
    model.emplace_back(exact, e);
  }
  std::sort(model.begin(), model.end());
  std::vector<std::pair<long double, std::int64_t>> got;
  for (const Datom& d : avet.all())
    got.emplace_back(d.v.is_int() ? static_cast<long double>(d.v.as_int()) : d.v.as_double(), d.e.value());
  EXPECT_EQ(got, model);

  // A range bound given as a double finds the ints of that value and vice versa.
  for (const Value& probe : {Value(7), Value(7.0)}) {
    Datom lo{kEidFloor, kw("n"), probe, kTxFloor}, hi{kEidCeiling, kw("n"), probe, kTxCeiling};
    std::size_t want = 0;
    for (const auto& [x, e] : model) want += x == 7;
    EXPECT_EQ(avet.slice(lo, hi).count(), want) << to_edn(probe);
  }
}

}  // namespace value_order_test
}  // namespace zorva::store::db

namespace zorva::store::db {
namespace value_order_test {

TEST(ValueOrder, AnUnorderedValueFailsTheInsertAndLeavesTheIndex) {
  // Two maps under one entity and attribute cannot be ordered: the insert
  // raises the value layer's error and the set it was given stays as it was.
  namespace pss = impl::persistent_sorted_set;
  pss::PersistentSortedSet<Datom, CmpEavt> eavt;
  for (std::int64_t e = 1; e <= 100; ++e)
    eavt = eavt.conj(Datom{EntityId(e), kw("a"), read("{:k 1}"), kTxFloor + 1}, CmpEavtQuick{});
  auto before = eavt;
  auto e = store_test::catch_error([&] {
    eavt = eavt.conj(Datom{EntityId(50), kw("a"), read("{:k 2}"), kTxFloor + 1}, CmpEavtQuick{});
  });
  ASSERT_TRUE(e);
  EXPECT_EQ(e->message, "No extension of protocol IComparable found for type Map.");
  EXPECT_TRUE(eavt.identical(before));
  EXPECT_EQ(eavt.count(), 100u);
  // A map and a keyword order by their type names.
  eavt = eavt.conj(Datom{EntityId(50), kw("a"), kw("k"), kTxFloor + 1}, CmpEavtQuick{});
  EXPECT_EQ(eavt.count(), 101u);
}

}  // namespace value_order_test
}  // namespace zorva::store::db
