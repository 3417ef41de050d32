// Reads arbitrary bytes as EDN. Every outcome must be a value or a ParseError;
// an accepted value must print, compare, hash and read back equal.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/edn.h"
#include "core/error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  zorva::edn::ReadOptions opts;
  opts.max_bytes = 1 << 20;
  zorva::Value v;
  try {
    v = zorva::edn::read(text, opts);
  } catch (const zorva::ParseError&) {
    return 0;
  }
  const std::string printed = zorva::edn::print(v);
  zorva::Value back = zorva::edn::read(printed, opts);
  // NaN equals NaN in the value layer, so this holds for NaN too.
  if (!(back == v)) std::abort();
  if (back.hash() != v.hash()) std::abort();
  if (zorva::edn::print(back) != printed) std::abort();
  return 0;
}
