// PersistentSortedSet: an immutable sorted set held in a B+-tree whose
// leaves hold the keys and whose branches hold each child's last key.
//
// Adding or removing a key returns a new set that shares every untouched node
// with the old one; the old set stays valid and unchanged. The set knows
// nothing about its keys beyond the comparator: two keys are equal when the
// comparator returns 0, and value equality is never consulted.
//
// Comparator: a functor `int cmp(const Key& a, const Key& b)`, negative when
// a sorts first, 0 when equal, positive otherwise; only the sign counts. It is
// a template parameter so that the tree code calls it inline. conj and disj
// may be handed another comparator (the store passes variants that skip nil
// tests); it must order every storable key exactly as the set's own does.
//
// Thread use: sets are values; reading one needs no lock. Reference counts
// are plain integers, so copies of a set stay on one thread.
//
// Invariants (checked by the model test):
// (1) All leaves lie at the same depth, `shift` branch levels below the root.
// (2) Every node holds at most kMaxLen entries; after every update each
//     non-root node holds between kMinLen and kMaxLen entries.
// (3) The root is a leaf (empty for an empty set) or a branch with at least
//     two children.
// (4) An update copies the nodes on the path from the root to one leaf, plus
//     the siblings that a removal merged or rebalanced.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <utility>

#include "store/impl/persistent_sorted_set/iter.h"
#include "store/impl/persistent_sorted_set/node.h"
#include "store/impl/persistent_sorted_set/path.h"

namespace zorva::store::impl::persistent_sorted_set {

// First index i in 0..r whose element compares >= key, or r + 1. The
// comparator is called with the array element first.
template <class Key, class C>
int binary_search_l(const C& cmp, const Key* arr, int r, const Key& key) {
  int lo = 0, hi = r;
  while (lo <= hi) {
    int m = (lo + hi) >> 1;
    if (cmp(arr[m], key) < 0)
      lo = m + 1;
    else
      hi = m - 1;
  }
  return lo;
}

// First index i in 0..r whose element compares > key, or r + 1.
template <class Key, class C>
int binary_search_r(const C& cmp, const Key* arr, int r, const Key& key) {
  int lo = 0, hi = r;
  while (lo <= hi) {
    int m = (lo + hi) >> 1;
    if (cmp(arr[m], key) > 0)
      hi = m - 1;
    else
      lo = m + 1;
  }
  return lo;
}

// Index of the element equal to key, or -1.
template <class Key, class C>
int lookup_exact(const C& cmp, const Key* arr, int len, const Key& key) {
  int i = binary_search_l(cmp, arr, len - 1, key);
  return (i < len && cmp(arr[i], key) == 0) ? i : -1;
}

// First index whose element is >= key, or -1 when key is above every element.
template <class Key, class C>
int lookup_range(const C& cmp, const Key* arr, int len, const Key& key) {
  int i = binary_search_l(cmp, arr, len - 1, key);
  return i == len ? -1 : i;
}

// Up to three replacement nodes, in order. Owns its nodes.
template <class Key>
struct NodeList {
  using N = Node<Key>;
  std::array<NodeRef<Key>, 3> nodes;
  int n = 0;
  void push(NodeRef<Key> r) {
    if (r) nodes[n++] = std::move(r);
  }
};

// Children gathered with pointers to their limit keys before a branch is
// built: keys of unchanged children come from the branch that held them.
template <class Key>
struct Entries {
  using N = Node<Key>;
  std::array<N*, 2 * kMaxLen> kids;
  std::array<const Key*, 2 * kMaxLen> keys;
  std::size_t n = 0;

