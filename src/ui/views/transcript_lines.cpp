/*
 * Turns transcript maps into the styled spans of one paragraph, in steps that each take the
 * previous step's output. Rows are ordered by start time and become line data, with blank texts
 * dropped; each line data is split into display lines, which carry their confirmed and reprocessed
 * text; the display lines then become spans. Nothing is remembered between calls, apart from the
 * running start time that a caller of the order check passes in and gets back.
 */
#include "ui/views/transcript_lines.h"

#include <algorithm>
#include <vector>

#include "app/data/util/text_forms.h"
#include "app/styles/styles.h"
#include "app/styles/themes.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/text.h"
#include "ui/components/general_display_colors.h"
#include "ui/styles/qcolor.h"
#include "ui/styles/styles.h"
#include "ui/views/analysis_labels.h"

namespace zorva::ui::views::session {

using namespace literals;
namespace styles = app::styles::styles;
namespace themes = app::styles::themes;

namespace {

// A value that is not a string reads as empty, so an odd entry leaves a gap in the text instead of
// raising an error.
std::string text_or_empty(const Value& v) { return v.is_string() ? std::string(v.as_string()) : std::string(); }

std::string trimmed(std::string_view s) { return std::string(util::trim_unicode_white_space(s)); }

bool starts_with_white_space(std::string_view s) {
  if (s.empty()) return false;
  std::size_t pos = 0;
  // The whole first code point is decoded, because Unicode white space can take several bytes in
  // UTF-8.
  return util::is_unicode_white_space(text::decode_utf8(s, pos));
}

// The words of `s`: what lies between runs of white space, ends trimmed.
std::vector<std::string_view> words_of(std::string_view s) {
  // The views point into the argument's bytes, so they must not outlive the text they were cut
  // from.
  std::vector<std::string_view> out;
  std::size_t pos = 0, start = std::string_view::npos;
  while (pos < s.size()) {
    // Decoding moves the position past the character, so its first byte is kept for the cut. In "
    // ab  c" the first word starts at 1 and ends at the blank at 3, giving "ab"; the last word is
    // added after the loop.
    const std::size_t at = pos;
    const bool space = util::is_unicode_white_space(text::decode_utf8(s, pos));
    if (space && start != std::string_view::npos) {
      out.push_back(s.substr(start, at - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = at;
    }
  }
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

// The range is half open, so equal bounds give an empty text. Words are put back with single
// spaces, whatever white space stood between them.
std::string joined(const std::vector<std::string_view>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (i > from) out += ' ';
    out += words[i];
  }
  return out;
}

Value parts(std::string confirmed, std::string reprocessed) {
  return Value::map({{"confirmed-text"_kw, std::move(confirmed)}, {"reprocessed-text"_kw, std::move(reprocessed)}});
}

// Start times in the general order of values; an absent time first. Kinds that do not compare
// with each other (a text beside an instant) order by their kind, so a mixed list still sorts.
bool started_before(const Value& a, const Value& b) {
  const bool a_absent = !a.truthy(), b_absent = !b.truthy();
  // Two absent times count as equal, so neither sorts before the other. The sort needs this to get
  // a consistent order and to keep such rows in their given order.
  if (a_absent || b_absent) return a_absent && !b_absent;
  try {
    return compare(a, b) < 0;
  } catch (const Error&) {
    return type_name(a) < type_name(b);
  }
}

bool in_start_order(std::span<const Value> rows) {
  Value last;
  return rows_stay_in_start_order(rows, last);
}

// The rows in start-time order, ties in their order. Rows already in it are left as they are;
// otherwise the sort moves the start times alone (the same comparisons as sorting the rows), and
// line data is left to the caller, which may need only a few of them.
std::vector<Value> rows_by_start(const Value& transcripts) {
  if (!transcripts.is_sequential()) return {};
  const std::span<const Value> items = transcripts.items();
  // The usual sorted list is copied with one pass over its times and no key list.
  if (in_start_order(items)) return {items.begin(), items.end()};
  std::vector<std::pair<Value, std::size_t>> keys;
  keys.reserve(items.size());
  // The size is read before the new pair goes in, so it is the index of the row the key belongs
  // to.
  for (const Value& t : items) keys.emplace_back(t.get("session-transcript/started-at"_kw), keys.size());
  // The sort must be stable, or rows with the same start time could change places.
  std::stable_sort(keys.begin(), keys.end(),
                   [](const auto& a, const auto& b) { return started_before(a.first, b.first); });
  std::vector<Value> out;
  out.reserve(items.size());
  for (const auto& k : keys) out.push_back(items[k.second]);
  return out;
}

}  // namespace

const std::u16string& punctuation_ending_chars() {
  static const std::u16string chars = [] {
    std::u16string s;
    // The range 0x21 to 0x7E has 94 characters; leaving out 10 digits and 52 letters gives the 32
    // ASCII marks.
    for (char16_t c = 0x21; c < 0x7F; ++c)
      if (!((c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'))) s += c;
    s += u"\u2026\u3002\u3001\uFF01\uFF1F\uFF1B\uFF1A\uFF09\u300B\u300D\u300F\u3011\u00BB\u201D\u2019";
    return s;
  }();
  return chars;
}

std::optional<bool> is_ends_in_punctuation(std::string_view text) {
  const text::Utf16Count n = text::utf16_length(text);
  if (n == text::Utf16Count(0)) return std::nullopt;
  // A character outside the basic plane, such as an emoji, ends in a surrogate unit that is not in
  // the set, so it counts as no punctuation. For "Hi." the count is 3 and unit 2 is the full stop,
  // which gives true.
  const std::optional<char16_t> last = text::utf16_unit_at(text, text::Utf16Count(n.value() - 1));
  return last && punctuation_ending_chars().find(*last) != std::u16string::npos;
}

// A provisional "wait" gets the dots, while "wait?" gets nil because it already ends in a mark.
Value provisional_suffix(std::string_view text, bool provisional) {
  if (!provisional || text.empty() || is_ends_in_punctuation(text).value_or(false)) return Value();
  return Value("...");
}

// A final text is confirmed whole. A provisional text without a stable prefix leaves its last five
// words open to change. With a prefix, the prefix is confirmed and the rest is open, provided the
// text still begins with it.
Value transcript_text_parts(std::string_view text, bool provisional, const Value& stable_prefix) {
  if (!provisional) return parts(std::string(text), "");
  if (!stable_prefix.truthy()) {
    const std::vector<std::string_view> words = words_of(text);
    // Seven words give k = 2, so two are confirmed and five reprocessed. With five or fewer, k is
    // 0 and nothing is confirmed; the test also keeps the unsigned subtraction from wrapping.
    const std::size_t k = words.size() > 5 ? words.size() - 5 : 0;
    std::string confirmed = joined(words, 0, k);
    std::string reprocessed = joined(words, k, words.size());
    // The two parts are drawn as neighbouring spans with nothing between them, so the separating
    // blank has to be part of the second.
    if (!confirmed.empty() && !reprocessed.empty()) reprocessed.insert(0, " ");
    return parts(std::move(confirmed), std::move(reprocessed));
  }
  const std::string prefix = trimmed(text_or_empty(stable_prefix));
  // The comparison is byte for byte, and a text shorter than the prefix simply does not match. The
  // full text then counts as reprocessed, so no outdated prefix is shown as confirmed.
  if (text.substr(0, prefix.size()) != prefix) return parts("", std::string(text));
  const std::string_view remainder = text.substr(prefix.size());
  std::string reprocessed = trimmed(remainder);
  // The blank is put back only where the text had one. With the prefix "hello", "hello big" leaves
  // " big", but "hellos" leaves "s", which must join on directly.
  if (!reprocessed.empty() && starts_with_white_space(remainder)) reprocessed.insert(0, " ");
  return parts(prefix, std::move(reprocessed));
}

Value transcript_line_data(const Value& transcript) {
  const std::string text = trimmed(text_or_empty(transcript.get("session-transcript/text"_kw)));
  if (text.empty()) return Value();
  // Only the value true makes a line final; a missing flag leaves it provisional, with no
  // annotation.
  const bool is_final = transcript.get("session-transcript/final?"_kw) == Value(true);
  const Value member = transcript.get("session-transcript/speaker-member"_kw);
  const Value name = member.is_map() ? member.get("session-membership/display-name"_kw) : Value();
  // Without a member map each colour component is nil and the name becomes "Unknown", yet every
  // key is still present in the line data.
  const auto component = [&](const char* k) { return member.is_map() ? member.get(Value::keyword(k)) : Value(); };
  Value annotation;
  if (is_final) {
    if (auto a = analysis_annotation_text(transcript.get("session-transcript/analysis-view-model"_kw)))
      annotation = Value(*a);
  }
  return Value::map({{"id"_kw, transcript.get("session-transcript/id"_kw)},
                     {"name"_kw, name.truthy() ? Value(text_or_empty(name)) : Value("Unknown")},
                     {"color"_kw, Value::map({{"hue"_kw, component("session-membership/display-color-h")},
                                              {"saturation"_kw, component("session-membership/display-color-s")},
                                              {"brightness"_kw, component("session-membership/display-color-v")}})},
                     {"text"_kw, text},
                     {"stable-prefix"_kw, transcript.get("session-transcript/stable-prefix"_kw)},
                     {"started-at"_kw, transcript.get("session-transcript/started-at"_kw)},
                     {"provisional?"_kw, !is_final},
                     {"suffix"_kw, provisional_suffix(text, !is_final)},
                     {"analysis-annotation"_kw, annotation}});
}

bool rows_stay_in_start_order(std::span<const Value> rows, Value& last) {
  for (const Value& row : rows) {
    Value at = row.get("session-transcript/started-at"_kw);
    // Times that are present but not instants are refused outright, which sends such rows through
    // the full sort. On a refusal the running time stays at the last accepted row. An absent time
    // after an instant is refused too, since absent times come first.
    if ((at.truthy() && !at.is_instant()) || started_before(at, last)) return false;
    last = std::move(at);
  }
  return true;
}

Value ordered_transcript_messages(const Value& transcripts) {
  const std::vector<Value> rows = rows_by_start(transcripts);
  VectorBuilder out(rows.size());
  for (const Value& t : rows) {
    Value line = transcript_line_data(t);
    // Blank rows are dropped after ordering, so the result may be shorter than the rows.
    if (!line.is_nil()) out.conj(std::move(line));
  }
  return std::move(out).build();
}

Value last_ordered_transcript_messages(const Value& transcripts, std::size_t count) {
  const std::vector<Value> rows = rows_by_start(transcripts);
  std::vector<Value> last;
  // The walk goes from the newest row back and stops once enough lines are found; blank rows do
  // not count. For two lines from A, B, blank, C it collects C and B, and the loop below turns
  // them back into B, C.
  for (auto it = rows.rbegin(); it != rows.rend() && last.size() < count; ++it) {
    Value line = transcript_line_data(*it);
    if (!line.is_nil()) last.push_back(std::move(line));
  }
  VectorBuilder out(last.size());
  for (auto it = last.rbegin(); it != last.rend(); ++it) out.conj(std::move(*it));
  return std::move(out).build();
}

Value display_lines_for_message(const Value& line_data) {
  const std::string text = text_or_empty(line_data.get("text"_kw));
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    // The first test keeps the look at the previous character inside the current line. For
    // "a\r\nb" the line feed is at 2 and the line ends at 1, giving "a"; the next line starts at
    // 3.
    const std::size_t end = lf > start && text[lf - 1] == '\r' ? lf - 1 : lf;
    lines.push_back(text.substr(start, end - start));
    start = lf + 1;
  }
  const Value id = line_data.get("id"_kw);
  // A string id is used without quotes and any other kind in its printed form. A nil id becomes
  // empty, so the first line's id is "-0".
  const std::string id_text = id.is_nil() ? std::string() : id.is_string() ? std::string(id.as_string()) : to_edn(id);
  const bool provisional = line_data.get("provisional?"_kw).truthy();
  const Value prefix = line_data.get("stable-prefix"_kw);
  VectorBuilder out(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The dots and the annotation belong to the message as a whole, so earlier lines have theirs
    // cleared.
    const bool last = i + 1 == lines.size();
    const Value p = transcript_text_parts(lines[i], provisional, prefix);
    out.conj(Value(line_data)
                 .assoc("id"_kw, id_text + "-" + std::to_string(i))
                 .assoc("text"_kw, lines[i])
                 .assoc("suffix"_kw, last ? line_data.get("suffix"_kw) : Value())
                 .assoc("analysis-annotation"_kw, last ? line_data.get("analysis-annotation"_kw) : Value())
                 .assoc("confirmed-text"_kw, p.get("confirmed-text"_kw))
                 .assoc("reprocessed-text"_kw, p.get("reprocessed-text"_kw)));
  }
  return std::move(out).build();
}

Value transcript_spans_for_lines(const Value& lines) {
  VectorBuilder out;
  if (!lines.is_sequential()) return std::move(out).build();
  const std::size_t n = lines.count();
  std::size_t i = 0;
  for (const Value& line : lines.items()) {
    const Value color = line.get("color"_kw);
    // A line without a colour gets an opaque white name.
    const Value name_color =
        color.truthy() ? color_int(components::general::hsv_to_color(color)) : Value(std::int64_t{0xFFFFFFFF});
    out.conj(
        Value::map({{"text"_kw, text_or_empty(line.get("name"_kw)) + ": "},
                    {"style"_kw, styles::outlined_text(Value::map({{"weight"_kw, 700}, {"color"_kw, name_color}}))}}));
    out.conj(Value::map({{"text"_kw, text_or_empty(line.get("confirmed-text"_kw))}}));
    // The suffix shares the reprocessed span, so the dots follow the text directly. This span and
    // the confirmed one are added even when empty, which gives each line at least three spans.
    out.conj(Value::map(
        {{"text"_kw, text_or_empty(line.get("reprocessed-text"_kw)) + text_or_empty(line.get("suffix"_kw))}}));
    const Value annotation = line.get("analysis-annotation"_kw);
    if (annotation.truthy())
      out.conj(Value::map(
          {{"text"_kw, text_or_empty(annotation)},
           {"style"_kw, styles::outlined_text(Value::map({{"color"_kw, color_int(themes::text_secondary)}}))}}));
    // The count moves on for each line, and no line feed follows the last. Two lines without
    // annotations give 3 + 1 + 3 = 7 spans.
    if (++i < n) out.conj(Value::map({{"text"_kw, "\n"}}));
  }
  return std::move(out).build();
}

std::optional<std::string> analysis_annotation_text(const Value& analysis) {
  // No applicable sentence gives no text at all, so a bullet is not left standing alone.
  const std::optional<std::string> text = detail::analysis_change_text(analysis, false);
  if (!text) return std::nullopt;
  return " \u2022 " + *text;
}

}  // namespace zorva::ui::views::session
