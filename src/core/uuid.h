// UUIDs: 16 bytes, text form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (lower case).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  // A random version-4 UUID from the operating system's entropy source.
  static Uuid random_v4();
  // Accepts the canonical 36-character form in either case; nullopt otherwise.
  static std::optional<Uuid> parse(std::string_view text);
  std::string to_string() const;  // lower case
  int version() const { return bytes[6] >> 4; }

  // Byte order equals the order of the lower-case text forms.
  friend auto operator<=>(const Uuid&, const Uuid&) = default;
};

}  // namespace zorva
