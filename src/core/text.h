// Text helpers. Text is UTF-8 inside; where characters are counted, ordered
// or indexed, the unit is the UTF-16 code unit (a character above U+FFFF
// counts two). Every such place goes through these helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zorva::text {

// A number of UTF-16 code units: a text's length, or a position counted in
// units from its start. A type of its own so that it is never taken for a
// byte offset (a plain std::size_t below); value() gives the number where it
// leaves for a Value, a widget or a message. Trivially copyable and the size
// of std::size_t.
class Utf16Count {
 public:
  constexpr Utf16Count() = default;
  constexpr explicit Utf16Count(std::size_t units) : units_(units) {}

  constexpr std::size_t value() const { return units_; }

  friend constexpr bool operator==(Utf16Count, Utf16Count) = default;
  friend constexpr auto operator<=>(Utf16Count, Utf16Count) = default;

 private:
  std::size_t units_ = 0;
};

// Number of UTF-16 code units of a UTF-8 text. Malformed bytes count one
// unit each (as U+FFFD would).
Utf16Count utf16_length(std::string_view utf8);

// Orders two UTF-8 texts as their UTF-16 code-unit sequences would order.
// Returns <0, 0 or >0.
int utf16_compare(std::string_view a, std::string_view b);

// Byte offset of the UTF-16 position `units` (clamped to the text's end). A
// position inside a surrogate pair maps to the start of that character.
std::size_t byte_offset_of_utf16(std::string_view utf8, Utf16Count units);

// The part [begin, end) in UTF-16 units, clamped to the text.
std::string_view utf16_substr(std::string_view utf8, Utf16Count begin, Utf16Count end);

// The UTF-16 code unit at a position; nullopt past the end.
std::optional<char16_t> utf16_unit_at(std::string_view utf8, Utf16Count position);

// Conversions. Malformed UTF-8 becomes U+FFFD; lone surrogates become U+FFFD.
std::u16string to_utf16(std::string_view utf8);
std::string from_utf16(std::u16string_view utf16);

bool is_valid_utf8(std::string_view s);
// Replaces each malformed sequence with U+FFFD.
std::string sanitize_utf8(std::string_view s);
// Appends the UTF-8 form of a code point (U+FFFD for surrogates and values
// above U+10FFFF).
void append_utf8(std::string& out, char32_t cp);

// Decodes one code point at `pos`, advancing it; malformed gives U+FFFD and
// advances one byte. REQUIRES: pos < s.size().
char32_t decode_utf8(std::string_view s, std::size_t& pos);

// ASCII-only case mapping (keywords, headers, codes).
std::string ascii_lower(std::string_view s);
std::string trim(std::string_view s);  // ASCII white space

// Percent-encodes every byte for which `keep` is false, as %XX with upper-case hex digits.
std::string percent_encode(std::string_view s, bool (*keep)(unsigned char));

}  // namespace zorva::text
