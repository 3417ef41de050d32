// Spans uuid.cpp, time.cpp, random.cpp and regex.cpp.
// UUIDs, instants, random numbers and regular expressions.
#include <gtest/gtest.h>

#include <set>

#include "core/edn.h"
#include "core/error.h"
#include "core/random.h"
#include "core/regex.h"
#include "core/time.h"
#include "core/uuid.h"
#include "support/value_printing.h"

namespace zorva {

namespace ids_test {

TEST(Uuid, RandomV4TextForm) {
  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    const Uuid u = Uuid::random_v4();
    const std::string s = u.to_string();
    ASSERT_EQ(s.size(), 36u);
    // Index 14 opens the third group and is the version digit. Index 19 opens the fourth, whose
    // top bits are the variant 10xx, so only 8, 9, a or b can stand there.
    EXPECT_EQ(s[14], '4');
    EXPECT_NE(std::string("89ab").find(s[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(s), u);
    seen.insert(s);
  }
  // Each value has 122 random bits, so a repeat among 1000 means a broken generator, not bad luck.
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(Uuid, ParseRefusesMalformedText) {
  // In turn: empty, no hyphens, a last digit that is not hex, an underscore in place of the last
  // hyphen, and a trailing space.
  for (const char* bad : {"", "f81d4fae7dec11d0a76500a0c91e6bf6", "f81d4fae-7dec-11d0-a765-00a0c91e6bfg",
                          "f81d4fae-7dec-11d0-a765_00a0c91e6bf6", "f81d4fae-7dec-11d0-a765-00a0c91e6bf6 "})
    EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
  // Byte order is the order of the lower-case texts.
  EXPECT_LT(*Uuid::parse("0000000a-0000-0000-0000-000000000000"), *Uuid::parse("000000a0-0000-0000-0000-000000000000"));
}

TEST(Instant, Iso8601ReadAndPrint) {
  struct Case {
    const char* text;
    std::int64_t micros;
  };
  // Values are microseconds from 1970 in UTC: 12:00:00.5+02:00 is 10:00:00.5Z, hence 1709200800 s
  // plus 500000. Digits past the sixth are cut, not rounded (.123456789 gives 123456), and missing
  // parts take their lowest value, so "2000" is January 1st at midnight.
  const std::vector<Case> cases = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:00.000001Z", 1},
      {"1969-12-31T23:59:59.999999Z", -1},
      {"2024-02-29T12:00:00.5+02:00", 1709200800500000},
      {"2024-02-29T12:00:00.123456789Z", 1709208000123456},
      {"2000-03-01", 951868800000000},
      {"2000", 946684800000000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto t = parse_iso8601(c.text);
    ASSERT_TRUE(t);
    EXPECT_EQ(t->micros, c.micros);
    EXPECT_EQ(parse_iso8601(format_iso8601(*t)), t);
  }
  EXPECT_EQ(format_iso8601(Instant{-1}), "1969-12-31T23:59:59.999999Z");
  // Years outside 0..9999 print with a sign and read back.
  for (const char* far : {"+10000-01-01T00:00:00.000000Z", "-0001-12-31T23:59:59.000000Z",
                          "+294247-01-10T04:00:54.775807Z", "-290308-12-21T19:59:05.224192Z"}) {
    auto t = parse_iso8601(far);
    ASSERT_TRUE(t) << far;
    EXPECT_EQ(format_iso8601(*t), far);
  }
  // The offset carries year 9999 into UTC year 10000: 23:59:59 plus one hour is 00:59:59 on the
  // next day.
  EXPECT_EQ(parse_iso8601("9999-12-31T23:59:59-01:00"), parse_iso8601("+10000-01-01T00:59:59Z"));
  EXPECT_EQ(parse_iso8601("+294247-01-10T04:00:54.775807Z")->micros, INT64_MAX);
  EXPECT_EQ(parse_iso8601("+294247-01-10T04:00:54.775808Z"), std::nullopt);  // one past the range
  // Rounds down, not toward zero: -1 microsecond is -0.001 ms, which gives -1 and not 0.
  EXPECT_EQ(Instant{-1}.millis(), -1);
  for (const char* bad : {"", "2023-02-29", "2024-13-01", "2024-01-01T25:00:00Z", "2024-01-01T10:00:00+0100",
                          "2024-01-01T10:00:00.Z", "2024-01-01T10:00:00Zjunk", "24-01-01"})
    EXPECT_EQ(parse_iso8601(bad), std::nullopt) << bad;
}

TEST(RandomSource, SeededSourcesRepeatAndStayInRange) {
  Random a(42), b(42), c(43);
  bool differs = false;
  for (int i = 0; i < 1000; ++i) {
    const double x = a.next_double();
    EXPECT_EQ(x, b.next_double());
    EXPECT_GE(x, 0.0);
    EXPECT_LT(x, 1.0);
    differs |= x != c.next_double();
    EXPECT_LT(a.next_below(7), 7u);
    // b has to make the same calls as a, or the next round would compare different points of the
    // two sequences.
    b.next_below(7);
  }
  EXPECT_TRUE(differs);
  seed_random(5);
  const double first = rand_double();
  seed_random(5);
  EXPECT_EQ(rand_double(), first);
}

TEST(Regex, FullMatchWithGroups) {
  Value re = make_regex("([a-z]+)-(\\d+)?x");
  EXPECT_EQ(re_matches(re, "abc-12x"), Value::vector({Value("abc-12x"), Value("abc"), Value("12")}));
  // A group that took no part keeps its place as an empty Value, so positions in the vector still
  // match group numbers.
  EXPECT_EQ(re_matches(re, "abc-x"), Value::vector({Value("abc-x"), Value("abc"), Value()}));
  EXPECT_TRUE(re_matches(re, "abc-12xy").is_nil());  // the whole text must match
  EXPECT_EQ(re_find(re, "..abc-12x.."), re_matches(re, "abc-12x"));
  // Without groups the result is the matched text itself, not a vector. The + repeats the whole
  // two-byte character.
  EXPECT_EQ(re_matches(make_regex("é+"), "éé"), Value("éé"));
  EXPECT_EQ(re_matches(make_regex("."), "😀"), Value("😀"));  // one character, not one byte
  EXPECT_THROW(make_regex("(unclosed"), ArgumentError);
  EXPECT_THROW(re_matches(Value(1), "x"), TypeError);
  EXPECT_EQ(make_regex("a+"), make_regex("a+"));
  EXPECT_EQ(type_name(re), "Regex");
}

}  // namespace ids_test
}  // namespace zorva
