// The slate fill, painted offscreen: its radius and the gradient's ends.
#include "ui/widgets/slate_fill.h"

#include <gtest/gtest.h>

#include <cmath>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::widgets {
namespace slate_fill_test {

using namespace literals;
using testing::near;

TEST(SlateFill, RadiusReachesTheBottomCorners) {
  EXPECT_DOUBLE_EQ(slate_radius({400, 300}), std::sqrt(200.0 * 200 + 300 * 300));
  EXPECT_DOUBLE_EQ(slate_radius({0, 0}), 1);
  EXPECT_DOUBLE_EQ(slate_radius({1, 0.5}), 1) << "never below 1";
}

TEST(SlateFill, TopCentreToCornersThroughTheTree) {
  testing::UiHarness h({400, 300});
  h.mount(stack({SlateFill()}, Value::map({{"fit"_kw, "expand"_kw}})));
  EXPECT_TRUE(near(h.pixel({200, 0.5}), QColor(0x18, 0x18, 0x18), 1));
  EXPECT_TRUE(near(h.pixel({0.5, 299.5}), QColor(0x0e, 0x0e, 0x0e), 1));
  EXPECT_TRUE(near(h.pixel({399.5, 299.5}), QColor(0x0e, 0x0e, 0x0e), 1));
  // Halfway out along the radius, halfway between the two greys.
  const double half = slate_radius({400, 300}) / 2;
  EXPECT_TRUE(near(h.pixel({200, half}), QColor(0x13, 0x13, 0x13), 1));
}

TEST(SlateFill, PainterNeverAsksForARepaint) {
  const SlateFillPainter a, b;
  EXPECT_FALSE(a.should_repaint(b));
  EXPECT_FALSE(a.should_repaint(a));
}

}  // namespace slate_fill_test
}  // namespace zorva::ui::widgets
