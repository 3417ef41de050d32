// In-place building of the persistent sorted set against std::set: runs of
// in-place insertions and removals mixed with persistent ones, with
// snapshots taken along the way that must never change.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/value.h"
#include "store/impl/persistent_sorted_set/persistent_sorted_set.h"

namespace zorva::store::impl::persistent_sorted_set {
namespace persistent_sorted_set_in_place_test {

struct IntCmp {
  int operator()(int a, int b) const { return (a > b) - (a < b); }
};
using IntSet = PersistentSortedSet<int, IntCmp>;
using N = Node<int>;

// Keys in order, with the tree's shape rules checked on the way.
void walk(const N* n, int depth, bool is_root, int& leaf_depth, std::vector<int>& keys) {
  ASSERT_LE(n->len(), kMaxLen);
  ASSERT_LE(n->len(), n->capacity());
  if (!is_root) {
    ASSERT_GE(n->len(), kMinLen);
  }
  if (n->is_leaf()) {
    if (leaf_depth < 0) leaf_depth = depth;
    ASSERT_EQ(leaf_depth, depth);
    for (int i = 0; i < n->len(); ++i) keys.push_back(n->key(i));
    return;
  }
  if (is_root) {
    ASSERT_GE(n->len(), 2);
  }
  for (int i = 0; i < n->len(); ++i) {
    ASSERT_EQ(n->key(i), n->child(i)->lim_key()) << "branch key is the child's last key";
    walk(n->child(i), depth + 1, false, leaf_depth, keys);
  }
}

void expect_holds(const IntSet& s, const std::set<int>& m) {
  int leaf_depth = -1;
  std::vector<int> keys;
  walk(s.root(), 0, true, leaf_depth, keys);
  if (::testing::Test::HasFatalFailure()) return;
  if (!s.root()->is_leaf()) {
    ASSERT_EQ(leaf_depth, s.shift());
  }
  ASSERT_EQ(keys, std::vector<int>(m.begin(), m.end()));
  ASSERT_EQ(s.count(), m.size());
  std::vector<int> walked;
  for (int k : s.all()) walked.push_back(k);
  ASSERT_EQ(walked, keys);
}

TEST(SortedSetInPlace, MatchesStdSetAndLeavesSnapshotsAlone) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  IntSet s;
  std::set<int> m;
  std::vector<std::pair<IntSet, std::set<int>>> snapshots;
  for (int op = 0; op < 60000; ++op) {
    const int k = static_cast<int>(rng() % 20000);
    const bool grow = op < 30000 ? rng() % 100 < 75 : rng() % 100 < 30;
    switch (rng() % 10) {
      case 0:  // a persistent update now and then
        s = grow ? s.conj(k) : s.disj(k);
        break;
      default:
        if (grow)
          ASSERT_EQ(s.conj_in_place(k, IntCmp{}), m.count(k) == 0);
        else
          ASSERT_EQ(s.disj_in_place(k, IntCmp{}), m.count(k) == 1);
    }
    if (grow)
      m.insert(k);
    else
      m.erase(k);
    if (op % 3000 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_holds(s, m)) << "op " << op;
      snapshots.emplace_back(s, m);
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_holds(s, m));
  for (const auto& [old, model] : snapshots) ASSERT_NO_FATAL_FAILURE(expect_holds(old, model));
}

// Nodes the set alone reaches (count one all the way from the root) that
// still have room beyond their entries.
int roomy_owned_nodes(const N* n) {
  if (n->ref_count() != 1) return 0;
  int roomy = n->capacity() != n->len() ? 1 : 0;
  if (!n->is_leaf())
    for (int i = 0; i < n->len(); ++i) roomy += roomy_owned_nodes(n->child(i));
  return roomy;
}

TEST(SortedSetInPlace, ShrinkingKeepsKeysAndSnapshotsAndDropsTheRoom) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  IntSet s;
  std::set<int> m;
  std::vector<std::pair<IntSet, std::set<int>>> snapshots;
  for (int op = 0; op < 40000; ++op) {
    // Runs at the end (the shape a growing index takes) and anywhere.
    const int k = op % 2 ? op : static_cast<int>(rng() % 40000);
    if (rng() % 100 < 80) {
      ASSERT_EQ(s.conj_in_place(k, IntCmp{}), m.count(k) == 0);
      m.insert(k);
    } else {
      ASSERT_EQ(s.disj_in_place(k, IntCmp{}), m.count(k) == 1);
      m.erase(k);
    }
    if (op % 2500 == 0) {
      if (rng() % 2) snapshots.emplace_back(s, m);
      s.shrink_to_fit();
      ASSERT_EQ(roomy_owned_nodes(s.root()), 0) << "op " << op;
      ASSERT_NO_FATAL_FAILURE(expect_holds(s, m)) << "op " << op;
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_holds(s, m));
  for (const auto& [old, model] : snapshots) ASSERT_NO_FATAL_FAILURE(expect_holds(old, model));
}

// Keys after every stored one take the last path without a search: runs growing at the end,
// with keys left out and put in later, the last key removed now and then, and copies taken
// along the way, keep every key in order and every node within its bounds.
TEST(SortedSetInPlace, RunsGrowingAtTheEndKeepOrderAndShape) {
  for (const int n : {1, 31, 32, 33, 1000, 20000}) {
    SCOPED_TRACE("n " + std::to_string(n));
    IntSet s;
    std::set<int> m;
    std::vector<std::pair<IntSet, std::set<int>>> copies;
    for (int k = 0; k < n; ++k) {
      if (k % 7 == 3) continue;
      ASSERT_TRUE(s.conj_in_place(k, IntCmp{}));
      m.insert(k);
      if (k % 11 == 5) {
        ASSERT_TRUE(s.disj_in_place(k, IntCmp{}));
        m.erase(k);
      }
      if (k % 997 == 0) copies.emplace_back(s, m);
    }
    ASSERT_NO_FATAL_FAILURE(expect_holds(s, m));
    for (int k = 3; k < n; k += 7) {
      ASSERT_TRUE(s.conj_in_place(k, IntCmp{}));
      m.insert(k);
    }
    ASSERT_NO_FATAL_FAILURE(expect_holds(s, m));
    for (const auto& [old, model] : copies) ASSERT_NO_FATAL_FAILURE(expect_holds(old, model));
  }
}

// A key put in the place of a stored one: taken exactly when it sorts between
// that key's neighbours (leaf ends and the tree's ends included), and then the
// same set as removing the one and adding the other; refused with nothing
// changed otherwise. Copies taken along the way never change.
TEST(SortedSetInPlace, ReplacingAKeyInItsPlaceMatchesRemoveThenAdd) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  IntSet s;
  std::set<int> m;
  // Every third key: gaps for replacements to land in, and sizes that make several levels.
  for (int k = 0; k < 30000; k += 3) {
    s.conj_in_place(k, IntCmp{});
    m.insert(k);
  }
  s.shrink_to_fit();
  std::vector<std::pair<IntSet, std::set<int>>> copies;
  int replaced = 0;
  for (int op = 0; op < 20000; ++op) {
    // Old keys mostly stored; new keys near them, at times past a neighbour or on one.
    const int old = static_cast<int>(rng() % 30003) - 1;
    const int key = old + static_cast<int>(rng() % 9) - 4;
    bool fits = false;
    auto at = m.find(old);
    if (at != m.end()) {
      const bool after_prev = at == m.begin() || *std::prev(at) < key;
      const bool before_next = std::next(at) == m.end() || key < *std::next(at);
      fits = after_prev && before_next;
    }
    ASSERT_EQ(s.replace_in_place(old, key, IntCmp{}), fits) << "old " << old << " key " << key;
    if (fits) {
      m.erase(old);
      m.insert(key);
      ++replaced;
    }
    switch (rng() % 50) {
      case 0:
        copies.emplace_back(s, m);
        break;
      case 1:
        s.shrink_to_fit();
        break;
      case 2: {  // in-place growth and removal between replacements
        const int k = static_cast<int>(rng() % 30000);
        if (rng() % 2) {
          s.conj_in_place(k, IntCmp{});
          m.insert(k);
        } else {
          s.disj_in_place(k, IntCmp{});
          m.erase(k);
        }
        break;
      }
      default:
        break;
    }
    if (op % 2000 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_holds(s, m)) << "op " << op;
    }
  }
  EXPECT_GT(replaced, 1000);
  ASSERT_NO_FATAL_FAILURE(expect_holds(s, m));
  for (const auto& [copy, model] : copies) ASSERT_NO_FATAL_FAILURE(expect_holds(copy, model));
}

