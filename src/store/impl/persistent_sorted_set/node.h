// Nodes of the persistent B+-tree behind the store's sorted sets.
//
// Thread use: single-threaded like every value of the store (reference counts
// are plain integers). A tree reachable from a published set may be read from
// any thread as long as no other thread copies or drops references to it.
//
// Invariants:
// (1) A node reachable from a published root is never mutated; an update
//     builds new nodes along one path and shares every other node.
// (2) A leaf holds its keys in strictly ascending order; a branch holds, for
//     each child, the child's last key (its limit key) and the child itself.
// (3) All children of one branch are of the same kind and depth.
// (4) A node holds at most kMaxLen entries; after every update a non-root
//     node holds more than kMinLen - 1 of them (between 16 and 32).
// (5) Only a node that one set alone reaches (reference count 1 all the way
//     from that set's root) is ever edited in place, and only by that set's
//     in-place building.
//
// Memory layout: one allocation per node,
//   [header: refs, len, leaf, cap][keys: cap x Key][children: cap x Node* (branch only)]
// of which the first len entries are live. Nodes of persistent updates are
// sized exactly (cap == len); nodes built in place for a set that one owner
// alone holds (a transaction's working index) have room for kMaxLen.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <new>
#include <span>
#include <utility>

#include "store/impl/persistent_sorted_set/node_memory.h"

namespace zorva::store::impl::persistent_sorted_set {

inline constexpr int kLevelBits = 5;
inline constexpr int kMaxLen = 1 << kLevelBits;  // entries per node at most
inline constexpr int kMinLen = kMaxLen / 2;      // at most this many after a removal: merge or rebalance

template <class Key>
class Node {
 public:
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;

  bool is_leaf() const { return leaf_ != 0; }
  int len() const { return len_; }
  const Key* keys() const { return reinterpret_cast<const Key*>(reinterpret_cast<const char*>(this) + kKeysOffset); }
  std::span<const Key> key_span() const { return {keys(), static_cast<std::size_t>(len_)}; }
  const Key& key(int i) const { return keys()[i]; }
  // The last key beneath this node. REQUIRES: len() > 0.
  const Key& lim_key() const { return keys()[len_ - 1]; }
  // REQUIRES: !is_leaf().
  Node* const* children() const {
    return reinterpret_cast<Node* const*>(reinterpret_cast<const char*>(this) + children_offset(cap_));
  }
  int capacity() const { return cap_; }
  Node* child(int i) const { return children()[i]; }
  std::uint32_t ref_count() const { return refs_; }

  void retain() { ++refs_; }
  static void release(Node* n) {
    if (n != nullptr && --n->refs_ == 0) destroy(n);
  }

  // A leaf whose keys are the concatenation of the given runs, with room for
  // cap keys (0: exactly those).
  static Node* make_leaf(std::initializer_list<std::span<const Key>> runs, std::size_t cap = 0) {
    Node* n = allocate(total(runs), true, cap);
    Key* out = n->mutable_keys();
    for (std::span<const Key> run : runs)
      for (const Key& k : run) new (out++) Key(k);
    return n;
  }

  // A branch over the given children; keys[i] points at the limit key of
  // kids[i] (taken from an existing branch where one holds it, so building
  // does not touch every child). Each child gains one reference. Room for
  // cap children (0: exactly these).
  static Node* make_branch(std::span<Node* const> kids, std::span<const Key* const> keys, std::size_t cap = 0) {
    assert(kids.size() == keys.size());
    Node* n = allocate(kids.size(), false, cap);
    Key* out = n->mutable_keys();
    Node** dst = n->mutable_children();
    for (std::size_t i = 0; i < kids.size(); ++i) {
      new (out + i) Key(*keys[i]);
      kids[i]->retain();
      dst[i] = kids[i];
    }
    return n;
  }

  static Node* make_empty_leaf() { return allocate(0, true); }

  // A copy of n (keys copied, children shared) with room for cap entries
  // (0: exactly its own).
  static Node* clone(const Node* n, std::size_t cap = 0) {
    if (n->is_leaf()) return make_leaf({n->key_span()}, cap);
    const Key* keys[kMaxLen + 1];
    for (int i = 0; i < n->len_; ++i) keys[i] = &n->key(i);
    const auto len = static_cast<std::size_t>(n->len_);
    return make_branch({n->children(), len}, {keys, len}, cap);
  }
  static Node* clone_with_room(const Node* n) { return clone(n, kMaxLen); }

