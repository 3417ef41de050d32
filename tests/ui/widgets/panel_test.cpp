// Spans notched_playback_panel.cpp and panel_overflow.cpp.
// The notched playback panel (its outline, glass against slate and parchment) and the panel
// overflow as a layout node: slacks, painting moved up, taps in the overhang.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/stack.h"
#include "ui/widgets/notched_playback_panel.h"
#include "ui/widgets/panel_overflow.h"

namespace zorva::ui::widgets {
namespace panel_test {

using namespace literals;
using testing::near;

// Although bumpRadius is 64, switching showBump off must bring radius() to 0; buildNotchedPath is
// handed only that number and the lift, not the flag.
TEST(NotchedPanel, WithoutABumpEverythingIsAPlainRectangle) {
  const NotchedPlaybackPanel panel{.showBump = false, .bumpRadius = 64, .bumpProtrusion = 22};
  EXPECT_EQ(panel.radius(), 0);
  const QPainterPath path = buildNotchedPath({300, 120}, panel.radius(), panel.centerLift());
  EXPECT_EQ(path.boundingRect(), QRectF(0, 0, 300, 120));
  EXPECT_FALSE(path.contains(QPointF(150, -0.5)));
  QPainterPath rect;
  rect.addRect(QRectF(0, 0, 300, 120));
  // Subtracting both ways proves the areas equal; a single empty difference would also hold if one
  // shape merely lay inside the other.
  EXPECT_TRUE(path.subtracted(rect).isEmpty() && rect.subtracted(path).isEmpty());
}

TEST(NotchedPanel, BumpOfRadius64Rising22) {
  const NotchedPlaybackPanel panel{.bumpRadius = 64, .bumpProtrusion = 22};
  // The lift is the protrusion minus the radius, 22 − 64 = −42, counted upward from the top edge.
  EXPECT_EQ(panel.centerLift(), -42) << "the centre lies 42 below the top edge";
  const QPainterPath path = buildNotchedPath({400, 120}, panel.radius(), panel.centerLift());
  // 22 high above the edge…
  EXPECT_TRUE(path.contains(QPointF(200, -21.9)));
  EXPECT_FALSE(path.contains(QPointF(200, -22.1)));
  // …and 2·√(64² − 42²) ≈ 96.6 wide where it meets it.
  const double half = std::sqrt(64.0 * 64 - 42 * 42);
  EXPECT_NEAR(2 * half, 96.6, 0.05);
  // The probes sit 0.05 above the edge, where the circle is only about 0.04 narrower on each side
  // than at the edge itself, so margins of 0.2 still tell inside from outside.
  EXPECT_TRUE(path.contains(QPointF(200 + half - 0.2, -0.05)));
  EXPECT_FALSE(path.contains(QPointF(200 + half + 0.2, -0.05)));
  EXPECT_TRUE(path.contains(QPointF(200 - half + 0.2, -0.05)));
  EXPECT_FALSE(path.contains(QPointF(200 - half - 0.2, -0.05)));
  EXPECT_NEAR(path.boundingRect().top(), -22, 1e-9);
}

// A panel 400 × 120 whose box starts 60 below the window's top, over a white page.
struct PanelOnPage : ::testing::Test {
  // The window is 180 high, so the 60 of padding leaves exactly the 120 the panel needs, and the
  // bump reaches up to y = 38.
  testing::UiHarness h{{400, 180}};
  // The child and the bump's two sizes are overwritten here, so a test can choose the style flags
  // but not these three fields.
  void show(NotchedPlaybackPanel panel) {
    panel.child = sized_box(400, 120);
    panel.bumpRadius = 64;
    panel.bumpProtrusion = 22;
    h.mount(colored_box(Qt::white, padding(Insets{0, 60, 0, 0}, align(Alignment::top_left(), panel))));
  }
};

TEST_F(PanelOnPage, GlassCoversTheBumpAndFillsCoverTheRectangleOnly) {
  struct Case {
    const char* name;
    bool slate, parchment, bump_painted;
  };
  for (const Case& c : {Case{"glass", false, false, true}, Case{"slate", true, false, false},
                        Case{"parchment", false, true, false}, Case{"both: parchment", true, true, false}}) {
    SCOPED_TRACE(c.name);
    show({.slate = c.slate, .parchment = c.parchment});
    // This point is 10 above the box and well inside the bump, so it stays page white unless the
    // style paints beyond the rectangle.
    const QColor in_bump = h.pixel({200, 50});
    EXPECT_EQ(!near(in_bump, Qt::white, 2), c.bump_painted);
    // Outside the outline, above the box beside the bump: nothing of the panel.
    EXPECT_TRUE(near(h.pixel({20, 55}), Qt::white, 0));
    // Inside the box every style paints.
    EXPECT_FALSE(near(h.pixel({20, 120}), Qt::white, 8));
  }
  show({.slate = true});
  EXPECT_TRUE(near(h.pixel({200, 60.5}), QColor(0x18, 0x18, 0x18), 2)) << "slate's top centre";
  show({.slate = true, .parchment = true});
  EXPECT_GT(h.pixel({200, 120}).red(), 0x60) << "parchment wins when both are set";
}

TEST_F(PanelOnPage, GlassGradientRunsFromBottomToTop) {
  show({});
  // Over white: the gradient's alpha 100 at the bottom and 48 at the top, then the 46 fill.
  const auto over_white = [](int a1, int a2) {
    // Source-over blending of the grey 0x44 on one channel, twice, with alphas out of 255. Alphas
    // 100 then 46 take 255 to about 181.7 and then 161.2, giving 161; 48 then 46 take it to about
    // 219.8 and then 192.4, giving 192.
    double v = 255;
    v = v + (0x44 - v) * a1 / 255.0;
    v = v + (0x44 - v) * a2 / 255.0;
    return static_cast<int>(std::lround(v));
  };
  // The first two samples are in the box's last and first pixel rows. Their expected greys, 161
  // and 192, are far enough apart for a tolerance of 3 to catch a reversed gradient.
  EXPECT_TRUE(near(h.pixel({20, 179.5}), QColor(over_white(100, 46), over_white(100, 46), over_white(100, 46)), 3));
  EXPECT_TRUE(near(h.pixel({20, 60.5}), QColor(over_white(48, 46), over_white(48, 46), over_white(48, 46)), 3));
  EXPECT_TRUE(near(h.pixel({200, 42}), QColor(over_white(48, 46), over_white(48, 46), over_white(48, 46)), 3))
      << "the bump above the box keeps the top colour";
}

TEST_F(PanelOnPage, ChildRepaintedInsideTheBumpAloneShowsThere) {
  // The child draws a dot above its box, inside the bump; only the dot changes colour.
  QColor dot = Qt::red;
  // Filled in when the mount runs the builder, so it must not be called before that.
  RebuildFn again;
  NotchedPlaybackPanel panel{.bumpRadius = 64, .bumpProtrusion = 22, .slate = true};
  // The dot starts 190 from the left and 16 above the child's top and measures 20 × 12, so in the
  // window it covers x 190 to 210 and y 44 to 56. The stack's clip is off because the dot lies
  // wholly outside the stack's box.
  panel.child = stack({sized_box(400, 120), positioned(Edges{190, -16, {}, {}, 20, 12},
                                                       stateful_builder([&](RenderNode&, const RebuildFn& rebuild) {
                                                         again = rebuild;
                                                         return colored_box(dot);
                                                       }))},
                      Value::map({{"clip"_kw, false}}));
  h.mount(colored_box(Qt::white, padding(Insets{0, 60, 0, 0}, align(Alignment::top_left(), panel))));
  EXPECT_EQ(h.pixel({200, 50}), QColor(Qt::red));
  // The builder reads this variable by reference, but the picture changes only after the rebuild
  // below and the frame that follows it.
  dot = Qt::blue;
  again();
  h.step();
  EXPECT_LT(h.surface().last_damage().boundingRect().bottom(), 60) << "the damage lies in the bump alone";
  EXPECT_EQ(h.pixel({200, 50}), QColor(Qt::blue));
}

// --- overflow -----------------------------------------------------------------------------------

TEST(PanelOverflow, SlacksAreClamped) {
  struct Case {
    double top, bottom, h, want_top, want_bottom;
  };
  // The top slack is served first and the bottom gets what is left: 70 and 50 on a height of 100
  // give 70 and 30. NaN must count as 0; it fails every ordered comparison, so a plain clamp would
  // let it through.
  for (const Case& c : {Case{30, 20, 100, 30, 20}, Case{150, 20, 100, 100, 0}, Case{70, 50, 100, 70, 30},
                        Case{-5, -1, 100, 0, 0}, Case{NAN, 20, 100, 0, 20}, Case{30, 20, 0, 0, 0}}) {
    const OverflowSlacks k = overflow_slacks(c.top, c.bottom, c.h);
    EXPECT_EQ(k.top, c.want_top) << c.top << " " << c.bottom << " " << c.h;
    EXPECT_EQ(k.bottom, c.want_bottom) << c.top << " " << c.bottom << " " << c.h;
  }
}

struct Overflow : ::testing::Test {
  testing::UiHarness h{{300, 300}};
  // Built from h.surface(), so h has to stay declared above it: members are initialised in
  // declaration order.
  PointerRouter router{h.surface()};
  std::vector<double> presses;