  // Children [from, to) of a branch.
  void add_from(const N* branch, int from, int to) {
    for (int i = from; i < to; ++i) {
      kids[n] = branch->child(i);
      keys[n++] = &branch->key(i);
    }
  }
  void add_all(const N* branch) { add_from(branch, 0, branch->len()); }
  void add_nodes(const NodeList<Key>& list) {
    for (int i = 0; i < list.n; ++i) {
      kids[n] = list.nodes[i].get();
      keys[n++] = &list.nodes[i]->lim_key();
    }
  }
  // A branch over entries [from, to), with room for cap children (0:
  // exactly these).
  NodeRef<Key> build(std::size_t from, std::size_t to, std::size_t cap = 0) const {
    return NodeRef<Key>::adopt(N::make_branch({kids.data() + from, to - from}, {keys.data() + from, to - from}, cap));
  }
  NodeRef<Key> build() const { return build(0, n); }
};

template <class Key, class Cmp>
class PersistentSortedSet {
 public:
  using N = Node<Key>;
  using Ref = NodeRef<Key>;
  using key_type = Key;
  using comparator_type = Cmp;

  // An empty set: an empty root leaf, shift 0, count 0.
  explicit PersistentSortedSet(Cmp cmp = Cmp{}) : root_(Ref::adopt(N::make_empty_leaf())), cmp_(cmp) {}
  // Intentionally copyable: copies share the tree.

  std::size_t count() const { return cnt_; }
  bool empty() const { return cnt_ == 0; }
  int shift() const { return shift_; }
  const N* root() const { return root_.get(); }
  const Cmp& comparator() const { return cmp_; }
  // Same tree: what "the very same set" means for a value type. A conj or
  // disj that changes nothing returns a set identical to its input.
  bool identical(const PersistentSortedSet& o) const { return root_.get() == o.root_.get(); }

  // An empty set with the same comparator.
  PersistentSortedSet empty_set() const { return PersistentSortedSet(cmp_); }

  // The stored key equal to `key` under the set's comparator, or nullptr.
  const Key* lookup(const Key& key) const {
    const N* node = root_.get();
    while (!node->is_leaf()) {
      int i = lookup_range(cmp_, node->keys(), node->len(), key);
      if (i < 0) return nullptr;
      node = node->child(i);
    }
    int i = lookup_exact(cmp_, node->keys(), node->len(), key);
    return i < 0 ? nullptr : &node->key(i);
  }
  bool contains(const Key& key) const { return lookup(key) != nullptr; }

  PersistentSortedSet conj(const Key& key) const { return conj(key, cmp_); }
  // Adds `key`, placed by `cmp`. Returns a set identical to this one when an
  // equal key is already present.
  template <class C>
  PersistentSortedSet conj(const Key& key, const C& cmp) const {
    NodeList<Key> nodes = node_conj(root_.get(), cmp, key);
    if (nodes.n == 0) return *this;
    if (nodes.n == 1) return with_root(std::move(nodes.nodes[0]), shift_, cnt_ + 1);
    Entries<Key> root;
    root.add_nodes(nodes);
    return with_root(root.build(), shift_ + 1, cnt_ + 1);
  }

  PersistentSortedSet disj(const Key& key) const { return disj(key, cmp_); }
  // Removes the key equal to `key` under `cmp`. Returns a set identical to
  // this one when there is none.
  template <class C>
  PersistentSortedSet disj(const Key& key, const C& cmp) const {
    NodeList<Key> nodes = node_disj(root_.get(), cmp, key, true, nullptr, nullptr);
    if (nodes.n == 0) return *this;
    Ref r = std::move(nodes.nodes[0]);  // the root's rotation yields one node
    if (!r->is_leaf() && r->len() == 1) return with_root(Ref::share(r->child(0)), shift_ - 1, cnt_ - 1);
    return with_root(std::move(r), shift_, cnt_ - 1);
  }

  // --- in-place building ---------------------------------------------------
  // For a set that one owner is building (a transaction's working index):
  // the same results as conj/disj, but nodes that this set alone reaches
  // change in place and keep room to grow, so a run of insertions allocates
  // only when a node splits. Shared nodes are copied first, so every other
  // set sharing nodes with this one, and every slice taken from it, stays as
  // it was. Pointers to keys obtained from this set are invalidated.

