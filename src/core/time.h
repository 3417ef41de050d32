// Instants: UTC, microseconds since 1970-01-01T00:00:00Z.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

struct Instant {
  std::int64_t micros = 0;  // since the Unix epoch, UTC

  static Instant from_millis(std::int64_t ms) { return Instant{ms * 1000}; }
  std::int64_t millis() const;  // floor division
  friend auto operator<=>(const Instant&, const Instant&) = default;
};

// Reads RFC 3339 / ISO-8601 date-times: "2024-03-01T12:30:05.123456Z",
// offsets "+01:00" / "-00:00", up to nine fraction digits (truncated to
// microseconds), and the shorter forms EDN's #inst allows ("2024",
// "2024-03", "2024-03-01", "2024-03-01T12:30"). nullopt when malformed.
std::optional<Instant> parse_iso8601(std::string_view text);

// "2024-03-01T12:30:05.123456Z": always six fraction digits, always UTC.
std::string format_iso8601(Instant t);

// The wall clock (for stamps only; waits and deadlines use the async kit's Clock).
Instant system_now();

}  // namespace zorva
