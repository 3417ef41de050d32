// Customization values: visual style, frames, location frames and the style override.
#include "app/data/data_structures/customization.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::data_structures::customization {
namespace customization_test {

// What normalize_frame makes of an empty map, used as the base of the expectations below. The
// measures are doubles. There is no :fill or :border key, since each appears only when the input
// sets it validly.
Value default_frame() {
  return Value::map({{"fill-set?"_kw, false},
                     {"outer"_kw, 0.0},
                     {"inset"_kw, 7.0},
                     {"inner"_kw, 0.0},
                     {"step"_kw, 0.0},
                     {"gap"_kw, 7.0},
                     {"opacity"_kw, 18.0},
                     {"outer-line?"_kw, true}});
}

TEST(Customization, VisualStyle) {
  // Only "simple" and "current" select :simple, after capitals and a leading colon are ignored.
  // Nil, empty text, numbers and other names fall back to :fancy.
  const std::vector<std::pair<Value, Value>> cases = {
      {"Simple", "simple"_kw},       {":simple", "simple"_kw}, {"current", "simple"_kw}, {"simple"_kw, "simple"_kw},
      {"ui/simple"_kw, "simple"_kw},  // a keyword's name alone counts
      {Value(), "fancy"_kw},         {"", "fancy"_kw},         {"dark", "fancy"_kw},     {"sci-fi"_kw, "fancy"_kw},
      {"fantasy", "fancy"_kw},       {"fancy"_kw, "fancy"_kw}, {3, "fancy"_kw},
  };
  for (const auto& [in, style] : cases) EXPECT_EQ(normalize_visual_style(in), style) << to_edn(in);
  EXPECT_EQ(token(":GOLD"), "gold");
  EXPECT_EQ(token(Value()), "");
  // Values that are neither text nor keywords are turned into text instead of being rejected.
  EXPECT_EQ(token(2.5), "2.5");
}

TEST(Customization, Fills) {
  // Here :glass is the fallback, so an unknown fill such as :stone can't be told apart from a
  // chosen glass.
  const std::vector<std::pair<Value, Value>> cases = {
      {"slate"_kw, "slate"_kw}, {"SLATE", "slate"_kw}, {":slate", "slate"_kw},   {Value(), "glass"_kw},
      {"glass", "glass"_kw},    {"Glass", "glass"_kw}, {"stone"_kw, "glass"_kw},
  };
  for (const auto& [in, fill] : cases) EXPECT_EQ(normalize_fill(in), fill) << to_edn(in);
}

TEST(Customization, ClampDouble) {
  // The arguments are the value, the fallback and then the lower and upper limits. An integer is
  // accepted and comes back as a double, so 2 is raised to 4.0.
  EXPECT_EQ(clamp_double(2, 7.0, 4.0, 16.0), 4.0);
  EXPECT_EQ(clamp_double(99.5, 7.0, 4.0, 16.0), 16.0);
  EXPECT_EQ(clamp_double(9, 7.0, 4.0, 16.0), 9.0);
  // What isn't a number takes the fallback rather than a limit: "9", nil and NaN all give 7.0.
  // Negative infinity is still ordered, so it is clamped to 4.0.
  EXPECT_EQ(clamp_double("9", 7.0, 4.0, 16.0), 7.0);
  EXPECT_EQ(clamp_double(Value(), 7.0, 4.0, 16.0), 7.0);
  EXPECT_EQ(clamp_double(std::numeric_limits<double>::quiet_NaN(), 7.0, 4.0, 16.0), 7.0);
  EXPECT_EQ(clamp_double(-std::numeric_limits<double>::infinity(), 7.0, 4.0, 16.0), 4.0);
}

TEST(Customization, LocationNames) {
  // Outer whitespace is removed but capitals are kept, unlike in the style and fill names. A blank
  // name becomes nil, which stands for no name.
  EXPECT_EQ(normalize_location_name("  Cave \t"), Value("Cave"));
  EXPECT_EQ(normalize_location_name("Forest"_kw), Value("Forest"));
  EXPECT_EQ(normalize_location_name("  "), Value());
  EXPECT_EQ(normalize_location_name(Value()), Value());
  EXPECT_EQ(normalize_location_name(12), Value("12"));
}

TEST(Customization, FrameTable) {
  // Each field is repaired on its own, so one bad value doesn't discard the others: :outer 30 is
  // lowered to 24.0 while :step 12.5 beside it stays. :fill counts only when :fill-set? is the
  // boolean true, and then defaults to :glass. :outer-line? is switched off only by the boolean
  // false. Input that isn't a map gives nil, not the default frame.
  const std::vector<std::pair<Value, Value>> cases = {
      {Value::map(), default_frame()},
      {Value::map({{"inset"_kw, 2}}), default_frame().assoc("inset"_kw, 4.0)},  // raised into its range
      {Value::map({{"opacity"_kw, "40"}}), default_frame()},                    // a numeric string is not a number
      {Value::map({{"fill-set?"_kw, "true"}, {"fill"_kw, "slate"_kw}}), default_frame()},
      {Value::map({{"fill-set?"_kw, true}}), default_frame().assoc("fill-set?"_kw, true).assoc("fill"_kw, "glass"_kw)},
      {Value::map({{"fill-set?"_kw, true}, {"fill"_kw, "Slate"}}),
       default_frame().assoc("fill-set?"_kw, true).assoc("fill"_kw, "slate"_kw)},
      {Value::map({{"border"_kw, "Purple"}}), default_frame().assoc("border"_kw, "purple"_kw)},
      {Value::map({{"border"_kw, ":gold"}}), default_frame().assoc("border"_kw, "gold"_kw)},
      {Value::map({{"border"_kw, "red"_kw}}), default_frame().assoc("border"_kw, "red"_kw)},
      {Value::map({{"border"_kw, "Purple"_kw}}), default_frame()},   // a capitalized keyword is dropped
      {Value::map({{"border"_kw, "ui/gold"_kw}}), default_frame()},  // so is one with a namespace
      {Value::map({{"border"_kw, "teal"}}), default_frame()},
      {Value::map({{"border"_kw, ""}}), default_frame()},
      {Value::map({{"outer-line?"_kw, Value()}}), default_frame()},
      {Value::map({{"outer-line?"_kw, "false"}}), default_frame()},
      {Value::map({{"outer-line?"_kw, false}}), default_frame().assoc("outer-line?"_kw, false)},
      {Value::map({{"outer"_kw, 30}, {"inner"_kw, -1}, {"step"_kw, 12.5}, {"gap"_kw, 13}, {"opacity"_kw, 50}}),
       default_frame()
           .assoc("outer"_kw, 24.0)
           .assoc("inner"_kw, 0.0)
           .assoc("step"_kw, 12.5)
           .assoc("gap"_kw, 12.0)
           .assoc("opacity"_kw, 50.0)},
      {Value::vector(), Value()},
      {Value(), Value()},
  };
  for (const auto& [in, frame] : cases) EXPECT_EQ(normalize_frame(in), frame) << to_edn(in);
}

TEST(Customization, LocationFrames) {
  // Three entries with one survivor: the keyword :Forest becomes the name "Forest", the blank name
  // is dropped, and so is "Cave" because 5 isn't a frame map.
  const std::string text = "{:Forest {} \"  \" {} \"Cave\" 5}";
  const Value parsed = parse_location_frames(Value(text));
  EXPECT_EQ(parsed, Value::map({{"Forest", default_frame()}}));
  // A map that is already parsed is accepted as well as text, and its names and frames go through
  // the same normalization.
  EXPECT_EQ(parse_location_frames(Value::map({{" Cave ", Value::map({{"gap"_kw, 1}})}})),
            Value::map({{"Cave", default_frame().assoc("gap"_kw, 1.0)}}));
  // Missing, unreadable or wrongly shaped input gives an empty map, so a caller never has to
  // handle nil here.
  for (const Value& nothing : {Value(), Value(""), Value("{:a"), Value("[1 2]"), Value(7)})
    EXPECT_EQ(parse_location_frames(nothing), Value::map()) << to_edn(nothing);

  // Stored text is always normalized: it reads back as the parsed frames, numbers as doubles.
  const std::string encoded = encode_location_frames(Value(text));
  EXPECT_EQ(edn::read(encoded), parsed);
  // Checks the text itself for the decimal part, so a whole number such as 7.0 is stored in a form
  // that reads back as a double.
  EXPECT_NE(encoded.find("7.0"), std::string::npos) << encoded;
  // Unreadable input is encoded as an empty map, so the stored text can still be parsed.
  EXPECT_EQ(encode_location_frames(Value("not edn {")), "{}");
}

TEST(Customization, StyleOverride) {
  // No override is nil in memory and "{}" in storage, and "{}" parses back to nil. An empty map
  // therefore means no override here, although normalize_frame would turn the same map into the
  // default frame.
  for (const Value& none : {Value("{}"), Value(""), Value("{:a"), Value(), Value::map(), Value("[1]")}) {
    EXPECT_EQ(parse_location_style_override(none), Value()) << to_edn(none);
    EXPECT_EQ(encode_location_style_override(none), "{}") << to_edn(none);
  }
  // The keys that were given are laid over the default frame, so an override is a complete frame
  // and not just the differences.
  EXPECT_EQ(parse_location_style_override(Value("{:inset 9 :border :gold}")),
            default_frame().assoc("inset"_kw, 9.0).assoc("border"_kw, "gold"_kw));
  // A map with only unknown keys is still an override: the default frame.
  EXPECT_EQ(parse_location_style_override(Value::map({{"x"_kw, 1}})), default_frame());
  // Encoding normalizes first: a lone :gap 3 is stored as a full frame with the gap as 3.0.
  EXPECT_EQ(edn::read(encode_location_style_override(Value::map({{"gap"_kw, 3}}))),
            default_frame().assoc("gap"_kw, 3.0));
}

}  // namespace customization_test
}  // namespace zorva::data_structures::customization
