#include "store/impl/persistent_sorted_set/node_memory.h"

#include <cstdlib>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZORVA_POISON(p, n) ASAN_POISON_MEMORY_REGION(p, n)
#define ZORVA_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION(p, n)
#else
#define ZORVA_POISON(p, n) ((void)(p), (void)(n))
#define ZORVA_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

namespace zorva::store::impl::persistent_sorted_set {
namespace {

constexpr std::size_t kGranule = 8;
constexpr std::size_t kClasses = 384;              // blocks up to 3 KiB are kept
constexpr std::size_t kMaxHeldBytes = 512 * 1024;  // per thread
// Per size: a burst of one size (a load freeing its roomy nodes) must not
// fill the pool and leave the sizes that later updates use going to malloc.
constexpr std::size_t kMaxHeldPerClass = kMaxHeldBytes / 32;

struct FreeBlock {
  FreeBlock* next;
};

// Zero-initialised, so a thread's first use needs no set-up. When the
// thread ends the blocks still held go back to the allocator, and the pool
// stays closed: nodes released later (by other thread-local or static
// objects going away) are freed directly.
struct Pool {
  FreeBlock* heads[kClasses];
  std::size_t held_in[kClasses];
  std::size_t held;
  ~Pool() {
    for (std::size_t c = 0; c < kClasses; ++c) {
      while (FreeBlock* b = heads[c]) {
        ZORVA_UNPOISON(b, c * kGranule);
        heads[c] = b->next;
        std::free(b);
      }
    }
    held = kClosed;
  }
  static constexpr std::size_t kClosed = kMaxHeldBytes + 1;
};

// The library is loaded with the program, never opened later: the cheap
// thread-local access is safe.
__attribute__((tls_model("initial-exec"))) thread_local Pool t_pool;

}  // namespace

void* allocate_node_memory(std::size_t bytes) {
  const std::size_t c = bytes / kGranule;
  if (c < kClasses) {
    Pool& pool = t_pool;
    if (FreeBlock* b = pool.heads[c]) {
      ZORVA_UNPOISON(b, bytes);
      pool.heads[c] = b->next;
      pool.held -= bytes;
      pool.held_in[c] -= bytes;
      return b;
    }
  }
  if (void* p = std::malloc(bytes)) return p;
  throw std::bad_alloc();
}

void free_node_memory(void* block, std::size_t bytes) noexcept {
  const std::size_t c = bytes / kGranule;
  Pool& pool = t_pool;
  if (c >= kClasses || pool.held + bytes > kMaxHeldBytes || pool.held_in[c] + bytes > kMaxHeldPerClass) {
    std::free(block);
    return;
  }
  auto* b = static_cast<FreeBlock*>(block);
  b->next = pool.heads[c];
  pool.heads[c] = b;
  pool.held += bytes;
  pool.held_in[c] += bytes;
  // The link stays readable: the sanitizer's leak check does not follow
  // pointers kept in poisoned memory, and would count the blocks behind it lost.
  ZORVA_POISON(static_cast<char*>(block) + sizeof(FreeBlock), bytes - sizeof(FreeBlock));
}

std::size_t held_node_memory() noexcept { return t_pool.held; }

}  // namespace zorva::store::impl::persistent_sorted_set
