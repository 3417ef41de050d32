/*
 * Walks UTF-8 text while counting, ordering and cutting it in UTF-16 code units, and converts
 * between the two forms. Decoding goes through decode_utf8, which relies on sequence_length to
 * accept only well-formed sequences and turns a bad byte into U+FFFD while still moving on, so
 * loops over damaged text end. Writing goes through append_utf8, which applies the same
 * replacement to code points that have no UTF-8 form. The functions share no state; positions are
 * byte offsets inside and Utf16Count at the interface.
 */
#include "core/text.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

namespace zorva::text {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Length of the well-formed UTF-8 sequence at s[pos], or 0 when malformed.
std::size_t sequence_length(std::string_view s, std::size_t pos) {
  const auto b0 = static_cast<unsigned char>(s[pos]);
  const std::size_t left = s.size() - pos;
  // The bounds test comes first, so a sequence cut off by the end of the text counts as malformed
  // instead of being read past the end.
  auto cont = [&](std::size_t i) { return i < left && (static_cast<unsigned char>(s[pos + i]) & 0xC0) == 0x80; };
  if (b0 < 0x80) return 1;
  // Lead bytes C0 and C1 are left out because they could only encode values below 0x80, which
  // already have a one-byte form.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    if (!cont(1) || !cont(2)) return 0;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b0 == 0xE0 && b1 < 0xA0) return 0;  // overlong
    if (b0 == 0xED && b1 > 0x9F) return 0;  // surrogate
    return 3;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    if (!cont(1) || !cont(2) || !cont(3)) return 0;
    const auto b1 = static_cast<unsigned char>(s[pos + 1]);
    if (b0 == 0xF0 && b1 < 0x90) return 0;  // overlong
    if (b0 == 0xF4 && b1 > 0x8F) return 0;  // above U+10FFFF
    return 4;
  }
  return 0;
}

// The first UTF-16 code unit of a code point.
char16_t first_unit(char32_t cp) {
  if (cp < 0x10000) return static_cast<char16_t>(cp);
  // For U+1F600, 0x1F600 - 0x10000 is 0xF600, and its upper ten bits are 0x3D, so the high
  // surrogate is 0xD83D.
  return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
}

}  // namespace

char32_t decode_utf8(std::string_view s, std::size_t& pos) {
  const std::size_t n = sequence_length(s, pos);
  const auto b = [&](std::size_t i) { return static_cast<char32_t>(static_cast<unsigned char>(s[pos + i])); };
  char32_t cp;
  switch (n) {
    case 1:
      cp = b(0);
      break;
    case 2:
      cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      break;
    case 3:
      cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      break;
    case 4:
      cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
      break;
    default:
      // Moving by one byte lets decoding get back in step at the next lead byte. The cut sequence
      // E2 82 at the end of a text therefore gives two U+FFFD, one per byte.
      pos += 1;
      return kReplacement;
  }
  pos += n;
  return cp;
}

Utf16Count utf16_length(std::string_view s) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++units;
      ++i;
      continue;
    }
    const char32_t cp = decode_utf8(s, i);
    units += cp >= 0x10000 ? 2 : 1;
  }
  return Utf16Count(units);
}

int utf16_compare(std::string_view a, std::string_view b) {
  // UTF-8 byte order equals code point order; it differs from UTF-16 order
  // only where one side is U+E000..U+FFFF and the other above U+FFFF, so
  // bytes decide up to the first differing character.
  std::size_t i = 0;
  const std::size_t n = std::min(a.size(), b.size());
  // Eight bytes at a time over the common prefix (names and keys often
  // share a long one); the lowest differing byte of a little-endian word is
  // the first differing one.
  if constexpr (std::endian::native == std::endian::little) {
    while (i + 8 <= n) {
      std::uint64_t x, y;
      std::memcpy(&x, a.data() + i, 8);
      std::memcpy(&y, b.data() + i, 8);
      if (x != y) {
        // The xor has set bits only where the words differ. If the third byte is the first to
        // differ, there are 16 to 23 trailing zero bits, and dividing by 8 moves i on by 2.
        i += static_cast<std::size_t>(std::countr_zero(x ^ y)) / 8;
        break;
      }
      i += 8;
    }
  }
  while (i < n && a[i] == b[i]) ++i;
  // One text is a prefix of the other, so the shorter sorts first. This also keeps the byte reads
  // below in range.
  if (i == a.size() || i == b.size()) {
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
  }
  // Bytes decide unless one character is above U+FFFF (lead byte F0..F4)
  // and the other in U+E000..U+FFFF (lead byte EE or EF).
  const auto byte_at = [](std::string_view s, std::size_t k) { return static_cast<unsigned char>(s[k]); };
  // Remembered because i now walks back to the lead byte, where both texts may hold the same byte;
  // the quick answer needs the bytes that differ.
  const std::size_t mismatch = i;
  while (i > 0 && (byte_at(a, i) & 0xC0) == 0x80) --i;
  const unsigned char la = byte_at(a, i), lb = byte_at(b, i);
  const bool high_a = la >= 0xF0, high_b = lb >= 0xF0;
  const bool late_a = la == 0xEE || la == 0xEF, late_b = lb == 0xEE || lb == 0xEF;
  if (!((high_a && late_b) || (high_b && late_a))) return byte_at(a, mismatch) < byte_at(b, mismatch) ? -1 : 1;
  // Here byte order is wrong. U+FFFD is EF BF BD and U+1F600 starts with F0, yet in UTF-16 the
  // latter starts with 0xD83D and sorts first, so both sides are decoded and compared by first
  // unit.
  std::size_t ia = i, ib = i;
  while (ia < a.size() && ib < b.size()) {
    const char32_t ca = decode_utf8(a, ia);
    const char32_t cb = decode_utf8(b, ib);
    if (ca == cb) continue;
    const char16_t ua = first_unit(ca), ub = first_unit(cb);
    if (ua != ub) return ua < ub ? -1 : 1;
    return ca < cb ? -1 : 1;  // both above U+FFFF with the same high surrogate
  }
  if (ia == a.size() && ib == b.size()) return 0;
  return ia == a.size() ? -1 : 1;
}

