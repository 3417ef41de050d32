/*
 * Checks the dynamic Value type: equality and hashing, collections, scalar access, ordering,
 * metadata, lifetime and the nested-access helpers. Scalar and comparison rules are listed in
 * tables whose rows are run through one loop. Collections are instead driven by random steps next
 * to a plain standard-library model or a second builder. Many tests turn on ownership: an update
 * on a moved value may reuse its storage only if nothing else refers to it, so aliases are kept on
 * purpose to show that they don't change.
 */
#include "core/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <set>

#include "core/edn.h"
#include "core/error.h"
#include "core/random.h"
#include "support/value_printing.h"

namespace zorva {

namespace value_test {

Value str(const char* s) { return Value(s); }

// --- equality and hash ---------------------------------------------------------

struct EqCase {
  // Printed by SCOPED_TRACE when the row fails, since the loop's line number alone would not tell
  // which row it was.
  const char* what;
  Value a;
  Value b;
  // Also decides whether the hashes are compared: equal values must share a hash, while unequal
  // ones may collide, so nothing is asked of them.
  bool equal;
};

TEST(ValueEquality, AgreesWithHashAcrossKinds) {
  const Uuid u = *Uuid::parse("f81d4fae-7dec-11d0-a765-00a0c91e6bf6");
  // Under IEEE rules NaN differs from itself; Value equality departs from that, so that a NaN can
  // be found again as a key.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The large numbers sit where a cast to double would lie. 9007199254740993 is 2^53 + 1 and would
  // round to 2^53, and the int64 maximum 2^63 - 1 would round to 2^63, so both rows would wrongly
  // come out equal. The int64 minimum is exactly -2^63 and does equal its double.
  const std::vector<EqCase> cases = {
      {"int and integral double", 1, 1.0, true},
      {"int and fractional double", 1, 1.5, false},
      {"zero and negative zero", 0, -0.0, true},
      {"positive and negative zero doubles", 0.0, -0.0, true},
      {"large int not rounded to a double", std::int64_t{9007199254740993}, 9007199254740992.0, false},
      {"int64 min and -2^63", std::numeric_limits<std::int64_t>::min(), -9223372036854775808.0, true},
      {"2^63 double above every int", std::numeric_limits<std::int64_t>::max(), 9223372036854775808.0, false},
      {"NaN equals itself", nan, nan, true},
      {"nil and false", Value(), false, false},
      {"int and string", 1, str("1"), false},
      {"keyword and symbol of one name", "a/b"_kw, "a/b"_sym, false},
      {"keyword interned", "a/b"_kw, Value::keyword("a", "b"), true},
      {"keyword namespaces differ", "a/b"_kw, "b"_kw, false},
      {"strings", str("héllo"), str("héllo"), true},
      {"vector and list", Value::vector({1, 2}), Value::list({1, 2.0}), true},
      {"vector and list of other order", Value::vector({1, 2}), Value::list({2, 1}), false},
      {"vector and set", Value::vector({1}), Value::set({1}), false},
      {"empty vector and empty list", Value::vector(), Value::list(), true},
      {"maps in any order", Value::map({{"a"_kw, 1}, {"b"_kw, 2}}), Value::map({{"b"_kw, 2.0}, {"a"_kw, 1}}), true},
      {"maps differing in one value", Value::map({{"a"_kw, 1}}), Value::map({{"a"_kw, 2}}), false},
      {"sets in any order", Value::set({1, str("x"), "k"_kw}), Value::set({"k"_kw, str("x"), 1.0}), true},
      {"nested", Value::vector({Value::map({{"a"_kw, Value::set({1})}})}),
       Value::list({Value::map({{"a"_kw, Value::set({1.0})}})}), true},
      {"uuid", Value(u), Value(*Uuid::parse("F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6")), true},
      {"instant", Value(Instant{5}), Value(Instant{5}), true},
      {"instant and int", Value(Instant{5}), 5, false},
      {"bytes", Value::bytes(std::vector<std::uint8_t>{1, 2}), Value::bytes(std::vector<std::uint8_t>{1, 2}), true},
      {"metadata ignored", Value::vector({1}).with_meta(Value::map({{"source"_kw, 1}})), Value::vector({1}), true},
      {"symbol with metadata", "?e"_sym.with_meta(Value::map({{"line"_kw, 3}})), "?e"_sym, true},
  };
  for (const EqCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.a == c.b, c.equal);
    // Asked in both directions, because operands of different kinds, such as int and double, could
    // take different paths.
    EXPECT_EQ(c.b == c.a, c.equal);
    if (c.equal) {
      EXPECT_EQ(c.a.hash(), c.b.hash());
    }
  }
}

// Moving leaves nil behind, for heap values and immediates alike: identical to a fresh nil, as
// well as equal to it.
TEST(ValueEquality, AMovedFromValueIsPlainNil) {
  // The elements of an initializer list are const, so v is a copy that can really be moved from.
  for (Value v : {Value::vector({1, 2, 3}), Value("a text long enough to live on the heap"), Value(42), Value(true)}) {
    Value taken = std::move(v);
    EXPECT_TRUE(v.identical(Value()));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(v, Value());              // NOLINT(bugprone-use-after-move)
    Value assigned;
    // Move assignment is checked apart from move construction above; taken must end as nil in the
    // same way.
    assigned = std::move(taken);
    EXPECT_TRUE(taken.identical(Value()));  // NOLINT(bugprone-use-after-move)
  }
}

TEST(ValueEquality, MapsOfManyEntriesUseTheIndexAndStillCompareUnordered) {
  MapBuilder a, b;
  for (int i = 0; i < 100; ++i) a.assoc(i, i * 2);
  // The same keys go in as doubles and in reverse, so the two maps agree only if equality ignores
  // both the order and the int or double form of a key.
  for (int i = 99; i >= 0; --i) b.assoc(static_cast<double>(i), i * 2);
  Value ma = std::move(a).build(), mb = std::move(b).build();
  EXPECT_EQ(ma, mb);
  EXPECT_EQ(ma.hash(), mb.hash());
  // Finding the int key 42 by 42.0 relies on both having one hash; the value is 42 * 2 = 84.
  EXPECT_EQ(ma.get(42.0), Value(84));
  EXPECT_EQ(mb.get(42), Value(84));
  // Entries keep insertion order, so the maps are equal although one starts at 0 and the other at
  // 99.
  EXPECT_EQ(ma.entries().front().key, Value(0));
  EXPECT_EQ(mb.entries().front().key, Value(99));
}

// --- collections against a model ------------------------------------------------

// Random assoc/dissoc/conj/disj on a map and a set, mirrored on std::map and
// std::set; contents, count and insertion order are checked after every step.
TEST(ValueCollections, MapAndSetFollowAModel) {
  const unsigned seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed());
  Random rnd(seed);
  Value m = Value::map();
  Value s = Value::set();
  std::vector<std::pair<int, int>> model_map;  // insertion order
  std::vector<int> model_set;
  for (int step = 0; step < 4000; ++step) {
    const int k = static_cast<int>(rnd.next_below(64));
    // Even numbers become ints and odd ones strings, for example 4 and "5", so the collections mix
    // kinds while each k still has one distinct key.
    const Value key = (k % 2 == 0) ? Value(k) : Value(std::to_string(k));
    Value shared = m;  // every fourth step the map is shared: no in-place change
    if (step % 4 != 0) shared = Value();
    switch (rnd.next_below(4)) {
      case 0:
      case 1: {
        auto it = std::find_if(model_map.begin(), model_map.end(), [&](auto& e) { return e.first == k; });
        // Assoc on a present key changes its value but keeps its place; only a new key goes to the
        // end. The model must do the same for the entry walk below to line up.
        if (it != model_map.end())
          it->second = step;
        else
          model_map.emplace_back(k, step);
        Value before = shared;
        m = std::move(m).assoc(key, step);
        if (!shared.is_nil()) {
          ASSERT_EQ(shared, before);
        }
        break;
      }
      case 2:
        model_map.erase(std::remove_if(model_map.begin(), model_map.end(), [&](auto& e) { return e.first == k; }),
                        model_map.end());
        m = std::move(m).dissoc(key);
        break;
      case 3:
        // Toggles the element: added if absent, removed if present, so the set both grows and
        // shrinks.
        if (std::find(model_set.begin(), model_set.end(), k) == model_set.end()) {
          model_set.push_back(k);
          s = std::move(s).conj(key);
        } else {
          model_set.erase(std::find(model_set.begin(), model_set.end(), k));
          s = std::move(s).disj(key);
        }
        break;
    }
    // The counts must match first, because the loop below indexes the model by position and would
    // run past its end on a longer map.
    ASSERT_EQ(m.count(), model_map.size());
    std::size_t i = 0;
    for (const MapEntry& e : m.entries()) {
      const int mk = model_map[i].first;
      ASSERT_EQ(e.key, (mk % 2 == 0) ? Value(mk) : Value(std::to_string(mk)));
      ASSERT_EQ(e.val, Value(model_map[i].second));
      ++i;
    }
    ASSERT_EQ(s.count(), model_set.size());
    // With equal counts, finding each distinct model element proves that the set holds nothing
    // else.
    for (int x : model_set) ASSERT_TRUE(s.contains((x % 2 == 0) ? Value(x) : Value(std::to_string(x))));
    ASSERT_FALSE(m.contains(Value(1000)));
  }
}

