/*
 * Exercises a map that holds at most 100 entries, and a cache that get_impl reads and fills
 * through such a map. The short tests pin down single rules: which key leaves, which value stays,
 * what a nil result or a thrown error does. The randomized ones run the cache beside a model
 * written with assoc_lru alone, so a get_impl call must be mirrored by a model write in the same
 * order. Two of them also hold on to an earlier current() value and check that it stays as it was.
 */
#include "store/lru.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <utility>
#include <vector>

#include "store_test_util.h"
#include "support/seeded_rng.h"

namespace zorva::store::lru {
namespace lru_test {

Value key(int i) { return Value::keyword("k" + std::to_string(i)); }

// Covers the half-open range from..to, so fill(l, 0, 101) makes 101 writes. The result of
// assoc_lru has to be carried forward, since that is where the write shows.
Value fill(Value l, int from, int to) {
  for (int i = from; i < to; ++i) l = assoc_lru(l, key(i), Value(i));
  return l;
}

// Requires v to hold an Lru, because the pointer is dereferenced unchecked. The reference is good
// only while something keeps that object alive.
const Lru& of(const Value& v) { return *v.object_if<Lru>(); }

TEST(Lru, EvictsTheLeastRecentlyWrittenKey) {
  Value l = fill(lru(), 0, 101);
  EXPECT_EQ(l.count(), 100u);
  EXPECT_FALSE(l.contains(key(0)));
  EXPECT_TRUE(l.contains(key(1)));
  // The generation counts writes, not entries: 101 writes give 101, while the map and both of its
  // indexes are cut back to 100 together.
  EXPECT_EQ(of(l).gen(), 101);
  EXPECT_EQ(of(l).key_gen().count(), 100u);
  EXPECT_EQ(of(l).gen_key().count(), 100u);
  EXPECT_EQ(to_edn(lru()), "{}");
}

TEST(Lru, RewriteKeepsTheFirstValueButRefreshesTheKey) {
  Value l = fill(lru(), 0, 3);
  // After this write the keys stand, oldest first, as 1, 2, 0. The next fill brings 98 new keys, 3
  // + 98 = 101, so key 1 leaves; key 200 then pushes out key 2.
  l = assoc_lru(l, key(0), Value("other"));
  EXPECT_EQ(l.get(key(0)), Value(0)) << "the value cached first stays";
  l = fill(l, 3, 101);  // 101 distinct keys were written: one leaves
  EXPECT_TRUE(l.contains(key(0))) << "key 0 was written again after keys 1 and 2";
  EXPECT_FALSE(l.contains(key(1)));
  l = assoc_lru(l, key(200), Value(1));
  EXPECT_FALSE(l.contains(key(2)));
  EXPECT_TRUE(l.contains(key(0)));
}

TEST(Cache, HitsRefreshRecencyAndPlainLookupsDoNot) {
  Value c = cache();
  Cache const* cp = c.object_if<Cache>();
  int calls = 0;
  auto compute = [&] { return Value(++calls); };
  // Fills the cache exactly to its limit with 100 misses, so key i holds i + 1 and the next new
  // key must evict one.
  for (int i = 0; i < 100; ++i) get_impl(c, key(i), compute);
  EXPECT_EQ(get_impl(c, key(0), compute), Value(1)) << "a hit does not compute";
  EXPECT_EQ(calls, 100);
  (void)cp->current().get(key(1));  // a plain lookup: no use
  // Key 0 was refreshed by its hit, which leaves key 1 as the oldest. Had the plain lookup counted
  // as a use, key 2 would leave instead.
  get_impl(c, key(500), compute);
  EXPECT_TRUE(cp->current().contains(key(0)));
  EXPECT_FALSE(cp->current().contains(key(1)));
}

// The cache's hits, in place or not, leave the Lru that assoc_lru alone
// would give, and never change an Lru somebody holds.
TEST(Cache, HitsMatchAssocLruAndLeaveHeldLrusAlone) {
  ZORVA_SEEDED_RNG(rng);
  Value c = cache();
  const Cache* cp = c.object_if<Cache>();
  Value model = lru();
  auto same = [](const Value& a, const Value& b) {
    const Lru &x = of(a), &y = of(b);
    if (!(x.key_value() == y.key_value() && x.key_gen() == y.key_gen() && x.gen() == y.gen())) return false;
    // Flattened into vectors before comparing, so that two sets with equal entries match even if
    // their chunks split at different places.
    std::vector<std::pair<std::int64_t, Value>> xs, ys;
    x.gen_key().all().for_each_chunk([&](auto run) {
      for (const GenKey& g : run) xs.emplace_back(g.gen, g.key);
    });
    y.gen_key().all().for_each_chunk([&](auto run) {
      for (const GenKey& g : run) ys.emplace_back(g.gen, g.key);
    });
    return xs == ys;
  };
  for (int step = 0; step < 2000; ++step) {
    // 130 possible keys against 100 places keep both hits and evictions coming.
    const int k = static_cast<int>(rng() % 130);
    const bool hold = rng() % 4 == 0;
    const Value held = hold ? cp->current() : Value();
    // A text copy is needed: a write into the shared object would change held as well, and
    // comparing held with itself would show nothing.
    const std::string before = hold ? to_edn(held) + std::to_string(of(held).gen()) : "";
    get_impl(c, key(k), [&] { return Value(k); });
    model = assoc_lru(model, key(k), Value(k));
    ASSERT_TRUE(same(cp->current(), model)) << "step " << step;
    if (hold) {
      ASSERT_EQ(to_edn(held) + std::to_string(of(held).gen()), before) << "step " << step;
    }
  }
}

// Runs of hits on the most recent key are counted and written later: the Lru
// read after any mix of runs, other keys, held copies and nested computes is
// the one assoc_lru alone would give.
TEST(Cache, RunsOfHitsOnTheNewestKeyMatchAssocLru) {
  ZORVA_SEEDED_RNG(rng);
  Value c = cache();
  const Cache* cp = c.object_if<Cache>();
  Value model = lru();
  std::vector<Value> objects;
  for (int i = 0; i < 4; ++i) objects.push_back(key(i));
  Value held;
  for (int step = 0; step < 3000; ++step) {
    const int k = static_cast<int>(rng() % 4);
    // About one step in eight takes the nested path; its outer key, 1000 + step, is new each time,
    // so its compute is sure to run.
    if (rng() % 8 == 0) {
      // A miss whose compute hits the newest key itself.
      const Value outer = key(1000 + step);
      get_impl(c, outer, [&] {
        const Value newest = objects[static_cast<std::size_t>(k)];
        get_impl(c, newest, [&] { return Value(k); });
        // The model is written inside the compute because the inner get finishes first; the outer
        // key is stored after its compute returns and so gets the later generation.
        model = assoc_lru(model, newest, Value(k));
        return Value(step);
      });
      model = assoc_lru(model, outer, Value(step));
    } else {
      get_impl(c, objects[static_cast<std::size_t>(k)], [&] { return Value(k); });
      model = assoc_lru(model, key(k), Value(k));
    }
    if (rng() % 16 == 0) held = cp->current();
    if (rng() % 5 != 0) continue;  // read now and then: hits pile up meanwhile
    // Taken just before current() is read, so the last check shows whether that read, which has to
    // account for the pending hits, wrote into the held Lru.
    const std::string before = held.is_nil() ? "" : to_edn(held) + std::to_string(of(held).gen());
    const Lru& now = of(cp->current());
    ASSERT_EQ(now.key_value(), of(model).key_value()) << "step " << step;
    ASSERT_EQ(now.key_gen(), of(model).key_gen()) << "step " << step;
    ASSERT_EQ(now.gen(), of(model).gen()) << "step " << step;
    ASSERT_EQ(now.gen_key().count(), of(model).gen_key().count()) << "step " << step;
    ASSERT_EQ(now.gen_key().all().first().key, of(model).gen_key().all().first().key) << "step " << step;
    if (!held.is_nil()) {
      ASSERT_EQ(to_edn(held) + std::to_string(of(held).gen()), before) << "step " << step << ": a held Lru changed";
    }
  }
}

// Keys equal in content but separate objects (a query form read twice) hit
// the same entry, whether a caller passes one object again or a fresh copy,
// and leave what assoc_lru alone would give.
TEST(Cache, EqualKeyObjectsShareAnEntry) {
  ZORVA_SEEDED_RNG(rng);
  auto form = [](int i) { return Value::vector({Value::keyword("find"), Value(i)}); };
  Value c = cache();
  const Cache* cp = c.object_if<Cache>();
  Value model = lru();
  std::vector<Value> objects;  // one object per key, passed again at times
  for (int i = 0; i < 110; ++i) objects.push_back(form(i));
  int calls = 0, misses = 0;
  for (int step = 0; step < 3000; ++step) {
    const int k = static_cast<int>(rng() % 110);
    // Half of the calls pass the stored object and half a newly built equal one, so a match by
    // identity alone would cause extra computes.
    const Value key = rng() % 2 == 0 ? objects[static_cast<std::size_t>(k)] : form(k);
    const Value got = get_impl(c, key, [&] {
      ++calls;
      return Value(k);
    });
    ASSERT_EQ(got, Value(k)) << "step " << step;
    // Must look at the model before the write below, after which the key is present either way.
    misses += model.contains(key) ? 0 : 1;
    model = assoc_lru(model, key, Value(k));
    ASSERT_EQ(calls, misses) << "step " << step << ": computed only for a key not held";
    ASSERT_EQ(of(cp->current()).key_value(), of(model).key_value()) << "step " << step;
    ASSERT_EQ(of(cp->current()).key_gen(), of(model).key_gen()) << "step " << step;
  }
}

TEST(Cache, NilIsRecomputedFalseIsCached) {
  Value c = cache();
  int calls = 0;
  EXPECT_EQ(get_impl(c, key(1),
                     [&] {
                       ++calls;
                       return Value();
                     }),
            Value());
  EXPECT_EQ(get_impl(c, key(1),
                     [&] {
                       ++calls;
                       return Value();
                     }),
            Value());
  // Nil is not kept, so both calls compute. False is kept: its second get returns false without
  // running the compute that would give true, and the count ends at 3.
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(get_impl(c, key(2),
                     [&] {
                       ++calls;
                       return Value(false);
                     }),
            Value(false));
  EXPECT_EQ(get_impl(c, key(2),
                     [&] {
                       ++calls;
                       return Value(true);
                     }),
            Value(false));
  EXPECT_EQ(calls, 3);
}

TEST(Cache, NestedComputeAndFailures) {
  Value c = cache();
  Value got = get_impl(c, key(1), [&] { return get_impl(c, key(2), [] { return Value(2); }); });
  EXPECT_EQ(got, Value(2));
  const Cache* cp = c.object_if<Cache>();
  EXPECT_TRUE(cp->current().contains(key(2))) << "an entry added by the nested get survives";
  EXPECT_TRUE(cp->current().contains(key(1)));

  // Kept to test identity, which is stricter than equality: a failed compute must not even swap in
  // an equal Lru.
  Value before = cp->current();
  EXPECT_THROW(get_impl(c, key(3), []() -> Value { throw Error("boom"); }), Error);
  EXPECT_TRUE(cp->current().identical(before)) << "a failed compute leaves the cache unchanged";

  // The entry is added through the copy but looked up through cp, which still points into the
  // original cache.
  Value with_meta = c.with_meta(Value::map({{Value::keyword("m"), 1}}));
  get_impl(with_meta, key(9), [] { return Value(9); });
  EXPECT_TRUE(cp->current().contains(key(9))) << "copies with other metadata share entries";

  EXPECT_STORE_ERROR(get_impl(Value(5), key(1), [] { return Value(); }),
                     "No extension of protocol ICache found for type int.", "nil");
}

}  // namespace lru_test
}  // namespace zorva::store::lru