  // Adds key, placed by cmp; false (and no change to the keys) when an equal
  // key is present.
  template <class C>
  bool conj_in_place(const Key& key, const C& cmp) {
    if (root_->ref_count() != 1 || root_->capacity() != kMaxLen) root_ = Ref::adopt(N::with_room(root_.leak()));
    bool last_changed = false, present = false;
    // A key after every stored one (a run growing at the end) goes down the
    // last path without searching.
    const bool append = cnt_ > 0 && cmp(root_->lim_key(), key) < 0;
    NodeList<Key> split = insert_in_place(root_.get(), cmp, key, last_changed, present, append);
    if (present) return false;
    if (split.n == 2) {
      Entries<Key> root;
      root.add_nodes(split);
      root_ = root.build(0, root.n, kMaxLen);
      ++shift_;
    }
    ++cnt_;
    return true;
  }

  // Removes the key equal to key under cmp; false when there is none. A
  // leaf that would have to merge or borrow takes the persistent road.
  template <class C>
  bool disj_in_place(const Key& key, const C& cmp) {
    const N* probe = root_.get();
    while (!probe->is_leaf()) {
      const int i = lookup_range(cmp, probe->keys(), probe->len(), key);
      if (i < 0) return false;
      probe = probe->child(i);
    }
    if (lookup_exact(cmp, probe->keys(), probe->len(), key) < 0) return false;
    if (probe != root_.get() && probe->len() - 1 <= kMinLen) {
      *this = disj(key, cmp);
      return true;
    }
    if (root_->ref_count() != 1 || root_->capacity() != kMaxLen) root_ = Ref::adopt(N::with_room(root_.leak()));
    std::array<std::pair<N*, int>, 16> path;
    int depth = 0;
    N* node = root_.get();
    while (!node->is_leaf()) {
      const int i = lookup_range(cmp, node->keys(), node->len(), key);
      path[depth++] = {node, i};
      node = node->own_child(i);
    }
    const int i = lookup_exact(cmp, node->keys(), node->len(), key);
    bool last = i == node->len() - 1;
    node->erase_key(i);
    for (int d = depth - 1; d >= 0 && last; --d) {
      auto [branch, bi] = path[d];
      branch->refresh_key(bi);
      last = bi == branch->len() - 1;
    }
    --cnt_;
    return true;
  }

  // Puts key in the place of the stored key equal to old under cmp, when key
  // sorts there too (after the key before old and before the one after it):
  // the same keys as disj_in_place(old) then conj_in_place(key), but one path
  // is copied, exactly sized, from the first node another set shares, and
  // nothing splits or merges. False, changing nothing, when old is absent or
  // key sorts elsewhere.
  template <class C>
  bool replace_in_place(const Key& old, const Key& key, const C& cmp) {
    std::array<int, 16> at;  // the child taken at each branch level
    int depth = 0;
    const Key* before = nullptr;    // the key before old
    const N* after_tree = nullptr;  // the nearest subtree after old's leaf
    const N* node = root_.get();
    while (!node->is_leaf()) {
      const int i = lookup_range(cmp, node->keys(), node->len(), old);
      if (i < 0) return false;
      if (i > 0) before = &node->key(i - 1);
      if (i + 1 < node->len()) after_tree = node->child(i + 1);
      at[depth++] = i;
      node = node->child(i);
    }
    const int i = lookup_exact(cmp, node->keys(), node->len(), old);
    if (i < 0) return false;
    if (i > 0) before = &node->key(i - 1);
    const Key* after = nullptr;
    if (i + 1 < node->len()) {
      after = &node->key(i + 1);
    } else if (after_tree != nullptr) {
      while (!after_tree->is_leaf()) after_tree = after_tree->child(0);
      after = &after_tree->key(0);
    }
    if ((before != nullptr && cmp(*before, key) >= 0) || (after != nullptr && cmp(*after, key) <= 0)) return false;
    if (root_->ref_count() != 1) root_ = Ref::adopt(N::clone(root_.get()));
    std::array<N*, 16> path;
    N* n = root_.get();
    for (int d = 0; d < depth; ++d) {
      path[d] = n;
      n = n->own_child_as_is(at[d]);
    }
    n->set_key(i, key);
    // A new last key of a leaf is the limit key of the branches above it.
    bool last = i == n->len() - 1;
    for (int d = depth - 1; d >= 0 && last; --d) {
      path[d]->refresh_key(at[d]);
      last = at[d] == path[d]->len() - 1;
    }
    return true;
  }

