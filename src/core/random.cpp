/*
 * Generates pseudo-random numbers from a 256-bit state expanded from one 64-bit seed. Each thread
 * owns a separate state, seeded on first use from getrandom, or replaced by seed_random for the
 * calling thread alone; equal seeds replay equal sequences.
 */
#include "core/random.h"

#include <sys/random.h>

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace zorva {

namespace {

std::uint64_t splitmix64(std::uint64_t& x) {
  std::uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

std::uint64_t rotl(std::uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }

thread_local std::optional<Random> t_random;

}  // namespace

void fill_entropy(void* buf, std::size_t len) {
  auto* p = static_cast<unsigned char*>(buf);
  // getrandom may deliver fewer bytes than asked, so the loop continues behind what has arrived.
  while (len > 0) {
    const ssize_t n = getrandom(p, len, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    p += n;
    len -= static_cast<std::size_t>(n);
  }
}

// Each call advances the local seed, so the four words differ and the state cannot be all zero,
// from which the generator would never leave.
Random::Random(std::uint64_t seed) {
  for (auto& s : s_) s = splitmix64(seed);
}

Random Random::from_entropy() {
  std::uint64_t seed;
  fill_entropy(&seed, sizeof seed);
  return Random(seed);
}

std::uint64_t Random::next_u64() {
  const std::uint64_t result = rotl(s_[1] * 5, 7) * 9;
  const std::uint64_t t = s_[1] << 17;
  s_[2] ^= s_[0];
  s_[3] ^= s_[1];
  s_[1] ^= s_[2];
  s_[0] ^= s_[3];
  s_[2] ^= t;
  s_[3] = rotl(s_[3], 45);
  return result;
}

double Random::next_double() { return static_cast<double>(next_u64() >> 11) * 0x1.0p-53; }

std::uint64_t Random::next_below(std::uint64_t bound) {
  // Rejection keeps the result unbiased.
  const std::uint64_t limit = -bound % bound;
  // With bound 10, limit is 2^64 mod 10 = 6: draws 0 to 5 are rejected, and the count of those
  // left is a multiple of 10.
  for (;;) {
    const std::uint64_t r = next_u64();
    if (r >= limit) return r % bound;
  }
}

Random& thread_random() {
  if (!t_random) t_random.emplace(Random::from_entropy());
  return *t_random;
}

void seed_random(std::uint64_t seed) { t_random.emplace(Random(seed)); }

double rand_double() { return thread_random().next_double(); }

}  // namespace zorva