// A set builder given its size up front (its hash index made at once, below
// or beyond the linear-scan size) holds what one grown from empty holds: the
// same answers to conj_new and contains, the same order, before and after a
// removal.
TEST(ValueCollections, SetBuilderSizedUpFrontHoldsWhatAGrownOneHolds) {
  Random rnd(static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed()));
  for (std::size_t reserve : {0, 3, 8, 9, 16, 40, 200}) {
    for (std::uint64_t n : {0, 5, 9, 17, 60}) {
      SetBuilder sized(reserve), grown;
      auto element = [&](std::uint64_t k) { return k % 3 == 0 ? Value(std::to_string(k)) : Value(k); };
      for (std::uint64_t i = 0; i < n; ++i) {
        // The n draws come from the n + 1 numbers 0 to n, so repeats are likely and conj_new is
        // asked about elements already present as well as new ones.
        const Value x = element(rnd.next_below(n + 1));
        ASSERT_EQ(sized.conj_new(x), grown.conj_new(x)) << reserve << " " << n;
        ASSERT_TRUE(sized.contains(x));
      }
      Value a = std::move(sized).build(), b = std::move(grown).build();
      ASSERT_EQ(a.count(), b.count());
      // Compared item by item, because equality of sets ignores order and would not notice a
      // difference.
      for (std::size_t i = 0; i < a.count(); ++i) ASSERT_EQ(a.items()[i], b.items()[i]);
      if (n > 0) {
        // The element for 0 is the string "0", which may or may not have been drawn; both sets
        // must answer alike in either case.
        a = std::move(a).disj(element(0));
        b = std::move(b).disj(element(0));
      }
      // Runs up to n + 1, a number that is never drawn, so at least one lookup is a sure miss.
      for (std::uint64_t k = 0; k <= n + 1; ++k)
        ASSERT_EQ(a.contains(element(k)), b.contains(element(k))) << reserve << " " << n << " " << k;
      ASSERT_EQ(a, b);
    }
  }
}