  // Drops the room to grow that in-place building left in the nodes this set
  // alone reaches, once the building is over: a run of insertions at one end
  // leaves every node it split half full, and the room would otherwise stay
  // allocated for as long as the set lives. Keys and shape do not change; a
  // later in-place insertion copies such a node with room again first.
  void shrink_to_fit() {
    if (root_->ref_count() == 1) root_ = Ref::adopt(N::shrink_owned(root_.leak()));
  }

  // --- seeks and slices ----------------------------------------------------

  // Path of the first key >= key (nullptr: the zero path), or nullopt when
  // every key is smaller.
  template <class C>
  std::optional<Path> seek(const Key* key, const C& cmp) const {
    if (key == nullptr) return kZeroPath;
    const N* leaf = nullptr;
    return seek_leaf(key, cmp, leaf);
  }

  // The path just after the last key <= key (an exclusive end); nullptr: the
  // path just after the set's last key.
  template <class C>
  Path rseek(const Key* key, const C& cmp) const {
    if (key == nullptr) return end_path(root_.get(), shift_);
    Path path = kZeroPath;
    const N* node = root_.get();
    for (int level = shift_; level > 0; --level) {
      int i = binary_search_r(cmp, node->keys(), node->len() - 2, *key);
      path = path_set(path, level, i);
      node = node->child(i);
    }
    int i = binary_search_r(cmp, node->keys(), node->len() - 1, *key);
    return path_set(path, 0, i);
  }

  // Every key k with from <= k <= to under `cmp` (nullptr bounds are open),
  // in ascending order; an empty slice when there is none.
  template <class C>
  Slice<Key> slice(const Key* from, const Key* to, const C& cmp) const {
    const N* leaf = nullptr;
    std::optional<Path> start = seek_leaf(from, cmp, leaf);
    if (!start) return Slice<Key>();
    // A narrow range usually ends in the leaf it starts in: scan forward
    // there (the walk reads those keys next anyway) and descend again only
    // when the leaf runs out.
    const int len = leaf->len();
    int i = path_get(*start, 0);
    if (to != nullptr)
      while (i < len && cmp(leaf->key(i), *to) <= 0) ++i;
    const Path limit = (to != nullptr && i < len) ? path_set(*start, 0, i) : rseek(to, cmp);
    return Slice<Key>(root_, shift_, *start, limit, leaf);
  }
  Slice<Key> slice(const Key* from, const Key* to) const { return slice(from, to, cmp_); }
  Slice<Key> slice(const Key& from, const Key& to) const { return slice(&from, &to, cmp_); }
  // The whole set.
  Slice<Key> all() const {
    if (cnt_ == 0) return Slice<Key>();
    return Slice<Key>(root_, shift_, kZeroPath, end_path(root_.get(), shift_));
  }

 private:
  PersistentSortedSet(Ref root, int shift, std::size_t cnt, const Cmp& cmp)
      : root_(std::move(root)), shift_(shift), cnt_(cnt), cmp_(cmp) {}
  PersistentSortedSet with_root(Ref root, int shift, std::size_t cnt) const {
    return PersistentSortedSet(std::move(root), shift, cnt, cmp_);
  }

  // seek, also giving the leaf the path leads to.
  template <class C>
  std::optional<Path> seek_leaf(const Key* key, const C& cmp, const N*& leaf) const {
    Path path = kZeroPath;
    const N* node = root_.get();
    for (int level = shift_; level > 0; --level) {
      int i = key ? binary_search_l(cmp, node->keys(), node->len() - 2, *key) : 0;
      path = path_set(path, level, i);
      node = node->child(i);
    }
    int i = key ? binary_search_l(cmp, node->keys(), node->len() - 1, *key) : 0;
    if (i == node->len()) return std::nullopt;
    leaf = node;
    return path_set(path, 0, i);
  }

  static Ref leaf(std::initializer_list<std::span<const Key>> runs) { return Ref::adopt(N::make_leaf(runs)); }

