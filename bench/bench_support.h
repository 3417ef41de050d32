// Helpers the benchmark programs share: large files of known pseudo-random bytes, a world made
// once per program, and work run on a thread of its own while the loop serves a loopback backend.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "core/qtloop/qt_loop.h"

namespace zorva::bench {

// Writes `bytes` (a whole number of MiB) of xorshift output to `path`: incompressible, and the
// same in every run.
inline void writePseudoRandomFile(const std::string& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::string block(1 << 20, '\0');
  std::uint64_t x = 88172645463325252ull;
  for (std::size_t b = 0; b < bytes / block.size(); ++b) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&block[i], &x, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
}

// The program's one `World` (with a temporary folder `dir`), made on first use. It is left
// standing at exit (its backend's threads may still run), but its files go.
template <class World>
World& standingWorld() {
  static World* w = [] {
    auto* made = new World();
    std::atexit([] { standingWorld<World>().dir.remove(); });
    return made;
  }();
  return *w;
}

// Runs `work` on a thread while `loop` serves (a backend on loopback), for at most `cap`.
template <class T>
T onThread(async::QtLoop& loop, const std::function<T()>& work, std::chrono::milliseconds cap) {
  std::atomic<bool> done{false};
  T result{};
  std::thread t([&, poster = loop.poster()] {
    result = work();
    done = true;
    poster.post([] {});  // wakes the loop's wait
  });
  loop.pump_until([&] { return done.load(); }, cap);
  t.join();
  return result;
}

}  // namespace zorva::bench
