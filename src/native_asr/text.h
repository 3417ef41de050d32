// Byte-level text helpers of the speech library. None of them consults the
// process locale: the application sets one, and the library's texts and
// numbers must come out the same under any of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zorva_asr {

// Blank, tab, line feed, vertical tab, form feed, carriage return.
bool is_space(char c);
bool is_ascii_alnum(char c);
char ascii_lower(char c);

std::string trim(std::string_view text);

// The text ends with ".", "!", "?" or an ideographic full stop, fullwidth
// exclamation mark or fullwidth question mark (after trimming).
bool ends_sentence(std::string_view text);

// Decoder markers such as "[_BEG_]", "[_TT_150]" or "<|en|>"; a bracketed
// sound description whose second byte is a letter is not one.
bool special_token_text(std::string_view text);

// JSON string body: quotes, backslashes and control bytes escaped; valid
// multi-byte UTF-8 copied unchanged; a byte that does not start a valid UTF-8
// sequence becomes U+FFFD so that every event stays valid JSON.
std::string json_escape(std::string_view text);

// Numbers as a default-formatted output stream writes them: general notation,
// at most six significant digits ("0.5", "1", "1e-07"). A value that is not
// finite is written as 0, which JSON can carry.
std::string format_number(double value);
std::string format_integer(int64_t value);

}  // namespace zorva_asr
