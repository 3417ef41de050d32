// JSON text to and from Values, for the identity service's REST endpoints and the ID token's
// claims. Loop thread only (it makes Values).
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva::api::json {

// Longest JSON text read; longer input reads as nil.
inline constexpr std::size_t kMaxBytes = std::size_t{1} << 20;

// An object or array as a Value: objects become maps with text keys, integral numbers (within
// ±2^53) integers, null nil. nil for text that does not parse, is longer than kMaxBytes, or whose
// top level is not an object or array. Nesting is bounded by the parser.
Value read(std::string_view text);

// What parse() found: the value, or why the text is not JSON.
struct Parsed {
  Value value;
  std::string error;             // empty when the text parsed
  std::size_t error_offset = 0;  // byte offset of the fault in the text
  bool ok() const { return error.empty(); }
};

// Any JSON text (object, array or scalar at the top level) as read() converts it, or the
// parser's reason and position when it does not parse or is longer than kMaxBytes.
[[nodiscard]] Parsed parse(std::string_view text);

// A map or vector as JSON text: map keys print as text (a keyword without its colon), keywords as
// their names, other kinds that JSON lacks as null.
std::string write(const Value& v);

}  // namespace zorva::api::json
