/*
 * Handles UTF-8 labels one decoded character at a time, so that a cut falls between characters and
 * not inside one. characterStarts supplies the offsets that trimUnicode narrows from both ends and
 * lowerSuffixStart walks backwards; collapseUnicodeSpace needs just one forward pass. ICU decides
 * what white space is and does the lower-casing, which goes through UTF-16.
 */
#include "audio/devices/device_text.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>

#include <cstddef>
#include <tuple>
#include <utility>
#include <vector>

#include "core/text.h"

namespace zorva::audio {
namespace {

bool isSpace(char32_t cp) { return u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE); }

// Byte offsets of every character start, plus the end.
std::vector<std::size_t> characterStarts(std::string_view utf8) {
  std::vector<std::size_t> starts;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    starts.push_back(pos);
    text::decode_utf8(utf8, pos);
  }
  // With the end offset, character i spans starts[i] to starts[i + 1], and the list is not empty
  // even for empty text, so `size() - 1` in trimUnicode cannot wrap.
  starts.push_back(utf8.size());
  return starts;
}

char32_t characterAt(std::string_view utf8, std::size_t pos) { return text::decode_utf8(utf8, pos); }

}  // namespace

std::string trimUnicode(std::string_view utf8) {
  const auto starts = characterStarts(utf8);
  std::size_t first = 0;
  std::size_t last = starts.size() - 1;  // index of the end offset
  while (first < last && isSpace(characterAt(utf8, starts[first]))) ++first;
  while (last > first && isSpace(characterAt(utf8, starts[last - 1]))) --last;
  return std::string(utf8.substr(starts[first], starts[last] - starts[first]));
}

std::string lowerUnicode(std::string_view utf8) {
  const std::u16string source = text::to_utf16(utf8);
  if (source.empty()) return {};
  auto lower = [&](std::u16string& out) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        u_strToLower(reinterpret_cast<UChar*>(out.data()), static_cast<int32_t>(out.size()),
                     reinterpret_cast<const UChar*>(source.data()), static_cast<int32_t>(source.size()), "", &status);
    return std::pair{length, status};
  };
  std::u16string out(source.size(), u'\0');
  auto [length, status] = lower(out);
  // The first try assumes an unchanged length. U+0130 is one unit but lowers to two, so ICU
  // reports an overflow with length 2 and the second try has room for it.
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    out.assign(static_cast<std::size_t>(length), u'\0');
    std::tie(length, status) = lower(out);
  }
  // On an ICU error the text comes back unchanged. An exactly filled buffer only raises a warning,
  // which U_FAILURE does not count.
  if (U_FAILURE(status)) return std::string(utf8);
  out.resize(static_cast<std::size_t>(length));
  return text::from_utf16(out);
}

std::string collapseUnicodeSpace(std::string_view utf8) {
  std::string out;
  out.reserve(utf8.size());
  bool inRun = false;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const std::size_t start = pos;
    const char32_t cp = text::decode_utf8(utf8, pos);
    if (isSpace(cp)) {
      // A run at either end also becomes one blank; nothing is trimmed here.
      if (!inRun) out.push_back(' ');
      inRun = true;
    } else {
      out.append(utf8.substr(start, pos - start));
      inRun = false;
    }
  }
  return out;
}

std::size_t lowerSuffixStart(std::string_view utf8, std::string_view suffix) {
  // Walk back one character at a time, lower-casing each, until the lowered tail is as long
  // as the suffix; the suffix is ASCII, so only characters that lower to ASCII can match.
  const auto starts = characterStarts(utf8);
  std::string tail;
  // For "Buds Stereo" and " stereo" the tail grows from "o" to " stereo" and the result is 4, the
  // length of "Buds". A character that lowers to several bytes can make the tail longer than the
  // suffix, which ends the walk without a match.
  for (std::size_t i = starts.size() - 1; i > 0 && tail.size() < suffix.size(); --i) {
    const std::size_t begin = starts[i - 1];
    tail.insert(0, lowerUnicode(utf8.substr(begin, starts[i] - begin)));
    if (tail.size() == suffix.size() && tail == suffix) return begin;
  }
  return std::string_view::npos;
}

}  // namespace zorva::audio