TEST(ValueCollections, InPlaceOnlyWhenUniquelyOwned) {
  Value v = Value::vector({1, 2});
  // The second reference is what forbids the in-place append: moving v gives up one owner, but
  // alias still sees the storage.
  Value alias = v;
  Value grown = std::move(v).conj(3);  // shared: copied
  EXPECT_EQ(alias, Value::vector({1, 2}));
  EXPECT_EQ(grown, Value::vector({1, 2, 3}));

  const auto* before = grown.heap_ptr();
  // Taking the hash before the append matters: a stored hash that was not dropped by the change
  // would show up in the two checks that follow.
  const std::uint64_t h = grown.hash();
  grown = std::move(grown).conj(4);  // unique: same storage, hash recomputed
  EXPECT_EQ(grown.heap_ptr(), before);
  EXPECT_NE(grown.hash(), h);
  EXPECT_EQ(grown.hash(), Value::vector({1, 2, 3, 4}).hash());

  Value meta = Value::map({{"k"_kw, 1}});
  Value with = Value::map({{"a"_kw, 1}}).with_meta(meta);
  with = std::move(with).assoc("b"_kw, 2);
  EXPECT_EQ(with.meta(), meta);  // kept by in-place change
}

TEST(ValueCollections, AMillionAppendsByConj) {
  Value v = Value::vector();
  // Moving v in leaves it uniquely owned, so each append can reuse the storage. Copying every time
  // would cost about 5 * 10^11 element copies for a million appends.
  for (int i = 0; i < 1000000; ++i) v = std::move(v).conj(i);
  ASSERT_EQ(v.count(), 1000000u);
  EXPECT_EQ(v.nth(999999), Value(999999));
  Value m = Value::map();
  for (int i = 0; i < 100000; ++i) m = std::move(m).assoc(i, i);
  EXPECT_EQ(m.count(), 100000u);
  EXPECT_EQ(m.get(77777), Value(77777));
}