TEST(SortedSetInPlace, ASliceKeepsWalkingWhatItSaw) {
  IntSet s;
  for (int k = 0; k < 2000; k += 2) s.conj_in_place(k, IntCmp{});
  Slice<int> before = s.slice(100, 300);
  for (int k = 1; k < 2000; k += 2) s.conj_in_place(k, IntCmp{});
  std::vector<int> seen(before.begin(), before.end());
  ASSERT_EQ(seen.size(), 101u);
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], 100 + 2 * static_cast<int>(i));
  EXPECT_EQ(s.count(), 2000u);
}

// Keys that own heap values: moves and copies inside nodes keep every
// reference count right (the ASan build checks for leaks and double frees).
TEST(SortedSetInPlace, HeapKeysSurviveShiftsAndSplits) {
  struct StrCmp {
    int operator()(const Value& a, const Value& b) const { return compare(a, b); }
  };
  PersistentSortedSet<Value, StrCmp> s;
  std::vector<PersistentSortedSet<Value, StrCmp>> kept;
  for (int i = 0; i < 3000; ++i) {
    s.conj_in_place(Value("key-" + std::to_string((i * 7919) % 3000)), StrCmp{});
    if (i % 500 == 0) kept.push_back(s);
  }
  s.shrink_to_fit();
  for (int i = 0; i < 3000; i += 3) s.disj_in_place(Value("key-" + std::to_string(i)), StrCmp{});
  s.shrink_to_fit();
  EXPECT_EQ(s.count(), 2000u);
  EXPECT_EQ(kept[1].count(), 501u);
  EXPECT_TRUE(s.contains(Value("key-1")));
  EXPECT_FALSE(s.contains(Value("key-3")));
}

}  // namespace persistent_sorted_set_in_place_test
}  // namespace zorva::store::impl::persistent_sorted_set