  // In-place edits, for the one owner of a node no one else can reach
  // (REQUIRES: ref_count() == 1 along the whole path from its set's root).
  // Room for a new entry: REQUIRES len() < capacity().
  // Leaf: key goes in at i.
  void insert_key(int i, const Key& key) {
    assert(len_ < cap_ && is_leaf());
    Key* k = mutable_keys();
    shift_right(k, i);
    if (i == len_)
      new (k + i) Key(key);
    else
      k[i] = key;
    ++len_;
  }
  // Branch: child c (whose reference the node takes over) goes in at i.
  void insert_child(int i, Node* c) {
    assert(len_ < cap_ && !is_leaf());
    Key* k = mutable_keys();
    shift_right(k, i);
    if (i == len_)
      new (k + i) Key(c->lim_key());
    else
      k[i] = c->lim_key();
    Node** kids = mutable_children();
    for (int j = len_; j > i; --j) kids[j] = kids[j - 1];
    kids[i] = c;
    ++len_;
  }
  // Branch: child i becomes c (whose reference the node takes over); the old
  // child is released.
  void replace_child(int i, Node* c) {
    Node** kids = mutable_children();
    Node* old = kids[i];
    kids[i] = c;
    mutable_keys()[i] = c->lim_key();
    release(old);
  }
  // The node that takes n's place for its holder, which gives up its
  // reference to n: one that the holder alone reaches, with room for kMaxLen
  // entries. n itself when it is that already; n's entries moved into a
  // roomy node when only the room is missing (n is freed); else a copy
  // (keys copied, children shared), n staying with its other holders.
  static Node* with_room(Node* n) {
    if (n->refs_ != 1) {
      Node* c = clone_with_room(n);
      release(n);
      return c;
    }
    return n->cap_ == kMaxLen ? n : moved(n, kMaxLen);
  }
  // Branch: child i is made one that this node alone holds, with room.
  Node* own_child(int i) {
    Node* c = child(i);
    if (c->refs_ == 1 && c->cap_ == kMaxLen) return c;
    Node** kids = mutable_children();
    kids[i] = with_room(c);
    return kids[i];
  }
  // Branch: child i is made one that this node alone holds, copied as it is
  // (no room added) when shared.
  Node* own_child_as_is(int i) {
    Node* c = child(i);
    if (c->refs_ == 1) return c;
    Node** kids = mutable_children();
    kids[i] = clone(c);
    release(c);
    return kids[i];
  }
  // Leaf: the key at i becomes key. REQUIRES: key keeps the order.
  void set_key(int i, const Key& key) {
    assert(is_leaf() && i < len_);
    mutable_keys()[i] = key;
  }
  // This node's entries, and below it those of every node that it alone
  // reaches, moved into nodes with no spare room; the old nodes are freed.
  // Returns the node that takes n's place. REQUIRES: n->ref_count() == 1
  // along the whole path from its set's root.
  static Node* shrink_owned(Node* n) {
    if (!n->is_leaf()) {
      Node** kids = n->mutable_children();
      for (int i = 0; i < n->len_; ++i)
        if (kids[i]->refs_ == 1) kids[i] = shrink_owned(kids[i]);
    }
    if (n->cap_ == n->len_) return n;
    return moved(n, 0);
  }
  // Leaf: the key at i goes away.
  void erase_key(int i) {
    assert(is_leaf() && i < len_);
    Key* k = mutable_keys();
    for (int j = i; j + 1 < len_; ++j) k[j] = std::move(k[j + 1]);
    k[len_ - 1].~Key();
    --len_;
  }
  // Branch: key i follows child i's limit key again.
  void refresh_key(int i) { mutable_keys()[i] = child(i)->lim_key(); }

 private:
  Node(std::size_t len, bool leaf, std::size_t cap)
      : len_(static_cast<std::uint16_t>(len)), leaf_(leaf ? 1 : 0), cap_(static_cast<std::uint8_t>(cap)) {}