std::size_t byte_offset_of_utf16(std::string_view s, Utf16Count position) {
  const std::size_t units = position.value();
  std::size_t i = 0, u = 0;
  while (i < s.size() && u < units) {
    // j is a trial position; i takes it over only once the whole character fits. In "a" followed
    // by U+1F600, unit 2 gives byte 1 and unit 3 gives byte 5.
    std::size_t j = i;
    const char32_t cp = decode_utf8(s, j);
    const std::size_t w = cp >= 0x10000 ? 2 : 1;
    if (u + w > units) break;  // inside a surrogate pair
    u += w;
    i = j;
  }
  return i;
}

std::string_view utf16_substr(std::string_view s, Utf16Count begin, Utf16Count end) {
  // A reversed range becomes an empty one; without this the subtraction below would wrap to a huge
  // count.
  if (end < begin) end = begin;
  const std::size_t b = byte_offset_of_utf16(s, begin);
  // Counts on from b, so the text before it is not scanned a second time.
  const std::size_t e = b + byte_offset_of_utf16(s.substr(b), Utf16Count(end.value() - begin.value()));
  return s.substr(b, e - b);
}

std::optional<char16_t> utf16_unit_at(std::string_view s, Utf16Count position) {
  const std::size_t units = position.value();
  std::size_t i = 0, u = 0;
  while (i < s.size()) {
    const char32_t cp = decode_utf8(s, i);
    if (cp < 0x10000) {
      if (u == units) return static_cast<char16_t>(cp);
      ++u;
    } else {
      if (u == units) return static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      if (u + 1 == units) return static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      u += 2;
    }
  }
  return std::nullopt;
}

std::u16string to_utf16(std::string_view s) {
  std::u16string out;
  // No sequence yields more units than it has bytes (four bytes give two units), so this one
  // reservation is enough.
  out.reserve(s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const char32_t cp = decode_utf8(s, i);
    if (cp < 0x10000) {
      out.push_back(static_cast<char16_t>(cp));
    } else {
      out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) cp = kReplacement;
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // U+20AC splits into 2, 0x02 and 0x2C, giving the bytes E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string from_utf16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    // Only a high surrogate followed by a low one is joined: D83D DE00 gives 0x10000 + 0xF400 +
    // 0x200 = 0x1F600. A lone half falls through to append_utf8, which writes U+FFFD.
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    }
    append_utf8(out, cp);
  }
  return out;
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    // Runs of ASCII go eight bytes at a time: most text is all ASCII.
    while (i + 8 <= s.size()) {
      std::uint64_t word = 0;
      std::memcpy(&word, s.data() + i, 8);
      // The mask picks the top bit of each byte, which ASCII leaves clear.
      if ((word & 0x8080808080808080ull) != 0) break;
      i += 8;
    }
    // sequence_length reads s[i] without a check, so the end has to be caught here when the last
    // word finished the text.
    if (i == s.size()) break;
    const std::size_t n = sequence_length(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string sanitize_utf8(std::string_view s) {
  if (is_valid_utf8(s)) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  std::size_t i = 0;
  while (i < s.size()) append_utf8(out, decode_utf8(s, i));
  return out;
}

std::string ascii_lower(std::string_view s) {
  // Bytes of 0x80 and above are left alone, so multi-byte characters pass through unchanged.
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string trim(std::string_view s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return std::string(s.substr(b, e - b));
}

std::string percent_encode(std::string_view s, bool (*keep)(unsigned char)) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // As an unsigned value the byte shifts to 0..15; a negative char would index outside kHex.
    const auto c = static_cast<unsigned char>(ch);
    if (keep(c)) {
      out += ch;
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

}  // namespace zorva::text