TEST(ValueCollections, MillionDeepNestingIsReleasedWithoutRecursion) {
  Value v = Value::vector();
  for (int i = 0; i < 1000000; ++i) v = Value::vector({std::move(v)});
  Value m = Value::map();
  for (int i = 0; i < 200000; ++i) m = Value::map({{"next"_kw, std::move(m)}});
  // Dropping the outermost value frees the whole chain. One stack frame per level would overflow
  // the stack at this depth, so reaching the end is the whole check.
  v = Value();
  m = Value();
  SUCCEED();
}

TEST(ValueCollections, ConjAssocShapes) {
  // A list grows at the front, while a vector grows at the end; nil behaves as an empty list here
  // and as an empty map under assoc.
  EXPECT_EQ(Value::list({2, 3}).conj(1), Value::list({1, 2, 3}));
  EXPECT_EQ(Value().conj(1), Value::list({1}));
  EXPECT_EQ(Value::map().conj(Value::vector({"a"_kw, 1})), Value::map({{"a"_kw, 1}}));
  EXPECT_EQ(Value::map({{"a"_kw, 1}}).conj(Value::map({{"b"_kw, 2}})), Value::map({{"a"_kw, 1}, {"b"_kw, 2}}));
  EXPECT_THROW(Value::map().conj(Value::vector({1, 2, 3})), TypeError);
  // An index equal to the count appends: index 1 on a vector of one. Index 3 would leave a gap and
  // is refused.
  EXPECT_EQ(Value::vector({1}).assoc(1, 2), Value::vector({1, 2}));
  EXPECT_THROW(Value::vector({1}).assoc(3, 2), IndexError);
  EXPECT_EQ(Value().assoc("a"_kw, 1), Value::map({{"a"_kw, 1}}));
  EXPECT_THROW(Value(1).conj(2), ProtocolError);
}

TEST(ValueCollections, LookupNthAndSeq) {
  Value v = Value::vector({str("a"), str("b")});
  EXPECT_EQ(v.get(1), str("b"));
  EXPECT_EQ(v.get(5, "nf"_kw), "nf"_kw);
  EXPECT_EQ(v.nth(5, "nf"_kw), "nf"_kw);
  try {
    // Without a default nth throws for a missing index, where the calls above hand back the given
    // one.
    v.nth(5);
    FAIL();
  } catch (const IndexError& e) {
    EXPECT_STREQ(e.what(), "Index out of bounds: 5");
  }
  // Set lookup goes by Value equality, so 1.0 finds the int 1.
  EXPECT_TRUE(Value::set({1}).get(1.0) == Value(1.0));
  EXPECT_EQ(Value::map({{"a"_kw, 1}}).seq(), Value::list({Value::vector({"a"_kw, 1})}));
  EXPECT_TRUE(Value::vector().seq().is_nil());
  EXPECT_TRUE(Value().get("a"_kw).is_nil());
  EXPECT_EQ(Value(str("a😀")).count(), 3u);  // UTF-16 units
}

TEST(ValueCollections, KvReduceStopsAtReduced) {
  Value m = Value::map({{"a"_kw, 1}, {"b"_kw, 2}, {"c"_kw, 3}});
  int calls = 0;
  Value r = m.kv_reduce(
      [&](Value acc, const Value&, const Value& v) {
        ++calls;
        Value sum = acc.as_int() + v.as_int();
        // The running sum is 1, then 1 + 2 = 3, which is returned wrapped. The third entry is not
        // visited, and the caller gets the bare 3.
        return calls == 2 ? reduced(sum) : sum;
      },
      0);
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(r, Value(3));
}

TEST(ValueScalars, AccessorsRefuseOtherKinds) {
  try {
    Value(str("x")).as_int();
    FAIL();
  } catch (const TypeError& e) {
    EXPECT_STREQ(e.what(), "Expected int, got String.");
  }
  EXPECT_THROW(Value(1).as_string(), TypeError);
  EXPECT_EQ(Value(3).as_number(), 3.0);
  EXPECT_FALSE(Value().truthy());
  EXPECT_FALSE(Value(false).truthy());
  // Only nil and false count as false; zero is true, unlike in C++.
  EXPECT_TRUE(Value(0).truthy());
  EXPECT_EQ("a/b"_kw.ns(), "a");
  EXPECT_EQ("a/b"_kw.name(), "b");
  EXPECT_EQ("b"_kw.ns(), "");
  // A lone slash is the name itself, not a separator between an empty namespace and an empty name.
  EXPECT_EQ(Value::symbol("/").name(), "/");
}

