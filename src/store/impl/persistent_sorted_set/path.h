// Positions in a persistent sorted set's tree, encoded as one integer.
//
// A key reached from the root through child indexes k(shift) ... k(1) and
// found at index k(0) of its leaf has the path k(0) + k(1)*32 + k(2)*32^2 ...
// Since no node holds more than 32 entries, the numeric order of paths is the
// order of their keys, so a range end test is one integer comparison. A leaf
// index equal to the leaf's length names the place just after its last key
// (for a full leaf it carries into the level above).
//
// Thread use: pure functions over immutable nodes.
#pragma once

#include <cstdint>
#include <optional>

#include "store/impl/persistent_sorted_set/node.h"

namespace zorva::store::impl::persistent_sorted_set {

using Path = std::int64_t;

inline constexpr Path kZeroPath = 0;
inline constexpr Path kBitMask = kMaxLen - 1;

inline int path_get(Path path, int level) { return static_cast<int>((path >> (kLevelBits * level)) & kBitMask); }

// The index may be kMaxLen (one past a full leaf) or -1 (before an empty
// leaf); the result then carries into, or borrows from, the levels above.
inline Path path_set(Path path, int level, int index) {
  Path old = path_get(path, level);
  Path weight = Path{1} << (kLevelBits * level);
  return path - old * weight + static_cast<Path>(index) * weight;
}

inline bool path_same_leaf(Path a, Path b) { return (a >> kLevelBits) == (b >> kLevelBits); }

// The leaf that `path` leads to. REQUIRES: the path names an existing leaf.
template <class Key>
const Node<Key>* leaf_for(const Node<Key>* root, int shift, Path path) {
  const Node<Key>* node = root;
  for (int level = shift; level > 0; --level) node = node->child(path_get(path, level));
  return node;
}

// `path` completed with the indexes of the last key under `node`, which lies
// at `level`. For an empty root leaf this gives -1.
template <class Key>
Path rpath(const Node<Key>* node, Path path, int level) {
  while (level > 0) {
    path = path_set(path, level, node->len() - 1);
    node = node->child(node->len() - 1);
    --level;
  }
  return path_set(path, 0, node->len() - 1);
}

// The path of the key after the one `path` names among the keys under
// `node`, or nullopt when it names the node's last key. The result is built
// from the zero path upward, each level writing its own index.
template <class Key>
std::optional<Path> next_path_impl(const Node<Key>* node, Path path, int level) {
  int i = path_get(path, level);
  if (level == 0) {
    if (i + 1 >= node->len()) return std::nullopt;
    return path_set(kZeroPath, 0, i + 1);
  }
  std::optional<Path> sub = next_path_impl(node->child(i), path, level - 1);
  if (!sub) {
    if (i + 1 >= node->len()) return std::nullopt;
    sub = kZeroPath;
    ++i;
  }
  return path_set(*sub, level, i);
}

// The path of the next key of the tree, or the place just after its last key.
template <class Key>
Path next_path(const Node<Key>* root, int shift, Path path) {
  if (path < 0) return kZeroPath;
  if (std::optional<Path> p = next_path_impl(root, path, shift)) return *p;
  return rpath(root, kZeroPath, shift) + 1;
}

// The place just after the tree's last key: the exclusive end of a full walk.
template <class Key>
Path end_path(const Node<Key>* root, int shift) {
  return rpath(root, kZeroPath, shift) + 1;
}

}  // namespace zorva::store::impl::persistent_sorted_set
