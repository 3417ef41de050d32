// The value checks named by the request specs.
#include "app/data/validation_framework/generic_validations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "app/data/data_structures/customization.h"
#include "app/data/data_structures/session_settings.h"
#include "support/value_printing.h"

namespace zorva {
namespace generic_validations_test {

namespace gv = validation_framework::generic_validations;
namespace customization = data_structures::customization;
namespace session_settings = data_structures::session_settings;

// Runs one-argument predicates over tables of values paired with the expected answer. The tables
// sit on the edges of each rule: a length or range exactly at its limit and one step past it, text
// that nearly has the right shape, and nil or a value of the wrong type. A failed row prints its
// value as EDN, which keeps a keyword, a string and a number apart in the message.
struct Case {
  Value v;
  bool expected;
};

// EXPECT rather than ASSERT lets the remaining rows run after a mismatch, so one run reports all
// the wrong answers of a table.
void check_all(bool (*test)(const Value&), std::initializer_list<Case> cases) {
  for (const Case& c : cases) EXPECT_EQ(test(c.v), c.expected) << to_edn(c.v);
}

// The limit is 40 UTF-16 units. A musical note takes four UTF-8 bytes but two units, so 20
// letters, 10 NULs and 5 notes make 40 units and pass, though they fill 50 bytes. With 31 letters
// and 5 notes the count is 41 and fails, though that is just 36 code points. Blank text passes,
// since nothing but type and length is judged here.
TEST(GenericValidationsTest, BoundedStringsCountUtf16Units) {
  check_all(gv::is_bounded_string,
            {{Value(std::string(40, 'a')), true},
             {Value(std::string(41, 'a')), false},
             {Value(""), true},
             {Value("   "), true},
             {Value(std::string(20, 'a') + std::string(10, '\0') +
                    "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5"),
              true},
             {Value(std::string(31, 'a') +
                    "\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5\xF0\x9F\x8E\xB5"),
              false},
             {Value(40), false},
             {Value(), false}});
}

TEST(GenericValidationsTest, NotBlankTrimsUnicodeWhiteSpace) {
  check_all(gv::is_not_blank_string, {{Value("a"), true},
                                      {Value(" a "), true},
                                      {Value(""), false},
                                      {Value(" \t\r\n"), false},
                                      {Value("\xE2\x80\x83\xE3\x80\x80"), false},  // em space, ideographic space
                                      {Value("\xC2\xA0"), true},  // no-break space holds words together
                                      {Value("x"_kw), false},
                                      {Value(), false}});
}

// The misplaced-hyphen row still has 36 characters and four hyphens, so the positions must be
// checked as well as the length. Either letter case is accepted, but surrounding space or braces
// are not. A parsed Uuid is refused because the check is for text.
TEST(GenericValidationsTest, UuidStrings) {
  check_all(gv::is_uuid_string, {{Value("123e4567-e89b-12d3-a456-426614174000"), true},
                                 {Value("123E4567-E89B-12D3-A456-426614174000"), true},
                                 {Value("123e4567-e89b-12d3-a456-426614174000 "), false},
                                 {Value("{123e4567-e89b-12d3-a456-426614174000}"), false},
                                 {Value("123e4567e89b-12d3-a456-426614174000-"), false},
                                 {Value("123e4567-e89b-12d3-a456-42661417400g"), false},
                                 {Value(*Uuid::parse("123e4567-e89b-12d3-a456-426614174000")), false},
                                 {Value(), false}});
  EXPECT_TRUE(gv::is_any_value(Value()));
}

TEST(CustomizationTest, VisualStylesAndFrameTexts) {
  check_all(customization::is_visual_style,
            {{"simple"_kw, true}, {"fancy"_kw, true}, {Value("simple"), false}, {"dark"_kw, false}, {Value(), false}});
  // The wrapping text takes 7 characters, five before the x's and two after, which brings the
  // whole string exactly to the limit.
  const std::string at_limit = "{:a \"" + std::string(customization::kMaxTextLength - 7, 'x') + "\"}";
  ASSERT_EQ(at_limit.size(), customization::kMaxTextLength);
  // One space after a complete map changes nothing that is read, so that row fails on length
  // alone. Text after the first form is tolerated, but the first form must be a closed map.
  check_all(customization::is_location_frames_string, {{Value("{}"), true},
                                                       {Value("{\"Cave\" {:inset 9}} trailing"), true},
                                                       {Value(at_limit), true},
                                                       {Value(at_limit + " "), false},
                                                       {Value("[1 2]"), false},
                                                       {Value("{:a"), false},
                                                       {Value(""), false},
                                                       {Value::map(), false}});
  EXPECT_TRUE(customization::is_location_style_override_string(Value("{:inset 4}")));
  // Reading stops after the first form, so the second map is neither merged in nor reported as an
  // error.
  EXPECT_EQ(customization::read_edn_map(Value("{:a 1} {:b 2}")), Value::map({{"a"_kw, 1}}));
}

TEST(SessionSettingsTest, ChangeSensitivityRangeIncludesBothEnds) {
  // NaN compares false with both bounds, so a check that merely rejects values below 0.5 or above
  // 0.9 would let it through.
  check_all(session_settings::is_change_sensitivity, {{Value(0.5), true},
                                                      {Value(0.9), true},
                                                      {Value(0.75), true},
                                                      {Value(0.49), false},
                                                      {Value(0.91), false},
                                                      {Value(1), false},
                                                      {Value(std::nan("")), false},
                                                      {Value("0.6"), false}});
}

}  // namespace generic_validations_test
}  // namespace zorva