TEST(ValueScalars, TypeNames) {
  const std::vector<std::pair<Value, std::string>> cases = {
      {1, "int"},
      {1.5, "double"},
      {str("s"), "String"},
      {true, "bool"},
      {"k"_kw, "Keyword"},
      {"s"_sym, "Symbol"},
      {Value(Uuid{}), "UUID"},
      {Value(Instant{0}), "DateTime"},
      {Value(), "nil"},
      {Value::vector(), "Vector"},
      {Value::list(), "List"},
      {Value::map(), "Map"},
      {Value::set(), "Set"},
      {Value::bytes({}), "Bytes"},
  };
  std::set<std::string> seen;
  for (const auto& [v, name] : cases) {
    EXPECT_EQ(type_name(v), name);
    seen.insert(std::string(type_name(v)));
  }
  // Fails if two kinds in the table share a type name.
  EXPECT_EQ(seen.size(), cases.size());
}

// --- compare ---------------------------------------------------------------------

TEST(ValueCompare, OrdersWithinEachKind) {
  struct Case {
    Value a, b;
    int sign;
  };
  // The string row with U+FF41 separates UTF-16 order from byte order: its unit FF41 is above
  // D83D, the first unit of U+1F600, though its first UTF-8 byte EF is below F0. NaN sorts above
  // every int, and keywords compare by namespace before name.
  const std::vector<Case> cases = {
      {Value(), 5, -1},
      {5, Value(), 1},
      {Value(), Value(), 0},
      {1, 1.0, 0},
      {2, 1.5, 1},
      {9.5, 2, 1},  // numbers compare by value, across int and double
      {1, 1.5, -1},
      {std::int64_t{9007199254740993}, 9007199254740992.0, 1},
      {std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<std::int64_t>::max(), 1},
      {-std::numeric_limits<double>::infinity(), std::numeric_limits<std::int64_t>::min(), -1},
      {str("a"), str("b"), -1},
      {str("\xEF\xBD\x81"), str("\xF0\x9F\x98\x80"), 1},  // U+FF41 after U+1F600 in UTF-16
      {str("ab"), str("a"), 1},
      {"b"_kw, "a/a"_kw, -1},  // no namespace first
      {"a/x"_kw, "b"_kw, 1},
      {"a/b"_kw, "a/c"_kw, -1},
      {"b/a"_kw, "a/z"_kw, 1},
      {"x"_sym, "y"_sym, -1},
      {false, true, -1},
      {Value(*Uuid::parse("00000000-0000-0000-0000-00000000000a")),
       Value(*Uuid::parse("00000000-0000-0000-0000-000000000009")), 1},
      {Value(Instant{1}), Value(Instant{2}), -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(edn::print(c.a) + " vs " + edn::print(c.b));
    const int r = compare(c.a, c.b);
    // Only the sign of the result is part of the contract, so it is reduced to -1, 0 or 1 first.
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
  }
}

TEST(ValueCompare, NumericOrderIsTransitiveOnRandomMix) {
  Random rnd(static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed()));
  std::vector<Value> xs;
  for (int i = 0; i < 300; ++i) {
    // The range -20 to 20 is small for 300 draws, so ints often meet equal doubles and have halves
    // right beside them.
    const std::int64_t base = static_cast<std::int64_t>(rnd.next_below(41)) - 20;
    switch (rnd.next_below(3)) {
      case 0:
        xs.emplace_back(base);
        break;
      case 1:
        xs.emplace_back(static_cast<double>(base));
        break;
      default:
        xs.emplace_back(static_cast<double>(base) + 0.5);
    }
  }
  // std::sort needs a strict weak order; a comparison that was not transitive could leave
  // neighbours out of order.
  std::sort(xs.begin(), xs.end(), [](const Value& a, const Value& b) { return compare(a, b) < 0; });
  for (std::size_t i = 1; i < xs.size(); ++i) EXPECT_LE(xs[i - 1].as_number(), xs[i].as_number());
}

