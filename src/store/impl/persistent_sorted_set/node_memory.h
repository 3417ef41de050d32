// Storage for the sorted set's nodes.
//
// Every update of a set copies the nodes along one path (a few blocks of a
// few hundred bytes to two kilobytes) and, once the old set goes, frees the
// old path: blocks of the same few sizes come and go in bursts. Freed blocks
// are kept per size and per thread for the next node of that size, up to a
// bound per size and one in all, instead of going back through the general allocator each time.
//
// Any thread; a block may be freed on another thread than the one that made
// it. Blocks are aligned for any fundamental type.
#pragma once

#include <cstddef>

namespace zorva::store::impl::persistent_sorted_set {

// A block of `bytes` (a multiple of 8, at least 8). Throws std::bad_alloc.
void* allocate_node_memory(std::size_t bytes);
// Gives back a block from allocate_node_memory with the same size.
void free_node_memory(void* block, std::size_t bytes) noexcept;
// Bytes held for reuse by the calling thread.
std::size_t held_node_memory() noexcept;

}  // namespace zorva::store::impl::persistent_sorted_set
