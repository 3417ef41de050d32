// Random numbers. A seedable source for tests and the process-wide one.
// Not thread-safe: each thread keeps its own source.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zorva {

// xoshiro256** seeded through splitmix64.
class Random {
 public:
  explicit Random(std::uint64_t seed);
  // Seeded from the operating system's entropy source.
  static Random from_entropy();

  std::uint64_t next_u64();
  // Uniform in [0, 1).
  double next_double();
  // Uniform in [0, bound). REQUIRES: bound > 0.
  std::uint64_t next_below(std::uint64_t bound);

 private:
  std::uint64_t s_[4];
};

// The calling thread's source (seeded from entropy unless seed_random was called).
Random& thread_random();
void seed_random(std::uint64_t seed);
// Uniform in [0, 1) from thread_random().
double rand_double();

// Fills a buffer from the operating system's entropy source.
void fill_entropy(void* buf, std::size_t len);

}  // namespace zorva