TEST(ValueCompare, UnorderedKindsRaiseTheProtocolError) {
  try {
    // Maps can be tested for equality but have no order, so comparing two different ones throws
    // and names the type.
    compare(Value::map({{"a"_kw, 1}}), Value::map({{"b"_kw, 1}}));
    FAIL();
  } catch (const ProtocolError& e) {
    EXPECT_STREQ(e.what(), "No extension of protocol IComparable found for type Map.");
  }
  // Two kinds that are each ordered, but not against one another, give a TypeError instead.
  EXPECT_THROW(compare(str("a"), "a"_kw), TypeError);
}

// --- metadata ----------------------------------------------------------------------

TEST(ValueMeta, CarriedButOutsideEqualityAndHash) {
  Value m = Value::map({{"source"_kw, str("form")}});
  Value v = Value::vector({1}).with_meta(m);
  EXPECT_EQ(v.meta(), m);
  EXPECT_EQ(v.hash(), Value::vector({1}).hash());
  Value s = "?x"_sym.with_meta(m);
  EXPECT_TRUE(s.is_symbol());
  EXPECT_EQ(s.meta(), m);
  EXPECT_EQ(s.name(), "?x");
  EXPECT_EQ(s.hash(), "?x"_sym.hash());
  // An int has no place for metadata, so attaching some is refused and not silently dropped.
  EXPECT_THROW(Value(1).with_meta(m), UnsupportedError);
}

TEST(ValueImmortal, ConstantsAreNeverFreed) {
  static const Value kConst = Value::vector({str("shared"), Value::map({{"a"_kw, 1}})}).make_immortal();
  // The copy shares storage with the constant, so the conj below must make a new vector or kConst
  // would grow to three.
  Value copy = kConst;
  Value grown = std::move(copy).conj(1);  // never in place on an immortal value
  EXPECT_EQ(kConst.count(), 2u);
  EXPECT_EQ(grown.count(), 3u);
}

}  // namespace value_test
}  // namespace zorva

namespace zorva {
namespace value_test {

TEST(ValueHelpers, NestedAccessAndMerge) {
  Value m = Value::map({{"a"_kw, Value::map({{"b"_kw, 1}})}});
  EXPECT_EQ(get_in(m, {"a"_kw, "b"_kw}), Value(1));
  // A missing key gives nil, and looking further into nil gives nil again, so no step on the path
  // throws.
  EXPECT_TRUE(get_in(m, {"x"_kw, "b"_kw}).is_nil());
  Value shared = m;
  // The path a, c, d passes through a missing c, for which a new map is made; b beside it is kept.
  Value n = assoc_in(m, {"a"_kw, "c"_kw, "d"_kw}, 2);
  EXPECT_EQ(n, Value::map({{"a"_kw, Value::map({{"b"_kw, 1}, {"c"_kw, Value::map({{"d"_kw, 2}})}})}}));
  EXPECT_EQ(shared, Value::map({{"a"_kw, Value::map({{"b"_kw, 1}})}}));  // untouched
  // On a key in both maps the right one wins, and a nil on the left, as below, acts as an empty
  // map.
  EXPECT_EQ(merge(Value::map({{"a"_kw, 1}, {"b"_kw, 1}}), Value::map({{"b"_kw, 2}})),
            Value::map({{"a"_kw, 1}, {"b"_kw, 2}}));
  EXPECT_EQ(merge(Value(), Value::map({{"a"_kw, 1}})), Value::map({{"a"_kw, 1}}));
  std::vector<Value> xs = {Value("b"), Value("a")};
  std::sort(xs.begin(), xs.end(), ValueLess{});
  EXPECT_EQ(xs.front(), Value("a"));
}

}  // namespace value_test
}  // namespace zorva

namespace zorva {
namespace value_test {

// Regression: a static Value released after the thread's own state was torn
// down at exit must still free its nested children cleanly.
TEST(ValueRelease, StaticValuesFreedAtExit) {
  // The body runs in a child process. std::exit destroys the thread's own objects before the
  // static ones, so nested is freed last; a crash at that point would end the child by a signal
  // and not with code 0.
  EXPECT_EXIT(
      {
        Value warm = Value::vector({Value::vector({1})});  // the release path has run before
        warm = Value();
        static Value nested = Value::vector({Value::vector({Value::map({{"a"_kw, Value("x")}})})});
        std::exit(nested.count() == 1 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace value_test
}  // namespace zorva