  // n's entries moved into a new node with room for cap (0: exactly them);
  // n is freed. REQUIRES: n->ref_count() == 1.
  static Node* moved(Node* n, std::size_t cap) {
    Node* m = allocate(n->len_, n->is_leaf(), cap);
    Key* from = n->mutable_keys();
    Key* to = m->mutable_keys();
    for (int i = 0; i < n->len_; ++i) {
      new (to + i) Key(std::move(from[i]));
      from[i].~Key();
    }
    if (!n->is_leaf()) {
      Node** a = n->mutable_children();
      Node** b = m->mutable_children();
      for (int i = 0; i < n->len_; ++i) b[i] = a[i];
    }
    const std::size_t bytes = n->bytes();
    n->~Node();
    free_node_memory(n, bytes);
    return m;
  }

  // Moves keys i..len-1 one place up. REQUIRES: len < cap.
  void shift_right(Key* k, int i) {
    if (i == len_) return;
    new (k + len_) Key(std::move(k[len_ - 1]));
    for (int j = len_ - 1; j > i; --j) k[j] = std::move(k[j - 1]);
  }

  static constexpr std::size_t align_up(std::size_t n, std::size_t a) { return (n + a - 1) / a * a; }
  static constexpr std::size_t kAlign = alignof(Key) > alignof(Node*) ? alignof(Key) : alignof(Node*);
  static_assert(kAlign <= alignof(std::max_align_t), "node memory is aligned for fundamental types only");
  static constexpr std::size_t kKeysOffset = align_up(sizeof(std::uint32_t) + 2 * sizeof(std::uint16_t), kAlign);
  static constexpr std::size_t children_offset(std::size_t len) {
    return align_up(kKeysOffset + len * sizeof(Key), alignof(Node*));
  }

  static std::size_t total(std::initializer_list<std::span<const Key>> runs) {
    std::size_t len = 0;
    for (auto run : runs) len += run.size();
    return len;
  }

  Key* mutable_keys() { return reinterpret_cast<Key*>(reinterpret_cast<char*>(this) + kKeysOffset); }
  Node** mutable_children() { return reinterpret_cast<Node**>(reinterpret_cast<char*>(this) + children_offset(cap_)); }

  static std::size_t bytes_for(bool leaf, std::size_t cap) {
    const std::size_t n = leaf ? kKeysOffset + cap * sizeof(Key) : children_offset(cap) + cap * sizeof(Node*);
    return align_up(n, 8);
  }
  std::size_t bytes() const { return bytes_for(is_leaf(), cap_); }

  static Node* allocate(std::size_t len, bool leaf, std::size_t cap = 0) {
    if (cap < len) cap = len;
    assert(cap <= static_cast<std::size_t>(kMaxLen) + 1);
    void* mem = allocate_node_memory(bytes_for(leaf, cap));
    return new (mem) Node(len, leaf, cap);
  }

  static void destroy(Node* n) {
    Key* k = n->mutable_keys();
    for (int i = 0; i < n->len_; ++i) k[i].~Key();
    if (!n->is_leaf()) {
      Node** kids = n->mutable_children();
      for (int i = 0; i < n->len_; ++i) release(kids[i]);
    }
    const std::size_t bytes = n->bytes();
    n->~Node();
    free_node_memory(n, bytes);
  }

  std::uint32_t refs_ = 1;
  std::uint16_t len_;
  std::uint8_t leaf_;
  std::uint8_t cap_;  // entries the allocation has room for (>= len_)
};

// Owning reference to a node. Intentionally copyable.
template <class Key>
class NodeRef {
 public:
  using N = Node<Key>;
  NodeRef() = default;
  // Takes over a node created with a reference count of one.
  static NodeRef adopt(N* n) {
    NodeRef r;
    r.n_ = n;
    return r;
  }
  static NodeRef share(N* n) {
    if (n) n->retain();
    return adopt(n);
  }
  NodeRef(const NodeRef& o) : n_(o.n_) {
    if (n_) n_->retain();
  }
  NodeRef(NodeRef&& o) noexcept : n_(std::exchange(o.n_, nullptr)) {}
  NodeRef& operator=(NodeRef o) noexcept {
    std::swap(n_, o.n_);
    return *this;
  }
  ~NodeRef() { N::release(n_); }

  N* get() const { return n_; }
  // Gives up ownership without releasing.
  N* leak() { return std::exchange(n_, nullptr); }
  N* operator->() const { return n_; }
  explicit operator bool() const { return n_ != nullptr; }

 private:
  N* n_ = nullptr;
};

}  // namespace zorva::store::impl::persistent_sorted_set
