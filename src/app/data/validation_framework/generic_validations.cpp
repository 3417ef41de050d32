#include "app/data/validation_framework/generic_validations.h"

#include "core/text.h"

namespace zorva::validation_framework::generic_validations {

namespace {

// White space as the platform's character classes define it: the ASCII controls and the Unicode
// space separators, except the non-breaking ones, which are meant to hold words together.
bool is_white_space(char32_t c) {
  if (c == ' ' || (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x1F)) return true;
  switch (c) {
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A && c != 0x2007;
  }
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

bool is_any_value(const Value&) { return true; }

bool is_bounded_string(const Value& v) {
  return v.is_string() && text::utf16_length(v.as_string()).value() <= kBoundedStringMaxLength;
}

bool is_blank(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    if (!is_white_space(text::decode_utf8(s, pos))) return false;
  }
  return true;
}

bool is_non_blank_string(const Value& v) { return v.is_string() && !is_blank(v.as_string()); }

bool is_uuid_string(const Value& v) {
  if (!v.is_string()) return false;
  const std::string_view s = v.as_string();
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool hyphen_place = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_place ? s[i] != '-' : !is_hex(s[i])) return false;
  }
  return true;
}

}  // namespace zorva::validation_framework::generic_validations
