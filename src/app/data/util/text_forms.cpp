/*
 * Gives values their text form, and lowers or trims UTF-8 text one code point at a time without
 * consulting the locale.
 */
#include "app/data/util/text_forms.h"

#include "core/edn.h"
#include "core/text.h"

namespace zorva::util {

std::string str(const Value& v) {
  if (v.is_uuid()) return v.as_uuid().to_string();
  return to_text(v);
}

std::string lower_case(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  std::size_t pos = 0;
  while (pos < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[pos]);
    if (b < 0x80) {
      out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : static_cast<char>(b));
      ++pos;
      continue;
    }
    const std::size_t start = pos;
    const char32_t c = text::decode_utf8(s, pos);
    if (c == 0x212A) {
      out.push_back('k');
    } else if (c == 0x0130) {
      out.push_back('i');
      text::append_utf8(out, 0x0307);
    } else {
      // The original bytes are copied rather than encoded again, so the character comes out
      // exactly as it went in.
      out.append(s.substr(start, pos - start));
    }
  }
  return out;
}

bool is_unicode_white_space(char32_t c) {
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0) return true;
  if (c < 0x1680) return false;
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

std::string_view trim_unicode_white_space(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t next = begin;
    if (!is_unicode_white_space(text::decode_utf8(s, next))) break;
    begin = next;
  }
  // UTF-8 is decoded forwards, so the end is found by remembering where the last character that is
  // not white space stopped: in "a b " it moves to 1, stays there over the blank, then moves to 3,
  // giving "a b".
  std::size_t end = begin;
  for (std::size_t pos = begin; pos < s.size();) {
    if (!is_unicode_white_space(text::decode_utf8(s, pos))) end = pos;
  }
  return s.substr(begin, end - begin);
}

}  // namespace zorva::util
