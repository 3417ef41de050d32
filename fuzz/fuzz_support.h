// Shared by the fuzz targets: how a broken invariant is reported, and the one loop a target that
// reaches the application's services runs on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <string_view>

#include "core/async_manual_loop.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::fuzz {

// Prints what broke and aborts, which libFuzzer reports as a finding with the input.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

inline std::string_view text_of(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// Reads the input as one EDN value into `out`; false when it is not EDN.
inline bool read_edn(std::string_view text, Value& out, std::size_t max_bytes = std::size_t{1} << 16) {
  edn::ReadOptions options;
  options.max_bytes = max_bytes;
  try {
    out = edn::read(text, options);
    return true;
  } catch (const ParseError&) {
    return false;
  }
}

// Runs `f`; a zorva::Error is the store's and the services' own way to refuse and is returned as
// true, anything else thrown is a finding.
template <class F>
bool refused_with_own_error(const char* what, F&& f) {
  try {
    f();
    return false;
  } catch (const Error&) {
    return true;
  } catch (const std::exception& e) {
    fail(std::string(what) + " threw a foreign exception: " + e.what());
  } catch (...) {
    fail(std::string(what) + " threw something that is not an exception");
  }
}

// The process's one loop on fake time (a loop is current on the thread that made it).
inline async::ManualLoop& loop() {
  static async::ManualLoop* l = new async::ManualLoop();
  return *l;
}

}  // namespace zorva::fuzz