  // Inserts key below node, which this set alone reaches and which has room
  // for kMaxLen entries. Returns the two nodes that replace node when it had
  // to split, else none; last_changed tells whether node's limit key
  // changed, present that an equal key was found (nothing inserted; the
  // nodes on the way down may have been copied, with the same keys). With
  // `append`, key is known to come after every key below node.
  template <class C>
  static NodeList<Key> insert_in_place(N* node, const C& cmp, const Key& key, bool& last_changed, bool& present,
                                       bool append) {
    NodeList<Key> out;
    const int len = node->len();
    if (node->is_leaf()) {
      const int i = append ? len : binary_search_l(cmp, node->keys(), len - 1, key);
      if (i < len && cmp(node->key(i), key) == 0) {
        present = true;
        return out;
      }
      if (len < kMaxLen) {
        node->insert_key(i, key);
        last_changed = i == len;
        return out;
      }
      // Split like conj does: 16 + 17 keys, each half with room.
      std::span<const Key> keys = node->key_span();
      std::span<const Key> k(&key, 1);
      const int middle = (len + 1) / 2;
      if (i > middle) {
        out.push(Ref::adopt(N::make_leaf({keys.subspan(0, middle)}, kMaxLen)));
        out.push(Ref::adopt(N::make_leaf({keys.subspan(middle, i - middle), k, keys.subspan(i)}, kMaxLen)));
      } else {
        out.push(Ref::adopt(N::make_leaf({keys.subspan(0, i), k, keys.subspan(i, middle - i)}, kMaxLen)));
        out.push(Ref::adopt(N::make_leaf({keys.subspan(middle)}, kMaxLen)));
      }
      return out;
    }
    const int i = append ? len - 1 : binary_search_l(cmp, node->keys(), len - 2, key);
    N* child = node->own_child(i);
    bool child_last = false;
    NodeList<Key> sub = insert_in_place(child, cmp, key, child_last, present, append);
    if (sub.n == 0) {
      if (child_last) {
        node->refresh_key(i);
        last_changed = i == len - 1;
      }
      return out;
    }
    if (len < kMaxLen) {
      node->replace_child(i, sub.nodes[0].leak());
      node->insert_child(i + 1, sub.nodes[1].leak());
      last_changed = i + 1 == len;
      return out;
    }
    // A full branch: 33 children split into 16 + 17, each half with room.
    Entries<Key> all;
    all.add_from(node, 0, i);
    all.add_nodes(sub);
    all.add_from(node, i + 1, len);
    const std::size_t half = all.n / 2;
    out.push(all.build(0, half, kMaxLen));
    out.push(all.build(half, all.n, kMaxLen));
    return out;
  }

  // nodes that replace `node` after adding `key`; none when it is present.
  template <class C>
  static NodeList<Key> node_conj(const N* node, const C& cmp, const Key& key) {
    NodeList<Key> out;
    int len = node->len();
    std::span<const Key> keys = node->key_span();
    if (node->is_leaf()) {
      int i = binary_search_l(cmp, keys.data(), len - 1, key);
      if (i < len && cmp(key, keys[i]) == 0) return out;
      std::span<const Key> k(&key, 1);
      if (len == kMaxLen) {
        // The leaf splits into 16 + 17 keys; a key landing exactly at the
        // middle becomes the left leaf's last key.
        const int middle = (len + 1) / 2;
        if (i > middle) {
          out.push(leaf({keys.subspan(0, middle)}));
          out.push(leaf({keys.subspan(middle, i - middle), k, keys.subspan(i)}));
        } else {
          out.push(leaf({keys.subspan(0, i), k, keys.subspan(i, middle - i)}));
          out.push(leaf({keys.subspan(middle)}));
        }
      } else {
        out.push(leaf({keys.subspan(0, i), k, keys.subspan(i)}));
      }
      return out;
    }
    int i = binary_search_l(cmp, keys.data(), len - 2, key);
    NodeList<Key> sub = node_conj(node->child(i), cmp, key);
    if (sub.n == 0) return out;
    Entries<Key> entries;
    entries.add_from(node, 0, i);
    entries.add_nodes(sub);
    entries.add_from(node, i + 1, len);
    if (entries.n <= static_cast<std::size_t>(kMaxLen)) {
      out.push(entries.build());
    } else {
      // 33 children: split into 16 + 17.
      const std::size_t half = entries.n / 2;
      out.push(entries.build(0, half));
      out.push(entries.build(half, entries.n));
    }
    return out;
  }

