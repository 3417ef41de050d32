/*
 * Classifies, trims, escapes and formats text byte by byte, with fixed ASCII ranges and
 * std::to_chars in place of locale-dependent calls. Sentence and marker tests trim their input
 * first, so blanks around it do not matter. json_escape relies on utf8_sequence_length to decide
 * whether bytes from 0x80 up can be copied. The functions keep no state.
 */
#include "native_asr/text.h"

#include <charconv>
#include <cmath>

namespace zorva_asr {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool is_ascii_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string trim(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_space(text[begin])) ++begin;
  while (end > begin && is_space(text[end - 1])) --end;
  // Text made of blanks alone ends with begin equal to end and gives an empty string.
  return std::string(text.substr(begin, end - begin));
}

bool ends_sentence(std::string_view text) {
  const std::string t = trim(text);
  if (t.empty()) return false;
  const char last = t.back();
  if (last == '.' || last == '!' || last == '?') return true;
  const std::string_view v(t);
  // These marks take three bytes each, so the last byte alone does not identify them and the whole
  // ending is compared.
  for (std::string_view mark : {"\xE3\x80\x82", "\xEF\xBC\x81", "\xEF\xBC\x9F"}) {
    if (v.size() >= mark.size() && v.substr(v.size() - mark.size()) == mark) return true;
  }
  return false;
}

bool special_token_text(std::string_view text) {
  const std::string t = trim(text);
  const std::string_view v(t);
  // The size test makes v[1] valid and demands something after it: "[_]" is no marker, "[_TT_150]"
  // is one, and "[music]" fails on its second byte.
  if (v.size() > 3 && v.front() == '[' && v.back() == ']' && (v[1] == '<' || v[1] == '_')) {
    return true;
  }
  for (std::string_view marker : {"[_BEG_]", "[_END_]", "[_SOT_]", "[_EOT_]", "[_NOSPEECH_]"}) {
    if (v == marker) return true;
  }
  return v.size() > 4 && v.substr(0, 2) == "<|" && v.substr(v.size() - 2) == "|>";
}

namespace {

// Length of the valid UTF-8 sequence starting at text[i], or 0.
size_t utf8_sequence_length(std::string_view text, size_t i) {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  size_t length;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  // Lead bytes 0xC0 and 0xC1 are left out because they could only begin overlong forms.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // overlong
    if (lead == 0xED) high = 0x9F;  // surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // overlong
    if (lead == 0xF4) high = 0x8F;  // above U+10FFFF
  } else {
    return 0;
  }
  // This must precede the reads below, which would otherwise run past the end on a sequence cut
  // off by the end of the text.
  if (i + length > text.size()) return 0;
  // Special lead bytes narrow the range of the second byte alone: E0 80 80 fails since 0x80 is
  // below 0xA0, and ED A0 80 since 0xA0 is above 0x9F.
  if (byte(i + 1) < low || byte(i + 1) > high) return 0;
  for (size_t k = 2; k < length; ++k) {
    if (byte(i + k) < 0x80 || byte(i + k) > 0xBF) return 0;
  }
  return length;
}

}  // namespace

std::string json_escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t length = utf8_sequence_length(text, i);
      if (length == 0) {
        // One bad byte is replaced at a time, so scanning resumes at the very next byte and no
        // valid character after it is lost. A cut-off E3 80 gives two replacement characters.
        out += "\xEF\xBF\xBD";
        ++i;
      } else {
        out.append(text.substr(i, length));
        i += length;
      }
      continue;
    }
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += kHex[c >> 4];
          out += kHex[c & 0xF];
        } else {
          out += static_cast<char>(c);
        }
    }
    ++i;
  }
  return out;
}

std::string format_number(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[32];
  // Six significant digits turn 0.1234567 into "0.123457". Even a result such as "-1.23457e-308"
  // fits the buffer easily, so the error code needs no check.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
  return std::string(buffer, result.ptr);
}

std::string format_integer(int64_t value) {
  // The longest value, the lowest int64_t, takes 20 characters.
  char buffer[24];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

}  // namespace zorva_asr
