#include "app/api/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/api/json_internal.h"
#include "core/edn.h"
#include "support/deep_input.h"

namespace zorva::api::json {
namespace json_test {

// JSON nests as deep as Qt's parser allows (it refuses past its own limit), and the conversion
// to values walks that depth; both fit the smallest stack a thread of the app has, and deeper
// text reads as nil instead of exhausting the stack.
TEST(Json, NestingEndsAtTheParsersLimitOnTheSmallestThreadStack) {
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + "1" + std::string(depth, ']'); };
  test::run_with_stack(test::kSmallestThreadStackBytes, [&] {
    const Value deep = read(nested(1000));
    ASSERT_TRUE(deep.is_vector());
    EXPECT_EQ(edn::print(deep), nested(1000));
    EXPECT_TRUE(parse(nested(999)).ok());
    EXPECT_TRUE(read(nested(100'000)).is_nil());
    EXPECT_FALSE(parse(nested(100'000)).ok());
  });
}

// What parse() answers for `text` matches Qt's road, in value and in key order; returns whether
// the plain reader took it.
bool reads_as_qt(const std::string& text) {
  const Parsed qt = parse_with_qt(text);
  const std::optional<Value> plain = read_plain_object(text);
  if (plain) {
    EXPECT_TRUE(qt.ok()) << text << ": " << qt.error;
    EXPECT_EQ(edn::print(*plain), edn::print(qt.value)) << text;
  }
  const Parsed both = parse(text);
  EXPECT_EQ(both.ok(), qt.ok()) << text;
  EXPECT_EQ(edn::print(both.value), edn::print(qt.value)) << text;
  EXPECT_EQ(both.error, qt.error) << text;
  EXPECT_EQ(both.error_offset, qt.error_offset) << text;
  return plain.has_value();
}

// The speech library's events, every prefix of one, and texts at the edges of the plain reader
// (escapes, arrays, twice a key, numbers Qt and the reader might round apart) read as Qt reads
// them; the events themselves take the plain road.
TEST(Json, PlainObjectsReadAsQtReadsThem) {
  const std::string wake =
      R"({"event":"wake-diagnostic","provider":"silero","speech-active":false,"speech-started":false,)"
      R"("speech-ended":false,"speech-probability":0.0123456789,"speech-threshold":0.5,"pre-roll-ms":500,)"
      R"("post-speech-silence-ms":1250})";
  const std::string diagnostic =
      R"({"event":"runtime-diagnostic","runtime-info":{"runtime":"whispercpp"},"vad":{"provider":"silero",)"
      R"("speech-active":false,"speech-probability":1e-05,"speech-threshold":0.5,"utterance-ms":0,)"
      R"("partial-window-ms":0,"silence-ms":1024.0},"audio-seconds-received":3.072,)"
      R"("audio-seconds-dropped-before-inference":3.072,"audio-backlog-ms":0})";
  EXPECT_TRUE(reads_as_qt(wake));
  EXPECT_TRUE(reads_as_qt(diagnostic));
  for (std::size_t n = 0; n < wake.size(); ++n) EXPECT_FALSE(reads_as_qt(wake.substr(0, n)));

  const std::vector<std::string> edges = {
      "{}",
      " { } ",
      "\t{\"a\" :\r\n1 }\n",
      R"({"b":1,"a":2,"ab":3,"B":4,"":5})",
      R"({"a":1,"a":2})",
      R"({"a":"x\"y"})",
      R"({"a":"\u00e9"})",
      "{\"a\":\"\xc3\xa9\"}",
      R"({"a":[1,2]})",
      R"({"a":{"b":{"c":null}}})",
      R"({"a":-0,"b":-0.0,"c":0.0,"d":1.0,"e":1e3,"f":1.5E+2,"g":2.5e-3,"h":-12345678901234})",
      R"({"a":123456789012345,"b":1234567890123456,"c":9007199254740993,"d":1e400,"e":1e-400})",
      R"({"a":4.9e-324,"b":2.2250738585072014e-308,"c":0.1,"d":0.30000000000000004,"e":1.7976931348623157e308})",
      R"({"a":01})",
      R"({"a":1.})",
      R"({"a":.5})",
      R"({"a":+1})",
      R"({"a":-})",
      R"({"a":1e})",
      R"({"a":tru})",
      R"({"a":true,})",
      R"({"a" 1})",
      R"({a:1})",
      R"({"a":1}x)",
      R"({"a":1}{})",
      "[{}]",
      "1",
      "\"a\"",
      "null",
      std::string(40, '{') + std::string(40, '}'),
      R"({"a":{"a":{"a":{}}}})",
      "{\"a\":\"\t\"}"};
  for (const std::string& text : edges) reads_as_qt(text);
}

// Random flat objects of the event's kinds of values, with the seed from the framework.
TEST(Json, RandomPlainObjectsReadAsQtReadsThem) {
  std::mt19937_64 rng(static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed()));
  std::uniform_int_distribution<int> pick(0, 5);
  for (int round = 0; round < 300; ++round) {
    std::string text = "{";
    const int members = static_cast<int>(rng() % 9);
    for (int i = 0; i < members; ++i) {
      if (i > 0) text += ",";
      text += "\"k" + std::to_string(rng() % 12) + "\":";
      switch (pick(rng)) {
        case 0:
          text += (rng() & 1) ? "true" : "false";
          break;
        case 1:
          text += std::to_string(static_cast<std::int64_t>(rng() % 2000001) - 1000000);
          break;
        case 2: {
          char buf[40];
          std::snprintf(buf, sizeof buf, "%.17g",
                        std::ldexp(static_cast<double>(rng() % 1000000), -static_cast<int>(rng() % 60)));
          text += buf;
          break;
        }
        case 3:
          text += "\"v" + std::to_string(rng() % 100) + "\"";
          break;
        case 4:
          text += "null";
          break;
        default:
          text += "{\"x\":" + std::to_string(rng() % 10) + "}";
      }
    }
    text += "}";
    reads_as_qt(text);
  }
}

}  // namespace json_test
}  // namespace zorva::api::json
