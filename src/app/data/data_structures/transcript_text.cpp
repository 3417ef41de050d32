#include "app/data/data_structures/transcript_text.h"

#include <array>

#include "app/data/util/text_forms.h"
#include "core/text.h"

namespace zorva::data_structures::transcript_text {

namespace {

char closing_mark(char open) {
  switch (open) {
    case '*':
      return '*';
    case '[':
      return ']';
    case '(':
      return ')';
    default:
      return 0;
  }
}

// Byte length of the annotation candidate that starts at `pos`, or 0 when none starts there:
// an opening mark, 1 to 60 characters that are neither a line break nor the closing mark, and
// the closing mark. Only one closing position is possible, since the body excludes it.
std::size_t candidate_length_at(std::string_view s, std::size_t pos) {
  const char close = closing_mark(s[pos]);
  if (!close) return 0;
  std::size_t units = 0;
  std::size_t i = pos + 1;
  while (i < s.size()) {
    if (s[i] == close) return units >= 1 ? i + 1 - pos : 0;
    if (s[i] == '\n') return 0;
    units += util::utf16_units(text::decode_utf8(s, i));
    if (units > kMaxAnnotationLength) return 0;
  }
  return 0;
}

bool is_stop(char32_t c) { return c == '.' || c == '!' || c == '?' || c == 0x3002 || c == 0xFF01 || c == 0xFF1F; }

// The whole text is an ASCII letter followed by letters, digits, underscores, apostrophes,
// hyphens and, when allowed, blanks (case is ignored).
bool is_annotation_word(std::string_view s, bool blanks_allowed) {
  if (s.empty()) return false;
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!letter(s[0])) return false;
  for (char c : s.substr(1)) {
    const bool ok = util::is_ascii_alnum(c) || c == '_' || c == '\'' || c == '-' || (blanks_allowed && c == ' ');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

bool is_canonical_hallucination(std::string_view quality_text) {
  static constexpr std::array<std::string_view, 5> kPhrases = {"laughs", "laughter", "music", "applause",
                                                               "blank audio"};
  for (std::string_view p : kPhrases) {
    if (p == quality_text) return true;
  }
  return false;
}

std::string normalized_quality_text(std::string_view s) {
  const std::string lower = util::lower_case(s);
  std::string out;
  bool pending_blank = false;
  for (std::size_t pos = 0; pos < lower.size();) {
    const std::size_t start = pos;
    const char32_t c = text::decode_utf8(lower, pos);
    if (c == '\'' || c == 0x2019) continue;  // apostrophes vanish without splitting the word
    if (c < 0x80 && util::is_ascii_alnum(static_cast<char>(c))) {
      if (pending_blank && !out.empty()) out.push_back(' ');
      pending_blank = false;
      out.append(lower, start, pos - start);
    } else {
      pending_blank = true;
    }
  }
  return out;
}

bool is_non_speech_annotation(std::string_view candidate) {
  if (candidate.size() < 2) return false;
  const char open = candidate.front();
  const std::string_view inner = util::trim_unicode_white_space(candidate.substr(1, candidate.size() - 2));
  if (is_canonical_hallucination(normalized_quality_text(inner))) return true;
  if (open == '*') return is_annotation_word(inner, true);
  if (open == '(' || open == '[') return is_annotation_word(inner, false);
  return false;
}

std::string strip_non_speech_tokens(std::string_view text) {
  // Annotations, left to right, without overlap.
  std::string stripped;
  stripped.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    if (const std::size_t n = candidate_length_at(text, pos)) {
      const std::string_view candidate = text.substr(pos, n);
      if (is_non_speech_annotation(candidate)) {
        stripped.push_back(' ');
      } else {
        stripped.append(candidate);
      }
      pos += n;
    } else {
      stripped.push_back(text[pos++]);
    }
  }

  // Each run of white space: gone before a stop and at either end, else one blank.
  std::string out;
  out.reserve(stripped.size());
  std::size_t pos = 0;
  while (pos < stripped.size()) {
    std::size_t next = pos;
    if (!util::is_unicode_white_space(text::decode_utf8(stripped, next))) {
      out.append(stripped, pos, next - pos);
      pos = next;
      continue;
    }
    std::size_t end = next;
    while (end < stripped.size()) {
      std::size_t after = end;
      if (!util::is_unicode_white_space(text::decode_utf8(stripped, after))) break;
      end = after;
    }
    if (end < stripped.size() && !out.empty()) {
      std::size_t after = end;
      if (!is_stop(text::decode_utf8(stripped, after))) out.push_back(' ');
    }
    pos = end;
  }
  return out;
}

}  // namespace zorva::data_structures::transcript_text
