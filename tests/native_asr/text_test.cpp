// Text helpers, JSON escaping and number formatting of the speech library.
#include "native_asr/text.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <locale>
#include <random>

#include "native_asr/json_writer.h"

namespace text_test {

using namespace zorva_asr;

// The first input carries all six ASCII whitespace bytes in front (space, tab, newline, vertical
// tab, form feed, carriage return), so dropping one from the set leaves it at the start of the
// result. Input that is all blanks gives an empty string.
TEST(Text, TrimTakesOnlyAsciiWhitespace) {
  EXPECT_EQ(trim(" \t\n\v\f\rword \r\n"), "word");
  EXPECT_EQ(trim("   "), "");
  // A no-break space (C2 A0) is not whitespace, and neither half of it is.
  EXPECT_EQ(trim("\xC2\xA0x\xC2\xA0"), "\xC2\xA0x\xC2\xA0");
}

TEST(Text, EndsSentence) {
  // Blanks after the mark are skipped, so "Really?  " still ends a sentence, but a closing quote
  // after the full stop hides it. The three East Asian marks are three bytes each in UTF-8 (E3 80
  // 82, EF BC 9F, EF BC 81) and have to be matched as whole sequences; the ellipsis E2 80 A6 has
  // the same length and does not count.
  const struct {
    const char* text;
    bool ends;
  } cases[] = {
      {"Done.", true},
      {"Really?  ", true},
      {"Go!", true},
      {"", false},
      {"   ", false},
      {"He said \"stop.\"", false},
      {"word", false},
      {"終わり\xE3\x80\x82", true},
      {"本当\xEF\xBC\x9F", true},
      {"すごい\xEF\xBC\x81", true},
      {"ellipsis\xE2\x80\xA6", false},
  };
  for (const auto& c : cases) EXPECT_EQ(ends_sentence(c.text), c.ends) << c.text;
}

TEST(Text, SpecialTokenText) {
  // Surrounding blanks are ignored. A bracketed text needs _ or < straight after the bracket,
  // which keeps "[Music]" as ordinary text. Both forms also need something inside: "[_]" and
  // "<||>" have their marks but no content, and "<|a" lacks its closing half.
  const struct {
    const char* text;
    bool special;
  } cases[] = {
      {"[_BEG_]", true},       {" [_EOT_] ", true},    {"[_TT_150]", true}, {"[<x]", true}, {"<|en|>", true},
      {"<|endoftext|>", true}, {"[_NOSPEECH_]", true}, {"[Music]", false},  {"[_]", false}, {"<||>", false},
      {"<|a", false},          {"hello", false},       {"[]", false},
  };
  for (const auto& c : cases) EXPECT_EQ(special_token_text(c.text), c.special) << c.text;
}

TEST(Json, EscapesQuotesBackslashesAndControlBytes) {
  EXPECT_EQ(json_escape("a\"b\\c"), "a\\\"b\\\\c");
  EXPECT_EQ(json_escape("\b\f\n\r\t"), "\\b\\f\\n\\r\\t");
  // The explicit length 4 counts x, 01, y and 1F, the last being the highest byte that must be
  // escaped.
  EXPECT_EQ(json_escape(std::string("x\x01y\x1f", 4)), "x\\u0001y\\u001f");
  // Without the length the constructor would stop at the zero byte and build an empty string, and
  // the case would test nothing.
  EXPECT_EQ(json_escape(std::string("\0", 1)), "\\u0000");
  // DEL lies above the control range that JSON requires to be escaped, so it passes through as it
  // is.
  EXPECT_EQ(json_escape("\x7f"), "\x7f");
  EXPECT_EQ(json_escape("caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xB5"), "caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x8E\xB5");
}

TEST(Json, InvalidUtf8BecomesReplacementCharacter) {
  const std::string r = "\xEF\xBF\xBD";
  // A rejected byte costs one replacement and decoding resumes at the very next byte, so the count
  // follows the bytes: the cut-off E4 B8 gives two and the surrogate ED A0 80 gives three. The
  // literal after \xFF is split because a hex escape takes every hex digit that follows, and b is
  // one.
  const struct {
    std::string in;
    std::string out;
  } cases[] = {
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\xC3", r},                          // truncated at the end
      {"\xE4\xB8", r + r},                  // truncated three-byte form
      {"\xC0\xAF", r + r},                  // overlong
      {"\xED\xA0\x80", r + r + r},          // surrogate
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80"
       "x",
       r + "x"},  // lone continuation byte
  };
  for (const auto& c : cases) EXPECT_EQ(json_escape(c.in), c.out);
}

