// The change sensitivity of a session: range, rounding, the reversed slider and its snap.
#include "app/data/data_structures/session_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/random.h"
#include "support/value_printing.h"

namespace zorva::data_structures::session_settings {
namespace session_settings_test {

TEST(ChangeSensitivity, ClampsAndRoundsNumbers) {
  // Numbers are held to 0.5..0.9 and rounded to hundredths, so 0.3 gives 0.5 and 1 gives 0.9.
  const std::vector<std::pair<Value, double>> cases = {
      {"0.6", 0.75}, {Value(), 0.75}, {true, 0.75},  {std::nan(""), 0.75},  // not numbers: the default
      {0.3, 0.5},    {1, 0.9},        {0.625, 0.63},                        // halves away from zero
      {0.5, 0.5},    {0.9, 0.9},      {0.754, 0.75}, {0.7449, 0.74},       {-2, 0.5},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(change_sensitivity(in), out) << to_edn(in);
}

TEST(ChangeSensitivity, RoundHundredths) {
  EXPECT_EQ(round_hundredths(0.625), 0.63);
  EXPECT_EQ(round_hundredths(-0.625), -0.63);
  EXPECT_EQ(round_hundredths(1.0), 1.0);
  EXPECT_EQ(round_hundredths(0.004), 0.0);
  EXPECT_EQ(absolute_difference(0.6, 0.65), absolute_difference(0.65, 0.6));
  EXPECT_GT(absolute_difference(0.6, 0.65), 0.0);
}

TEST(ChangeSensitivity, SliderIsItsOwnInverse) {
  // A position is 1.4 minus the sensitivity, 1.4 being the sum of both ends of the range: 0.6 maps
  // to 0.8.
  EXPECT_EQ(change_sensitivity_slider_value(0.6), 0.8);
  EXPECT_EQ(change_sensitivity_slider_value(0.75), 0.65);
  EXPECT_EQ(change_sensitivity_slider_value(0.5), 0.9);
  Random rnd(static_cast<std::uint64_t>(::testing::UnitTest::GetInstance()->random_seed()));
  for (int i = 0; i < 1000; ++i) {
    const double x = rnd.next_double() * 1.2;  // beyond the range on both sides
    const double position = change_sensitivity_slider_value(x);
    // The round trip gives change_sensitivity(x), not x, since input is limited first: 0.2 goes to
    // position 0.9 and back to 0.5. Exact equality holds only if both directions round to
    // hundredths.
    ASSERT_EQ(change_sensitivity_slider_value(position), change_sensitivity(x)) << x;
    ASSERT_TRUE(is_change_sensitivity(position)) << x;
  }
}

TEST(ChangeSensitivity, SnapsToTheDefaultNearItsPosition) {
  // The default 0.75 sits at position 0.65. Position 0.6351 is 0.0149 away and snaps to it; 0.67
  // is 0.02 away and is simply reversed, 1.4 - 0.67 = 0.73.
  const std::vector<std::pair<double, double>> cases = {
      {0.65, 0.75}, {0.66, 0.75}, {0.64, 0.75}, {0.6351, 0.75}, {0.6649, 0.75},  // within 0.015
      {0.67, 0.73}, {0.63, 0.77}, {0.5, 0.9},   {0.9, 0.5},     {1.3, 0.5},     {0.1, 0.9},
  };
  for (const auto& [position, sensitivity] : cases)
    EXPECT_EQ(snap_change_sensitivity(position), sensitivity) << position;
}

}  // namespace session_settings_test
}  // namespace zorva::data_structures::session_settings