  Element child(double height) {
    return gesture_detector(Value::map({{"behavior"_kw, "opaque"_kw},
                                        {"on-press"_kw, make_fn("press",
                                                                [this](std::span<const Value> args) {
                                                                  // The second entry is the press's y within the
                                                                  // child, not within the window.
                                                                  presses.push_back(args[0].nth(1).as_number());
                                                                  return Value();
                                                                })}}),
                            sized_box(200, height, colored_box(Qt::red)));
  }
  // The overflow's box begins 100 below the window's top, in a column whose box holds the
  // overhang (as a panel's column does).
  void show(double top, double bottom, double height) {
    h.mount(colored_box(
        Qt::black, align(Alignment::top_left(), column({sized_box(200, 100), PanelOverflow{top, bottom, child(height)}},
                                                       Value::map({{"cross-align"_kw, "start"_kw}})))));
  }
  RenderNode* box() const { return h.find("panel-overflow"_kw); }
};

TEST_F(Overflow, TopThirtyBottomTwentyOnAHundredHighChild) {
  show(30, 20, 100);
  // The box's height is the child's less both slacks, 100 − 30 − 20 = 50; the child keeps its full
  // 100 and moves up by the top slack.
  EXPECT_EQ(h.rect(box()), QRectF(0, 100, 200, 50));
  EXPECT_EQ(h.rect(h.find("gesture-detector"_kw)), QRectF(0, 70, 200, 100)) << "30 above its box to 20 below it";
  EXPECT_EQ(box()->dry_layout(box()->constraints()), QSizeF(200, 50));
  EXPECT_EQ(h.pixel({100, 71}), QColor(Qt::red));
  EXPECT_EQ(h.pixel({100, 168}), QColor(Qt::red));
  EXPECT_EQ(h.pixel({100, 172}), QColor(Qt::black));
  // A tap 10 above the box reaches the child 20 below its top, and the box is on the hit path.
  router.press({100, 90});
  router.release({100, 90});
  ASSERT_EQ(presses.size(), 1u);
  EXPECT_DOUBLE_EQ(presses[0], 20);
  // The point lies above the box, which begins at y = 100, so an ordinary bounds check would drop
  // the hit before it reached the child.
  const auto path = h.surface().hit_test({100, 90});
  EXPECT_NE(std::find(path.begin(), path.end(), box()), path.end());
  const auto beside = h.surface().hit_test({100, 180});
  EXPECT_EQ(std::find(beside.begin(), beside.end(), box()), beside.end())
      << "below the child the box takes no hit of its own";
}

TEST_F(Overflow, SlacksLargerThanTheChildOrNegative) {
  show(150, 20, 100);
  // The top slack is cut to the child's 100 and leaves nothing for the bottom, so the box has no
  // height and the child ends where the box begins.
  EXPECT_EQ(h.rect(box()), QRectF(0, 100, 200, 0));
  EXPECT_EQ(h.rect(h.find("gesture-detector"_kw)), QRectF(0, 0, 200, 100));
  show(-30, -20, 100);
  EXPECT_EQ(h.rect(box()), QRectF(0, 100, 200, 100));
  EXPECT_EQ(h.rect(h.find("gesture-detector"_kw)), QRectF(0, 100, 200, 100));
  // Tight constraints win over the slacks.
  h.mount(align(Alignment::top_left(), sized_box(120, 80, PanelOverflow{30, 20, sized_box(120, 80)})));
  // The slacks alone would make it 80 − 30 − 20 = 30 high; the sized_box around it forces 80.
  EXPECT_EQ(h.rect(h.find("panel-overflow"_kw)).size(), QSizeF(120, 80));
}

TEST_F(Overflow, WithoutAChildTakesTheSmallestSize) {
  h.mount(align(Alignment::top_left(), PanelOverflow{30, 20, {}}));
  EXPECT_EQ(h.rect(box()).size(), QSizeF(0, 0));
}

}  // namespace panel_test
}  // namespace zorva::ui::widgets
