// The per-thread pool of node blocks: what it keeps for reuse and what it
// hands back.
#include "store/impl/persistent_sorted_set/node_memory.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace zorva::store::impl::persistent_sorted_set {
namespace node_memory_test {

// Frees n blocks of `bytes` each (allocated first, so the pool gives out what
// it holds before new ones are made).
void burst(std::size_t bytes, int n) {
  std::vector<void*> blocks;
  for (int i = 0; i < n; ++i) blocks.push_back(allocate_node_memory(bytes));
  for (void* b : blocks) free_node_memory(b, bytes);
}

// A burst of one size (a load freeing its roomy nodes) leaves room in the
// pool for other sizes, so later updates of other sizes still find blocks
// kept for them; and a block freed is the one given for the next request of
// its size. Run on a fresh thread, so the pool starts empty.
TEST(NodeMemory, ABurstOfOneSizeLeavesRoomForTheOthers) {
  std::thread([] {
    ASSERT_EQ(held_node_memory(), 0u);
    burst(1544, 2000);
    const std::size_t after_burst = held_node_memory();
    EXPECT_GT(after_burst, 0u);
    EXPECT_LT(after_burst, 512u * 1024 / 2) << "one size took most of the pool";
    for (std::size_t bytes = 800; bytes < 1600; bytes += 48) {
      SCOPED_TRACE(bytes);
      const std::size_t before = held_node_memory();
      void* b = allocate_node_memory(bytes);
      free_node_memory(b, bytes);
      ASSERT_EQ(held_node_memory(), before + bytes) << "the block was not kept";
      EXPECT_EQ(allocate_node_memory(bytes), b);
      free_node_memory(b, bytes);
    }
  }).join();
}

}  // namespace node_memory_test
}  // namespace zorva::store::impl::persistent_sorted_set
