// Forward walks over a range of a persistent sorted set: Cursor (one
// position, advanced in place) and Slice (an owned range that hands out
// cursors and chunks).
//
// Thread use: like the set. A Slice keeps its tree alive, so it stays valid
// and unchanged while newer sets are derived from the one it came from; a
// Cursor borrows the tree and is valid only while its Slice (or set) lives.
//
// Invariants:
// (1) A Cursor is valid exactly while cursor_ < limit_; when valid, leaf_ is
//     the leaf the cursor path leads to and index_ its leaf index.
// (2) Moving within a leaf is an increment of the path and of the index; the
//     tree is walked from the root only when crossing into another leaf.
#pragma once

#include <cstddef>
#include <iterator>
#include <span>
#include <type_traits>
#include <utility>

#include "store/impl/persistent_sorted_set/node.h"
#include "store/impl/persistent_sorted_set/path.h"

namespace zorva::store::impl::persistent_sorted_set {

template <class Key>
class Cursor {
 public:
  using N = Node<Key>;
  // Intentionally copyable.
  Cursor() = default;
  // REQUIRES: start < limit, both paths of the tree at root/shift (limit may
  // be an exclusive end path).
  Cursor(const N* root, int shift, Path start, Path limit, const N* start_leaf = nullptr)
      : root_(root), shift_(shift), cursor_(start), limit_(limit) {
    if (start < limit) {
      leaf_ = start_leaf ? start_leaf : leaf_for(root, shift, start);
      index_ = path_get(start, 0);
    }
  }

  bool valid() const { return cursor_ < limit_; }
  // REQUIRES: valid().
  const Key& key() const { return leaf_->key(index_); }
  Path path() const { return cursor_; }
  Path limit() const { return limit_; }

  // Moves to the next key of the range; afterwards valid() may be false.
  void next() {
    if (index_ + 1 < leaf_->len()) {
      ++cursor_;
      ++index_;
      return;
    }
    cursor_ = next_path(root_, shift_, cursor_);
    enter_leaf();
  }

  // The unread keys of the current leaf within the range. REQUIRES: valid().
  std::span<const Key> chunk() const {
    int stop = path_same_leaf(cursor_, limit_) ? path_get(limit_, 0) : leaf_->len();
    return {leaf_->keys() + index_, static_cast<std::size_t>(stop - index_)};
  }

  // Moves to the first key of the next leaf (or past the range end).
  void next_chunk() {
    cursor_ = next_path(root_, shift_, path_set(cursor_, 0, leaf_->len() - 1));
    enter_leaf();
  }

 private:
  void enter_leaf() {
    if (cursor_ < limit_) {
      leaf_ = leaf_for(root_, shift_, cursor_);
      index_ = path_get(cursor_, 0);
    } else {
      cursor_ = limit_;
    }
  }

  const N* root_ = nullptr;
  int shift_ = 0;
  const N* leaf_ = nullptr;
  int index_ = 0;
  Path cursor_ = 0;
  Path limit_ = 0;
};

// A range [start, limit) of one tree, holding a reference to the tree.
// Intentionally copyable (copies share the tree). An empty slice holds no
// tree.
template <class Key>
class Slice {
 public:
  using N = Node<Key>;
  Slice() = default;
  // start_leaf, when given, is the leaf that `start` leads to.
  Slice(NodeRef<Key> root, int shift, Path start, Path limit, const N* start_leaf = nullptr)
      : root_(start < limit ? std::move(root) : NodeRef<Key>()), shift_(shift), start_(start), limit_(limit) {
    if (!root_) {
      start_ = limit_ = 0;
    } else {
      start_leaf_ = start_leaf ? start_leaf : leaf_for(root_.get(), shift_, start_);
    }
  }

  bool empty() const { return start_ >= limit_; }
  Path start() const { return start_; }
  Path limit() const { return limit_; }
  Cursor<Key> cursor() const { return Cursor<Key>(root_.get(), shift_, start_, limit_, start_leaf_); }

  // The first key. REQUIRES: !empty().
  const Key& first() const { return cursor().key(); }

  // Calls f(span) for each leaf's run of keys in order. Returns early when
  // f returns false (f may also return void).
  template <class F>
  void for_each_chunk(F&& f) const {
    for (Cursor<Key> c = cursor(); c.valid(); c.next_chunk()) {
      if constexpr (std::is_same_v<decltype(f(c.chunk())), bool>) {
        if (!f(c.chunk())) return;
      } else {
        f(c.chunk());
      }
    }
  }

  // Number of keys in the range (walks the leaves, not the keys).
  std::size_t count() const {
    std::size_t n = 0;
    for_each_chunk([&](std::span<const Key> s) { n += s.size(); });
    return n;
  }

  class iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = Key;
    using difference_type = std::ptrdiff_t;
    using pointer = const Key*;
    using reference = const Key&;
    iterator() = default;
    explicit iterator(Cursor<Key> c) : c_(c) {}
    reference operator*() const { return c_.key(); }
    pointer operator->() const { return &c_.key(); }
    iterator& operator++() {
      c_.next();
      return *this;
    }
    iterator operator++(int) {
      iterator t = *this;
      c_.next();
      return t;
    }
    // Iterators of one slice are equal when at the same path; every
    // exhausted iterator equals end().
    friend bool operator==(const iterator& a, const iterator& b) {
      return (a.c_.valid() ? a.c_.path() : -1) == (b.c_.valid() ? b.c_.path() : -1);
    }

   private:
    Cursor<Key> c_;
  };
  iterator begin() const { return iterator(cursor()); }
  iterator end() const { return iterator(); }

 private:
  NodeRef<Key> root_;
  int shift_ = 0;
  Path start_ = 0;
  Path limit_ = 0;
  const N* start_leaf_ = nullptr;
};

}  // namespace zorva::store::impl::persistent_sorted_set
