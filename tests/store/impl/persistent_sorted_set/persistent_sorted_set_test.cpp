// The persistent sorted set against std::set, with the tree's invariants
// checked as it grows and shrinks.
#include "store/impl/persistent_sorted_set/persistent_sorted_set.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

namespace zorva::store::impl::persistent_sorted_set {
namespace persistent_sorted_set_test {

// Gives 1, 0 or -1 from two comparisons; a plain a - b could overflow for ints far apart.
struct IntCmp {
  int operator()(int a, int b) const { return (a > b) - (a < b); }
};
using IntSet = PersistentSortedSet<int, IntCmp>;
using N = Node<int>;

// Walks the tree and checks (1)-(3) of the set's invariants; returns the
// number of keys found in the leaves.
struct TreeChecker {
  // Stays -1 until the walk meets its first leaf, whose depth the later leaves must then match.
  // Both fields build up during a walk, so a checker serves one tree only.
  int leaf_depth = -1;
  std::vector<int> keys;

  // Checks the root's own rules, walks the tree, then compares what the walk gathered with the
  // set's shift and count. A failed ASSERT leaves only the function it stands in, so after a
  // failure inside walk the lines below it still run.
  void check(const IntSet& s) {
    const N* root = s.root();
    ASSERT_NE(root, nullptr);
    if (root->is_leaf()) {
      ASSERT_EQ(s.shift(), 0);
    } else {
      ASSERT_GE(root->len(), 2) << "a branch root has at least two children";
    }
    walk(root, 0, true);
    ASSERT_EQ(leaf_depth, s.shift()) << "leaves lie `shift` levels below the root";
    ASSERT_EQ(keys.size(), s.count());
    // Strictly rising keys rule out duplicates as well as disorder, across leaf borders too, since
    // keys holds the leaves' contents joined from left to right.
    for (std::size_t i = 1; i < keys.size(); ++i) ASSERT_LT(keys[i - 1], keys[i]);
  }

