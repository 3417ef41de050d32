/*
 * Checks how a display colour is completed and limited. The table test gives normalize partial,
 * out-of-range and wrongly typed maps and compares the whole map that comes back, while the clamp
 * test exercises a single number against an upper bound, with nil, false, infinity and NaN among
 * the inputs.
 */
#include "app/data/data_structures/display_color.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::data_structures::display_color {
namespace display_color_test {

Value hsb(double h, double s, double b) {
  return Value::map({{"hue"_kw, h}, {"saturation"_kw, s}, {"brightness"_kw, b}});
}

TEST(DisplayColor, Normalize) {
  // An absent, nil or false component takes its default of 210.0, 0.7 or 0.9; a present number is
  // limited, so hue 400 gives 360.0 and saturation -0.5 gives 0.0.
  const std::vector<std::pair<Value, Value>> cases = {
      {Value::map(), hsb(210.0, 0.7, 0.9)},
      {Value(), hsb(210.0, 0.7, 0.9)},
      {Value::map({{"hue"_kw, 400}, {"saturation"_kw, -0.5}, {"brightness"_kw, 0.25}}), hsb(360.0, 0.0, 0.25)},
      {Value::map({{"saturation"_kw, 0}}), hsb(210.0, 0.0, 0.9)},  // 0 is a value
      {Value::map({{"hue"_kw, false}, {"brightness"_kw, Value()}}), hsb(210.0, 0.7, 0.9)},
      {Value::map({{"hue"_kw, 12}, {"saturation"_kw, 1}, {"brightness"_kw, 1.5}}), hsb(12.0, 1.0, 1.0)},
  };
  for (const auto& [in, out] : cases) {
    const Value got = normalize(in);
    EXPECT_EQ(got, out) << to_edn(in);
    // Integers such as hue 12 must come out as doubles.
    for (const MapEntry& e : got.entries()) EXPECT_TRUE(e.val.is_double()) << to_edn(got);
  }
  EXPECT_THROW(normalize(Value::map({{"hue"_kw, "120"}})), TypeError);
}

TEST(DisplayColor, Clamp) {
  EXPECT_EQ(clamp(Value(), 1.0), 0.0);
  EXPECT_EQ(clamp(false, 1.0), 0.0);
  EXPECT_EQ(clamp(-3, 360.0), 0.0);
  EXPECT_EQ(clamp(0.5, 1.0), 0.5);
  EXPECT_EQ(clamp(7, 1.0), 1.0);
  EXPECT_EQ(clamp(std::numeric_limits<double>::infinity(), 360.0), 360.0);
  // A colour component is never NaN: it falls to the bottom of the range.
  EXPECT_EQ(clamp(std::numeric_limits<double>::quiet_NaN(), 360.0), 0.0);
  // Of the two booleans only false counts as absent; true is an error.
  EXPECT_THROW(clamp(true, 1.0), TypeError);
}

}  // namespace display_color_test
}  // namespace zorva::data_structures::display_color