  // nodes that replace `node` together with its given siblings after
  // removing `key`; none when it is absent.
  template <class C>
  static NodeList<Key> node_disj(const N* node, const C& cmp, const Key& key, bool is_root, const N* left,
                                 const N* right) {
    int len = node->len();
    if (node->is_leaf()) {
      std::span<const Key> keys = node->key_span();
      int i = lookup_exact(cmp, keys.data(), len, key);
      if (i < 0) return {};
      return rotate(leaf({keys.subspan(0, i), keys.subspan(i + 1)}), is_root, left, right);
    }
    int i = lookup_range(cmp, node->keys(), len, key);
    if (i < 0) return {};
    const N* child_left = i >= 1 ? node->child(i - 1) : nullptr;
    const N* child_right = i + 1 < len ? node->child(i + 1) : nullptr;
    NodeList<Key> sub = node_disj(node->child(i), cmp, key, false, child_left, child_right);
    if (sub.n == 0) return {};
    int from = child_left ? i - 1 : i;
    int to = child_right ? i + 2 : i + 1;
    Entries<Key> entries;
    entries.add_from(node, 0, from);
    entries.add_nodes(sub);
    entries.add_from(node, to, len);
    return rotate(entries.build(), is_root, left, right);
  }

  // Keeps a node that shrank within bounds by merging it with a sibling, or
  // rebalancing against one. Merging prefers the left sibling; rebalancing
  // takes entries from the sibling with fewer, the right one on a tie.
  static NodeList<Key> rotate(Ref node, bool is_root, const N* left, const N* right) {
    NodeList<Key> out;
    auto keep = [](const N* n) { return Ref::share(const_cast<N*>(n)); };
    if (is_root) {
      out.push(std::move(node));
    } else if (node->len() > kMinLen) {
      out.push(keep(left));
      out.push(std::move(node));
      out.push(keep(right));
    } else if (left && left->len() <= kMinLen) {
      out.push(merge(left, node.get()));
      out.push(keep(right));
    } else if (right && right->len() <= kMinLen) {
      out.push(keep(left));
      out.push(merge(node.get(), right));
    } else if (left && (!right || left->len() < right->len())) {
      auto [a, b] = merge_n_split(left, node.get());
      out.push(std::move(a));
      out.push(std::move(b));
      out.push(keep(right));
    } else {
      auto [a, b] = merge_n_split(node.get(), right);
      out.push(keep(left));
      out.push(std::move(a));
      out.push(std::move(b));
    }
    return out;
  }

  // One node holding a's entries followed by b's (same kind).
  static Ref merge(const N* a, const N* b) {
    if (a->is_leaf()) return leaf({a->key_span(), b->key_span()});
    Entries<Key> entries;
    entries.add_all(a);
    entries.add_all(b);
    return entries.build();
  }

  // Two nodes sharing a's and b's entries: the first gets (total / 2).
  static std::pair<Ref, Ref> merge_n_split(const N* a, const N* b) {
    const int total = a->len() + b->len();
    const int half = total / 2;
    if (a->is_leaf()) {
      std::span<const Key> ka = a->key_span(), kb = b->key_span();
      if (half <= a->len()) return {leaf({ka.subspan(0, half)}), leaf({ka.subspan(half), kb})};
      return {leaf({ka, kb.subspan(0, half - a->len())}), leaf({kb.subspan(half - a->len())})};
    }
    Entries<Key> entries;
    entries.add_all(a);
    entries.add_all(b);
    return {entries.build(0, static_cast<std::size_t>(half)), entries.build(static_cast<std::size_t>(half), entries.n)};
  }

  Ref root_;
  int shift_ = 0;
  std::size_t cnt_ = 0;
  [[no_unique_address]] Cmp cmp_;
};

}  // namespace zorva::store::impl::persistent_sorted_set