  // Depth-first and left to right, which is what puts keys in set order. Depth counts down from 0
  // at the root.
  void walk(const N* n, int depth, bool is_root) {
    ASSERT_LE(n->len(), kMaxLen);
    // The root is exempt from the minimum because a small set has too few keys to reach it.
    if (!is_root) {
      ASSERT_GE(n->len(), kMinLen) << "non-root node below minimum at depth " << depth;
    }
    if (n->is_leaf()) {
      if (leaf_depth < 0) leaf_depth = depth;
      ASSERT_EQ(leaf_depth, depth) << "leaves at unequal depth";
      for (int i = 0; i < n->len(); ++i) keys.push_back(n->key(i));
      return;
    }
    const bool child_leaf = n->child(0)->is_leaf();
    for (int i = 0; i < n->len(); ++i) {
      const N* c = n->child(i);
      ASSERT_EQ(c->is_leaf(), child_leaf) << "children of one branch are of one kind";
      // A branch repeats the last key of each child, so an update that changes a child's last key
      // must also change the branch above it.
      ASSERT_EQ(n->key(i), c->lim_key()) << "branch key is the child's last key";
      walk(c, depth + 1, false);
    }
  }
};

void expect_valid(const IntSet& s, const std::set<int>& model) {
  TreeChecker c;
  c.check(s);
  // A fatal failure in check returns here as usual, so without this test the key comparison would
  // add a second, misleading failure for the same broken tree.
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_EQ(c.keys, std::vector<int>(model.begin(), model.end()));
}

// Nodes are told apart by address, not by content, so a node that two versions share counts as the
// same node in both.
void collect_nodes(const N* n, std::unordered_set<const N*>& out) {
  out.insert(n);
  if (!n->is_leaf())
    for (int i = 0; i < n->len(); ++i) collect_nodes(n->child(i), out);
}

// Nodes of `after` that `before` does not have: what an update copied.
std::size_t fresh_nodes(const IntSet& before, const IntSet& after) {
  std::unordered_set<const N*> old_nodes, new_nodes;
  collect_nodes(before.root(), old_nodes);
  collect_nodes(after.root(), new_nodes);
  std::size_t n = 0;
  // The comparison yields 1 for a node the old tree lacks. Both sets are alive during the count,
  // so no address can have been freed and reused in between.
  for (const N* p : new_nodes) n += old_nodes.count(p) == 0;
  return n;
}

std::vector<int> to_vector(const Slice<int>& s) { return std::vector<int>(s.begin(), s.end()); }

// The expected slice, with both bounds inclusive: lower_bound gives the first key not below from,
// upper_bound the first key above to. With keys 2, 4, 6 and bounds 2 and 4 this yields 2, 4. A
// missing bound leaves its side open.
std::vector<int> model_range(const std::set<int>& m, std::optional<int> from, std::optional<int> to) {
  auto b = from ? m.lower_bound(*from) : m.begin();
  auto e = to ? m.upper_bound(*to) : m.end();
  std::vector<int> out;
  for (auto it = b; it != e && (!to || *it <= *to); ++it) out.push_back(*it);
  if (from && to && *from > *to) out.clear();
  return out;
}

void expect_slice(const IntSet& s, const std::set<int>& m, std::optional<int> from, std::optional<int> to) {
  // A null pointer stands for an open bound. The pointers lead into this function's own
  // parameters, which last until it returns.
  Slice<int> sl = s.slice(from ? &*from : nullptr, to ? &*to : nullptr);
  std::vector<int> want = model_range(m, from, to);
  EXPECT_EQ(to_vector(sl), want) << "from " << (from ? std::to_string(*from) : "nil") << " to "
                                 << (to ? std::to_string(*to) : "nil");
  EXPECT_EQ(sl.empty(), want.empty());
  // The chunked walk sees the same keys, one leaf run at a time.
  std::vector<int> chunked;
  // This callback returns nothing and the walk runs to the end; ChunkWalkStopsWhenAsked passes one
  // whose false result ends it early.
  sl.for_each_chunk([&](std::span<const int> run) {
    EXPECT_FALSE(run.empty());
    EXPECT_LE(run.size(), static_cast<std::size_t>(kMaxLen));
    chunked.insert(chunked.end(), run.begin(), run.end());
  });
  EXPECT_EQ(chunked, want);
}

TEST(PersistentSortedSet, RandomOpsMatchStdSetWithInvariants) {
  const unsigned seed = ::testing::UnitTest::GetInstance()->random_seed();
  std::mt19937 rng(seed);
  // The seed appears in the failure message, so a failing sequence can be run again.
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int kOps = 100000;
  const int kKeySpace = 30000;
  std::uniform_int_distribution<int> key(0, kKeySpace - 1);
  std::uniform_int_distribution<int> pct(0, 99);

  IntSet s;
  std::set<int> m;
  std::vector<std::pair<IntSet, std::set<int>>> versions;

  for (int op = 0; op < kOps; ++op) {
    // Grow for the first half, shrink for the second, so both splits and
    // merges run at every depth.
    const int conj_pct = op < kOps / 2 ? 70 : 25;
    const int k = key(rng);
    // Keeps the old version alive beside the new one, which both the identity checks and the node
    // counts need.
    const IntSet before = s;
    if (pct(rng) < conj_pct) {
      const bool present = m.count(k) > 0;
      s = s.conj(k);
      m.insert(k);
      ASSERT_EQ(s.identical(before), present) << "conj of a present key returns the same set";
      if (!present && op % 10 == 0) {
        // The path has shift + 1 nodes. At worst each is replaced by two halves and a new root
        // goes on top: with shift 2 that is 2 * 3 + 1 = 7 new nodes.
        ASSERT_LE(fresh_nodes(before, s), static_cast<std::size_t>(2 * (before.shift() + 1) + 1))
            << "conj copies one path (splits add a sibling per level)";
      }
    } else {
      const bool present = m.count(k) > 0;
      s = s.disj(k);
      m.erase(k);
      ASSERT_EQ(s.identical(before), !present) << "disj of an absent key returns the same set";
      if (present && op % 10 == 0) {
        // Allows three nodes a level, the one on the path and a sibling on either side: with shift
        // 2 that is 9.
        ASSERT_LE(fresh_nodes(before, s), static_cast<std::size_t>(3 * (before.shift() + 1)))
            << "disj copies one path plus the siblings it merged or rebalanced";
      }
    }
    ASSERT_EQ(s.count(), m.size());
    ASSERT_EQ(s.contains(k), m.count(k) > 0);

    if (op % 2000 == 0) {
      ASSERT_NO_FATAL_FAILURE(expect_valid(s, m)) << "after op " << op;
      // Each saved version is paired with a copy of the model at that moment, so the end of the
      // test can tell whether a later update wrote into a shared node.
      versions.emplace_back(s, m);
      // Slices: nil bounds, from after to, bounds equal to stored keys,
      // bounds outside the stored range.
      std::vector<int> stored(m.begin(), m.end());
      auto some_stored = [&] { return stored.empty() ? 0 : stored[rng() % stored.size()]; };
      const int a = key(rng), b = key(rng);
      expect_slice(s, m, std::nullopt, std::nullopt);
      expect_slice(s, m, a, std::nullopt);
      expect_slice(s, m, std::nullopt, b);
      expect_slice(s, m, std::min(a, b), std::max(a, b));
      expect_slice(s, m, std::max(a, b) + 1, std::min(a, b));
      const int x = some_stored(), y = some_stored();
      // Equal bounds on a stored key must give exactly that key, which fails if either end is
      // treated as exclusive.
      expect_slice(s, m, x, x);
      expect_slice(s, m, std::min(x, y), std::max(x, y));
      // Keys run from 0 to 29999, so this range lies wholly below them and the next one wholly
      // above.
      expect_slice(s, m, -5, -1);
      expect_slice(s, m, kKeySpace, kKeySpace + 10);
      for (int i = 0; i < 20 && !stored.empty(); ++i) {
        const int v = some_stored();
        // The pointer must be known to be non-null before the next line reads through it.
        ASSERT_NE(s.lookup(v), nullptr);
        ASSERT_EQ(*s.lookup(v), v);
      }
    }
  }
  ASSERT_NO_FATAL_FAILURE(expect_valid(s, m));
  // Older versions are untouched by everything that came after them.
  for (const auto& [old, model] : versions) {
    ASSERT_NO_FATAL_FAILURE(expect_valid(old, model));
  }
}

TEST(PersistentSortedSet, EmptySet) {
  IntSet s;
  EXPECT_EQ(s.count(), 0u);
  EXPECT_EQ(s.shift(), 0);
  EXPECT_TRUE(s.root()->is_leaf());
  // Removing an absent key gives back the same tree, not an equal copy of it.
  EXPECT_TRUE(s.disj(3).identical(s));
  EXPECT_EQ(s.lookup(3), nullptr);
  EXPECT_TRUE(s.all().empty());
  EXPECT_TRUE(s.slice(nullptr, nullptr).empty());
  EXPECT_EQ(end_path(s.root(), s.shift()), 0) << "the end of an empty leaf is -1 + 1";
  IntSet one = s.conj(7);
  EXPECT_EQ(one.count(), 1u);
  EXPECT_EQ(one.shift(), 0);
  EXPECT_EQ(to_vector(one.all()), std::vector<int>{7});
  EXPECT_TRUE(one.disj(8).identical(one)) << "a key above every key";
  IntSet none = one.disj(7);
  EXPECT_EQ(none.count(), 0u);
  EXPECT_TRUE(none.root()->is_leaf());
  EXPECT_EQ(none.shift(), 0);
}

// Adds the keys in rising order, with to excluded. The shape tests depend on that order: each new
// key goes to the end of the last leaf, which settles where the splits fall.
IntSet with_keys(int from, int to, int step = 1) {
  IntSet s;
  for (int k = from; k < to; k += step) s = s.conj(k);
  return s;
}

TEST(PersistentSortedSet, RootLeafSplitsAtThirtyThirdKey) {
  // Keys 0, 2, ..., 62 fill one leaf; the new key's position decides which
  // half gets 17 keys, and position 16 lands as the left leaf's last key.
  struct Case {
    int key;
    int left_len;
    int left_last;
  };
  // The 32 old keys part into 0 to 30 and 32 to 62. Key -1 joins the left half, which still ends
  // at 30; 31 sits at position 16 and becomes the left half's last key; 33 and 63 go right and
  // leave 16 keys on the left.
  for (Case c : {Case{-1, 17, 30}, Case{31, 17, 31}, Case{33, 16, 30}, Case{63, 16, 30}}) {
    IntSet full = with_keys(0, 64, 2);
    ASSERT_EQ(full.shift(), 0);
    ASSERT_EQ(full.root()->len(), 32);
    IntSet s = full.conj(c.key);
    EXPECT_EQ(s.shift(), 1) << c.key;
    ASSERT_EQ(s.root()->len(), 2);
    EXPECT_EQ(s.root()->child(0)->len(), c.left_len) << c.key;
    EXPECT_EQ(s.root()->child(1)->len(), 33 - c.left_len) << c.key;
    EXPECT_EQ(s.root()->key(0), c.left_last) << c.key;
    EXPECT_EQ(s.root()->key(1), s.root()->child(1)->lim_key());
    EXPECT_EQ(full.count(), 32u) << "the full set is unchanged";
  }
}

TEST(PersistentSortedSet, RootCollapsesWhenOneChildIsLeft) {
  // Key 32 overflows the full leaf and splits it into 0 to 15 and 16 to 32, the 16 and 17 keys
  // that the removals below start from.
  IntSet s = with_keys(0, 33);
  ASSERT_EQ(s.shift(), 1);
  s = s.disj(0);  // 15 against 17: rebalanced to 16 + 16
  EXPECT_EQ(s.shift(), 1);
  EXPECT_EQ(s.root()->child(0)->len(), 16);
  EXPECT_EQ(s.root()->child(1)->len(), 16);
  s = s.disj(1);  // 15 against 16: merged, and the root collapses
  EXPECT_EQ(s.shift(), 0);
  EXPECT_TRUE(s.root()->is_leaf());
  EXPECT_EQ(s.count(), 31u);
}

TEST(PersistentSortedSet, PathsAcrossLeaves) {
  // 33 keys in two leaves (16 then 17): the walk crosses from path 15 to 32,
  // and the end of the whole set is 32 + 17 = 49.
  IntSet s = with_keys(0, 32).conj(32);
  ASSERT_EQ(s.root()->child(0)->len(), 16);
  EXPECT_EQ(end_path(s.root(), s.shift()), 49);
  std::vector<Path> paths;
  for (Cursor<int> c = s.all().cursor(); c.valid(); c.next()) paths.push_back(c.path());
  ASSERT_EQ(paths.size(), 33u);
  // In a two-level tree a path is the child index times 32 plus the slot in the leaf. The left
  // leaf uses slots 0 to 15 only, so the paths skip 16 to 31, and the last key, slot 16 of child
  // 1, has path 32 + 16 = 48.
  EXPECT_EQ(paths[15], 15);
  EXPECT_EQ(paths[16], 32);
  EXPECT_EQ(paths[32], 48);

  // A single full leaf: the end path carries to 32, the first chunk covers
  // the whole leaf and there is no next chunk.
  IntSet full = with_keys(0, 32);
  Slice<int> all = full.all();
  EXPECT_EQ(all.limit(), 32);
  Cursor<int> c = all.cursor();
  EXPECT_EQ(c.chunk().size(), 32u);
  c.next_chunk();
  EXPECT_FALSE(c.valid());
}

TEST(PersistentSortedSet, ChunkStopsAtRangeEndInsideLeaf) {
  IntSet s = with_keys(0, 100);
  int from = 3, to = 9;
  // The range starts and ends inside the first leaf, so the chunk is cut on both sides to seven
  // keys.
  Cursor<int> c = s.slice(&from, &to).cursor();
  std::span<const int> run = c.chunk();
  EXPECT_EQ(std::vector<int>(run.begin(), run.end()), (std::vector<int>{3, 4, 5, 6, 7, 8, 9}));
  c.next_chunk();
  EXPECT_FALSE(c.valid());
}

TEST(PersistentSortedSet, ChunkWalkStopsWhenAsked) {
  IntSet s = with_keys(0, 200);
  int runs = 0;
  std::size_t seen = 0;
  // Returning false ends the walk. Two runs hold at most 64 keys, so seen stays well under 200 if
  // the second run is really the last.
  s.all().for_each_chunk([&](std::span<const int> run) {
    ++runs;
    seen += run.size();
    return runs < 2;
  });
  EXPECT_EQ(runs, 2);
  EXPECT_LT(seen, 200u);
  EXPECT_EQ(s.all().count(), 200u);
}

TEST(PersistentSortedSet, SliceKeepsWalkingItsVersion) {
  IntSet s = with_keys(0, 1000);
  Slice<int> sl = s.all();
  std::vector<int> want(1000);
  for (int i = 0; i < 1000; ++i) want[i] = i;
  // These keys would be missing from the slice's walk if it followed s instead of the tree it was
  // made from.
  for (int k = 0; k < 1000; k += 3) s = s.disj(k);
  s = IntSet();  // the slice alone keeps the old tree alive
  EXPECT_EQ(to_vector(sl), want);
}

// The two comparisons are swapped, so larger keys sort first.
struct ReverseCmp {
  int operator()(int a, int b) const { return (a < b) - (a > b); }
};

TEST(PersistentSortedSet, ComparatorDecidesEquality) {
  // Keys equal under the comparator are one key, whatever their values.
  struct ModCmp {
    // Only the last digit counts, so 13 and 23 are equal and the second conj changes nothing.
    int operator()(int a, int b) const { return (a % 10 > b % 10) - (a % 10 < b % 10); }
  };
  PersistentSortedSet<int, ModCmp> s;
  s = s.conj(13);
  auto same = s.conj(23);
  EXPECT_TRUE(same.identical(s));
  ASSERT_NE(s.lookup(3), nullptr);
  // lookup returns the stored key, 13, and not the equal key it was asked for.
  EXPECT_EQ(*s.lookup(3), 13);

  PersistentSortedSet<int, ReverseCmp> r;
  for (int k : {5, 1, 9, 3}) r = r.conj(k);
  EXPECT_EQ(std::vector<int>(r.all().begin(), r.all().end()), (std::vector<int>{9, 5, 3, 1}));
}

}  // namespace persistent_sorted_set_test
}  // namespace zorva::store::impl::persistent_sorted_set
