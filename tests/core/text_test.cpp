#include "core/text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <type_traits>

#include "core/random.h"

namespace zorva::text {
namespace text_test {

// "a" U+00E9 U+20AC U+1F600 U+FF41: 1, 2, 3, 4 and 3 UTF-8 bytes; 1, 1, 1, 2, 1 UTF-16 units.
const std::string kMixed = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\xEF\xBD\x81";

// A unit count is never taken for a byte offset, nor a byte offset for one; it costs what a size_t does.
static_assert(!std::is_convertible_v<std::size_t, Utf16Count>);
static_assert(!std::is_convertible_v<Utf16Count, std::size_t>);
static_assert(std::is_trivially_copyable_v<Utf16Count> && sizeof(Utf16Count) == sizeof(std::size_t));

TEST(Utf16, CountsUnitsAboveTheBasicPlaneAsTwo) {
  EXPECT_EQ(utf16_length(""), Utf16Count(0u));
  EXPECT_EQ(utf16_length("abc"), Utf16Count(3u));
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), Utf16Count(2u));
  EXPECT_EQ(utf16_length(kMixed), Utf16Count(6u));
  EXPECT_EQ(utf16_length("\xFF"), Utf16Count(1u));  // malformed byte counts as one replacement
  EXPECT_EQ(to_utf16(kMixed).size(), utf16_length(kMixed).value());
}

TEST(Utf16, IndexAndSubstring) {
  EXPECT_EQ(byte_offset_of_utf16(kMixed, Utf16Count(3)), 6u);
  EXPECT_EQ(byte_offset_of_utf16(kMixed, Utf16Count(4)), 6u);  // inside the pair: start of the character
  EXPECT_EQ(byte_offset_of_utf16(kMixed, Utf16Count(5)), 10u);
  EXPECT_EQ(byte_offset_of_utf16(kMixed, Utf16Count(99)), kMixed.size());
  EXPECT_EQ(utf16_substr(kMixed, Utf16Count(3), Utf16Count(5)), "\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16_substr(kMixed, Utf16Count(1), Utf16Count(3)), "\xC3\xA9\xE2\x82\xAC");
  EXPECT_EQ(utf16_unit_at(kMixed, Utf16Count(3)), char16_t{0xD83D});
  EXPECT_EQ(utf16_unit_at(kMixed, Utf16Count(4)), char16_t{0xDE00});
  EXPECT_EQ(utf16_unit_at(kMixed, Utf16Count(5)), char16_t{0xFF41});
  EXPECT_EQ(utf16_unit_at(kMixed, Utf16Count(6)), std::nullopt);
}

TEST(Utf16, CompareAgreesWithCodeUnitOrder) {
  // Random texts over characters whose UTF-8 and UTF-16 orders disagree.
  const char32_t alphabet[] = {U'a', U'z', 0xE9, 0xD7FF, 0xE000, 0xFF41, 0xFFFF, 0x10000, 0x1F600, 0x10FFFF};
  Random rnd(static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed()));
  auto random_text = [&] {
    std::string s;
    const auto n = rnd.next_below(4);
    for (std::uint64_t i = 0; i < n; ++i) append_utf8(s, alphabet[rnd.next_below(std::size(alphabet))]);
    return s;
  };
  for (int i = 0; i < 5000; ++i) {
    const std::string a = random_text(), b = random_text();
    const std::u16string ua = to_utf16(a), ub = to_utf16(b);
    const int expected = ua < ub ? -1 : ua > ub ? 1 : 0;
    const int got = utf16_compare(a, b);
    ASSERT_EQ((got > 0) - (got < 0), expected) << a << " vs " << b;
  }
}

TEST(Utf8, ValidationAndConversion) {
  EXPECT_TRUE(is_valid_utf8(kMixed));
  for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80"})
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  // Inside runs of ASCII, wherever a sequence falls against their eight-byte words.
  for (std::size_t before = 0; before < 18; ++before) {
    for (std::size_t after : {0, 1, 7, 8, 9, 17}) {
      const std::string pad(before, 'a'), tail(after, 'z');
      EXPECT_TRUE(is_valid_utf8(pad + kMixed + tail)) << before << " " << after;
      for (const char* bad : {"\xC0\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xE2\x82", "\x80", "\xFF"})
        EXPECT_FALSE(is_valid_utf8(pad + bad + tail)) << before << " " << after << " " << bad;
    }
  }
  EXPECT_EQ(sanitize_utf8("a\xFF"
                          "b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(from_utf16(to_utf16(kMixed)), kMixed);
  EXPECT_EQ(from_utf16(u"\xD800"), "\xEF\xBF\xBD");  // lone surrogate
  EXPECT_EQ(trim("  x y \n"), "x y");
  EXPECT_EQ(ascii_lower("AbÉ"), "abÉ");
}

}  // namespace text_test
}  // namespace zorva::text
