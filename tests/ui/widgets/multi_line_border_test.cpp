// The frame's outlines as pure functions of a size and a geometry, checked against the corner
// points and spans worked out by hand; then the painted look, sampled offscreen.
#include "ui/widgets/multi_line_border.h"

#include <gtest/gtest.h>

#include <QPainterPath>
#include <cmath>
#include <string>
#include <vector>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/path_builder.h"

namespace zorva::ui::widgets {
namespace multi_line_border_test {

using testing::near;

// Lists the path's raw elements. For a curve these include its control points, so the list is
// exact for straight outlines and a superset of the corners for rounded ones.
std::vector<QPointF> points(const QPainterPath& path) {
  std::vector<QPointF> out;
  for (int i = 0; i < path.elementCount(); ++i) out.emplace_back(path.elementAt(i).x, path.elementAt(i).y);
  return out;
}

// Whether the path passes through `p` (one of its element points lies within `tolerance`).
bool passes(const QPainterPath& path, QPointF p, double tolerance = 0.05) {
  // Only element points are compared, so a point in the middle of a straight side is not found.
  for (const QPointF q : points(path))
    if (std::abs(q.x() - p.x()) < tolerance && std::abs(q.y() - p.y()) < tolerance) return true;
  return false;
}

TEST(MultiLineBorder, DefaultBoxRunsThroughTheTwelveStepCorners) {
  const QSizeF size(300, 200);
  const BorderGeometry g;
  // The default inset and gap are 7 each, so a step is 14 on a side: 300 - 14 = 286 and 200 - 14 =
  // 186. The turns run clockwise from the left end of the top-left step.
  const std::vector<QPointF> corners = {{0, 14},    {14, 14},   {14, 0},    {286, 0},  {286, 14}, {300, 14},
                                        {300, 186}, {286, 186}, {286, 200}, {14, 200}, {14, 186}, {0, 186}};
  const auto turns = cornerTurns(size, g);
  for (std::size_t i = 0; i < corners.size(); ++i) EXPECT_EQ(turns[i].point, corners[i]) << "turn " << i;
  // Sharp corners: the outline is exactly those points, closed at the first.
  std::vector<QPointF> want = corners;
  // Closing the path adds a line back to the start, so the first corner appears twice.
  want.push_back(corners[0]);
  EXPECT_EQ(points(outerOutlinePath(size, g)), want);
  const QPainterPath inner = innerOutlinePath(size, g);
  // The inner outline keeps a distance of one gap, 7, from the box and has no steps.
  EXPECT_EQ(inner.boundingRect(), QRectF(QPointF(7, 7), QPointF(293, 193)));
  for (const QPointF p : {QPointF(7, 7), QPointF(293, 7), QPointF(293, 193), QPointF(7, 193)})
    EXPECT_TRUE(passes(inner, p)) << p.x() << "," << p.y();
}

TEST(MultiLineBorder, MetricsFitTheBox) {
  struct Case {
    std::string name;
    QSizeF size;
    BorderGeometry geometry;
    FrameMetrics want;
  };
  // In the 42 high box the inset and gap stay 7, so the step's side is 14; two radii of 20 do not
  // fit and get 7 each.
  BorderGeometry rounded;
  rounded.outerRadius = 20;
  rounded.stepRadius = 20;
  BorderGeometry wideGap;
  // In the 40 by 20 box the gap of 12 is cut to 20 / 2 - 4 = 6, and the inset to 20 / 6.
  wideGap.gap = 12;
  const std::vector<Case> cases = {
      {"defaults", {300, 200}, {}, {7, 7, 0, 0, 0}},
      {"inset limited to a sixth of the width", {30, 40}, {}, {5, 7, 0, 0, 0}},
      {"radii share the step's side", {100, 42}, rounded, {7, 7, 7, 7, 0}},
      {"gap limited to half the shorter side less 4", {40, 20}, wideGap, {20.0 / 6, 6, 0, 0, 0}},
      {"a box 1.5 wide has no gap", {1.5, 100}, {}, {0.25, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    const FrameMetrics m = frameMetrics(c.size, c.geometry);
    EXPECT_DOUBLE_EQ(m.inset, c.want.inset) << c.name;
    EXPECT_DOUBLE_EQ(m.gap, c.want.gap) << c.name;
    EXPECT_DOUBLE_EQ(m.outerRadius, c.want.outerRadius) << c.name;
    EXPECT_DOUBLE_EQ(m.stepRadius, c.want.stepRadius) << c.name;
    EXPECT_DOUBLE_EQ(m.innerRadius, c.want.innerRadius) << c.name;
  }
  // Inner sides closer than 2: the inner outline is the whole box.
  EXPECT_EQ(innerOutlinePath({1.5, 100}, {}).boundingRect(), QRectF(0, 0, 1.5, 100));
}

TEST(MultiLineBorder, BumpsAreConcentricArcsAtTheTopMiddle) {
  BorderGeometry g;
  g.bumpRadius = 64;
  g.bumpProtrusion = 22;
  const QSizeF size(400, 200);
  EXPECT_EQ(g.top(), 22);
  const QPainterPath outer = outerOutlinePath(size, g);
  // The circle touches the top of the box, so its centre is at y = 64, which is 42 below the top
  // line at 22. Half the chord there is the root of 64² - 42².
  const double outerSpan = std::sqrt(64.0 * 64 - 42 * 42);  // ≈ 48.3
  EXPECT_TRUE(passes(outer, {200 - outerSpan, 22}));
  EXPECT_TRUE(passes(outer, {200 + outerSpan, 22}));
  EXPECT_NEAR(outer.boundingRect().top(), 0, 0.01) << "the bump touches the top of the box";
  // The whole top line moves down by the protrusion, the corners of the steps with it; x is
  // unaffected.
  EXPECT_EQ(cornerTurns(size, g)[2].point, QPointF(14, 22));
  const QPainterPath inner = innerOutlinePath(size, g);
  // Same centre, with a radius smaller by the gap: 64 - 7 = 57. The inner top line is at 22 + 7 =
  // 29, which is 35 above the centre.
  const double innerSpan = std::sqrt(57.0 * 57 - 35 * 35);  // ≈ 45.0
  EXPECT_TRUE(passes(inner, {200 - innerSpan, 29}));
  EXPECT_TRUE(passes(inner, {200 + innerSpan, 29}));
  EXPECT_NEAR(inner.boundingRect().top(), 64 - 57, 0.01);

  // A protrusion beyond twice the radius: no bump, but the top line still moves down.
  g.bumpRadius = 10;
  // 30 is more than the circle's full height of 20, so the arc could not meet the line. The tops
  // become 30 for the outer outline and 30 + 7 = 37 for the inner.
  g.bumpProtrusion = 30;
  EXPECT_NEAR(outerOutlinePath(size, g).boundingRect().top(), 30, 1e-9);
  EXPECT_NEAR(innerOutlinePath(size, g).boundingRect().top(), 37, 1e-9);
}

TEST(MultiLineBorder, DegenerateBoxesStillGiveFinitePaths) {
  // The protrusion is larger than the bump's diameter of 128 and than every box tried, so the top
  // line is pushed past the bottom.
  BorderGeometry bump;
  bump.bumpRadius = 64;
  bump.bumpProtrusion = 200;
  for (const QSizeF size : {QSizeF(0, 0), QSizeF(-10, -5), QSizeF(1.5, 1.5), QSizeF(1.5, 100), QSizeF(3, 3)}) {
    for (const BorderGeometry& g : {BorderGeometry{}, bump, BorderGeometry{30, 30, 30, 16, 12, 5, 9}}) {
      EXPECT_TRUE(paint::is_finite(outerOutlinePath(size, g))) << size.width() << " x " << size.height();
      EXPECT_TRUE(paint::is_finite(innerOutlinePath(size, g))) << size.width() << " x " << size.height();
      // A box of zero width may give an empty outline, but the negative and the tiny ones still
      // have to give a path.
      if (size.width() != 0) {
        EXPECT_FALSE(outerOutlinePath(size, g).isEmpty()) << size.width() << " x " << size.height();
      }
    }
  }
}

TEST(MultiLineBorder, StrokeSnapsToWholeDevicePixels) {
  struct Case {
    double ratio, width;
  };
  // Width times ratio is a whole number of device pixels: 3, 2, 1, 5 and 8 for the first five. A
  // ratio of 0 gives 2, the same as ratio 1, and no division by zero.
  for (const Case c : {Case{2, 1.5}, Case{1, 2}, Case{0.5, 2}, Case{3, 5.0 / 3}, Case{10, 0.8}, Case{0, 2}})
    EXPECT_DOUBLE_EQ(borderStrokeWidth(c.ratio), c.width) << "ratio " << c.ratio;
}

// The look mounted at the top-left of the window around a 300 x 200 child.
struct Mounted {
  testing::UiHarness h{{400, 300}};
  explicit Mounted(PaintedMultiLineBorder look) {
    // The child gives the frame its size. The 400 by 300 window leaves bare canvas to the right
    // and below, which the tests sample as background.
    look.child = sized_box(300, 200);
    h.mount(align(Alignment{-1, -1}, look));
  }
};

// Red inside and green outside, with no fill, so a sampled pixel tells which of the two lines it
// belongs to.
PaintedMultiLineBorder lines() {
  PaintedMultiLineBorder look;
  look.color = QColor(255, 0, 0);
  look.outerLineColor = QColor(0, 255, 0);
  return look;
}

TEST(MultiLineBorder, PaintsBothLinesWhereTheOutlinesRun) {
  Mounted m(lines());
  // With no fill the middle of the frame shows the canvas, so it can serve as the background here.
  const QColor background = m.h.pixel({150, 100});
  EXPECT_TRUE(near(m.h.pixel({6.5, 100}), QColor(255, 0, 0))) << "inner line, 2 pixels centred on x = 7";
  // The stroke is centred on x = 0 and covers -1 to 1. Half of it lies off the window, and this
  // pixel is in the visible half.
  EXPECT_TRUE(near(m.h.pixel({0.5, 100}), QColor(0, 255, 0))) << "outer line along the left edge";
  // Inside the 14 by 14 corner cut, yet clear of the inner line, whose corner at 7, 7 covers 6 to
  // 8.
  EXPECT_TRUE(near(m.h.pixel({4.5, 4.5}), background)) << "the step is cut out of the corner";
  // The side stands at x = 14 and covers 13 to 15, so the pixel at 13.5 is fully green.
  EXPECT_TRUE(near(m.h.pixel({13.5, 4.5}), QColor(0, 255, 0))) << "the step's vertical side";

  PaintedMultiLineBorder innerOnly = lines();
  innerOnly.showOuterLine = false;
  Mounted n(innerOnly);
  EXPECT_TRUE(near(n.h.pixel({0.5, 100}), background));
  EXPECT_TRUE(near(n.h.pixel({6.5, 100}), QColor(255, 0, 0)));
}

TEST(MultiLineBorder, FillsAreClippedToTheShownOutline) {
  PaintedMultiLineBorder look = lines();
  look.parchmentWeight = 1;
  Mounted outer(look);
  // Taken outside the frame this time, because the middle is now filled.
  const QColor background = outer.h.pixel({350, 250});
  EXPECT_FALSE(near(outer.h.pixel({150, 100}), background, 20)) << "parchment inside";
  // x = 3.5 lies between the outer line at 0 and the inner one at 7, so it shows which of the two
  // outlines clips the fill.
  EXPECT_FALSE(near(outer.h.pixel({3.5, 100}), background, 20)) << "reaches the outer line";
  EXPECT_TRUE(near(outer.h.pixel({4.5, 4.5}), background)) << "but not into the step";

  look.showOuterLine = false;
  Mounted inner(look);
  EXPECT_FALSE(near(inner.h.pixel({150, 100}), background, 20));
  EXPECT_TRUE(near(inner.h.pixel({3.5, 100}), background)) << "clipped to the inner line";

  // Hits follow the same outline as the paint: the point that lost its fill when the outer line
  // was hidden also stops taking hits.
  EXPECT_FALSE(inner.h.surface().hit_test({150, 100}).empty()) << "the fill takes hits inside the outline";
  EXPECT_TRUE(inner.h.surface().hit_test({3.5, 100}).empty()) << "and none outside it";

  // At weight 0.01 nothing is drawn behind the content, and nothing takes hits.
  look.parchmentWeight = 0.01;
  Mounted none(look);
  EXPECT_TRUE(near(none.h.pixel({150, 100}), background));
  EXPECT_TRUE(none.h.surface().hit_test({150, 100}).empty());
}

TEST(MultiLineBorder, GlassTintsInsideTheOutline) {
  PaintedMultiLineBorder look = lines();
  look.showOuterLine = false;
  look.glassWeight = 1;
  look.glassAlpha = 255;  // opaque grey, so the tint is plain to see
  Mounted glass(look);
  const QColor background = glass.h.pixel({350, 250});
  // At full weight and full alpha the tint hides the blurred backdrop, so the pixel is the plain
  // grey.
  EXPECT_TRUE(near(glass.h.pixel({150, 100}), QColor(0x44, 0x44, 0x44)));
  EXPECT_TRUE(near(glass.h.pixel({3.5, 100}), background));

  look.glassWeight = 0.5;
  Mounted half(look);
  const QColor faded = half.h.pixel({150, 100});
  // Blurring an even canvas leaves it as it was, so half weight gives the mean of grey and canvas
  // in each channel: a canvas channel of 20 would give (68 + 20) / 2 = 44.
  EXPECT_TRUE(near(
      faded, QColor((0x44 + background.red()) / 2, (0x44 + background.green()) / 2, (0x44 + background.blue()) / 2), 4))
      << faded.name().toStdString();
}

// Regression: with more glass panes on screen than the backdrop cache held, every repaint blurred
// every pane again.
TEST(MultiLineBorder, TenGlassPanesOverAnUnchangedBackdropAreBlurredOnce) {
  // Ten panes of 100 with 10 of padding on both sides take 1200 of the 1280 pixels, so all of them
  // are on screen and painted.
  testing::UiHarness h({1280, 300});
  std::vector<Element> panes;
  for (int i = 0; i < 10; ++i) {
    PaintedMultiLineBorder look = lines();
    look.glassWeight = 1;
    look.child = sized_box(100, 100);
    panes.push_back(padding(Insets::all(10), look));
  }
  h.mount(colored_box(QColor(40, 90, 160), align(Alignment{-1, -1}, row(std::move(panes)))));
  // Counted after mounting, when the panes have been blurred for the first time; from here on the
  // number must stand still.
  const std::uint64_t blurs = paint::blur_count();
  const std::uint64_t paints = custom_paint_count();
  // Marks the root, so the panes are painted again although nothing behind them has changed.
  h.surface().root_node()->mark_needs_paint();
  h.step();
  ASSERT_GT(custom_paint_count(), paints) << "the panes were painted again";
  EXPECT_EQ(paint::blur_count(), blurs);
}

}  // namespace multi_line_border_test
}  // namespace zorva::ui::widgets
