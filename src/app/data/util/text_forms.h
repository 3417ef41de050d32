// Text forms of values and the locale-independent case and white-space rules that the domain's
// slugs, tokens and cleaners share. Pure; loop thread (they read Values).
#pragma once

#include <string>
#include <string_view>

#include "core/value.h"

namespace zorva::util {

// The string form of a value: a string as itself, nil as "", a UUID as its bare 36-character
// text (so an id held as a UUID and the same id held as text have one form), anything else
// its EDN form (":ns/name" for a keyword, "7.0" for a double).
std::string str(const Value& v);

// Lower case, the same in every locale. ASCII letters are lowered, and so are the two
// characters outside ASCII whose lower case contains an ASCII letter: KELVIN SIGN becomes "k",
// LATIN CAPITAL LETTER I WITH DOT ABOVE becomes "i" and a combining dot. Every other character
// is kept as it is: the callers keep only the ASCII letters and digits of the result, or compare
// it with ASCII words, so lowering them could not change any answer.
std::string lower_case(std::string_view s);

// The Unicode white space set: tab, line breaks, blank, next line, the no-break spaces, the
// typographic spaces, the line and paragraph separators and the ideographic space.
bool is_unicode_white_space(char32_t c);

// The text without white space (the Unicode set above) at either end.
std::string_view trim_unicode_white_space(std::string_view s);

// Units of a character in UTF-16, the unit in which texts count their characters.
inline std::size_t utf16_units(char32_t c) { return c > 0xFFFF ? 2 : 1; }

inline bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

}  // namespace zorva::util