// Every escaped text, whatever bytes it came from, is valid UTF-8 with no raw
// control bytes: checked against random byte strings.
TEST(Json, RandomBytesAlwaysGiveValidJsonStringBodies) {
  // Taking the seed from GoogleTest means that a run with the same seed meets the same strings
  // again.
  std::mt19937 rng(static_cast<unsigned>(testing::UnitTest::GetInstance()->random_seed()));
  // The distribution is over int because the standard does not allow character types here; the
  // value is narrowed when it is appended.
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> length(0, 24);
  const auto valid = [](const std::string& s) {
    for (size_t i = 0; i < s.size();) {
      const auto c = static_cast<unsigned char>(s[i]);
      // Escape pairs are jumped over below, so a quote met here is a bare one that would end the
      // JSON string early.
      if (c < 0x20 || c == '"') return false;
      if (c == '\\') {
        if (i + 1 >= s.size()) return false;
        i += s[i + 1] == 'u' ? 6 : 2;
        continue;
      }
      size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
      // 80 to BF are continuation bytes with no lead before them, and C0 and C1 could only start
      // overlong forms.
      if (c >= 0x80 && c < 0xC2) return false;
      // Checked before the loop below reads the continuation bytes, so a lead byte at the very end
      // fails instead of reading past the text.
      if (i + n > s.size()) return false;
      for (size_t k = 1; k < n; ++k) {
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      }
      i += n;
    }
    return true;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string in;
    const int n = length(rng);
    for (int i = 0; i < n; ++i) in += static_cast<char>(byte(rng));
    ASSERT_TRUE(valid(json_escape(in))) << testing::PrintToString(in);
  }
}

TEST(Numbers, GeneralNotationWithSixSignificantDigits) {
  // 100000 has six digits and stays plain, while 1234567 needs seven and turns to 1.23457e+06.
  // 0.6f widened to double is about 0.60000002, which six digits round back to 0.6.
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {1.0, "1"},
      {2.0 / 13.0, "0.153846"},
      {12.34, "12.34"},
      {1e-07, "1e-07"},
      {1.2e-05, "1.2e-05"},
      {0.0123456789, "0.0123457"},
      {0.0, "0"},
      {1234567.0, "1.23457e+06"},
      {-2.5, "-2.5"},
      {100000.0, "100000"},
      {static_cast<double>(0.6f), "0.6"},
  };
  for (const auto& c : cases) EXPECT_EQ(format_number(c.value), c.text) << c.value;
}

// JSON has no spelling for infinity or NaN, so writing them as they are would make the whole event
// unparsable.
TEST(Numbers, NonFiniteValuesAreWrittenAsZero) {
  EXPECT_EQ(format_number(std::numeric_limits<double>::infinity()), "0");
  EXPECT_EQ(format_number(-std::numeric_limits<double>::infinity()), "0");
  EXPECT_EQ(format_number(std::numeric_limits<double>::quiet_NaN()), "0");
}

// The application runs under a locale whose decimal mark may be a comma and
// whose numbers may be grouped; neither may reach an event.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  // The character with value 3, not the digit '3': groups of three, which would turn 1234567 into
  // 1.234.567.
  std::string do_grouping() const override { return "\3"; }
};

TEST(Numbers, ProcessLocaleDoesNotChangeTheOutput) {
  // The new locale owns the facet and deletes it. Having a replaced facet, it has no name, so
  // making it global leaves the C locale alone; that one is set separately below.
  const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  bool c_locale_changed = false;
  // setlocale returns null for a locale that is not installed. The first one present is used, and
  // with none the test still runs under the C++ locale above.
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8"}) {
    if (std::setlocale(LC_ALL, name) != nullptr) {
      c_locale_changed = true;
      break;
    }
  }
  EXPECT_EQ(format_number(0.153846), "0.153846");
  EXPECT_EQ(format_number(1234567.0), "1.23457e+06");
  EXPECT_EQ(format_integer(1234567), "1234567");
  // A0 alone is the no-break space in Latin-1, which a locale-dependent isspace may accept.
  EXPECT_EQ(trim("\xA0x\xA0"), "\xA0x\xA0");
  if (c_locale_changed) std::setlocale(LC_ALL, "C");
  std::locale::global(previous);
}

TEST(JsonWriter, NestsObjectsAndArraysWithCommas) {
  JsonWriter json;
  // The chain covers the places where a comma is easily lost or doubled: between two objects in an
  // array, after a closed container, and after an empty array.
  json.begin_object()
      .key("a")
      .integer(-3)
      .key("list")
      .begin_array()
      .begin_object()
      .key("x")
      .boolean(true)
      .end_object()
      .begin_object()
      .key("y")
      .number(0.25)
      .end_object()
      .end_array()
      .key("empty")
      .begin_array()
      .end_array()
      .key("s")
      .string("q\"")
      .end_object();
  EXPECT_EQ(json.take(), R"({"a":-3,"list":[{"x":true},{"y":0.25}],"empty":[],"s":"q\""})");
}

}  // namespace text_test
