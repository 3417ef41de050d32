// The frame on screen gliding between looks on the fake clock, checked against the eased blend
// worked out from the time since the change: what counts as a change, what shows at once, a
// change in the middle, the outer line fading out, fills blending, and a resting frame that a
// rebuild leaves unpainted.
#include <gtest/gtest.h>

#include <functional>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/custom_paint.h"
#include "ui/toolkit/surface.h"
#include "ui/widgets/multi_line_border.h"

namespace zorva::ui::widgets {
namespace multi_line_border_glide_test {

using namespace std::chrono_literals;
using namespace literals;
using testing::UiHarness;

const QColor kGold = QColor::fromRgba(0xFFC6A052), kRed = QColor::fromRgba(0xFFB03030);

// A gold glass frame with the defaults elsewhere, then edited by the change. The check matters
// because calling an empty std::function throws.
MultiLineBorder frame(const std::function<void(MultiLineBorder&)>& change = {}) {
  MultiLineBorder b;
  b.color = kGold;
  b.glass = true;
  if (change) change(b);
  return b;
}

// Drives one frame through mount() and show(), reads the look it currently paints, and works out
// the expected progress separately from the time since the last show(). The content element is
// shared by every description, so a rebuild of the content can be counted.
class MultiLineBorderGlideTest : public ::testing::Test {
 protected:
  void mount(MultiLineBorder b) {
    b.child = content_;
    h.mount(align(Alignment{-1, -1}, b));
  }
  // Hands the frame a new description, as its parent's rebuild does, and draws that frame.
  void show(MultiLineBorder b) {
    b.child = content_;
    h.surface().set_root(align(Alignment{-1, -1}, b));
    h.step();
    // Taken after the step, because the frame that picks up the change still shows the old look
    // and is the glide's time zero. Taken before it, eased() would run a frame ahead.
    start_ = h.loop().now();
  }
  // Looks the node up by name each time, so the tests do not hold on to a state across rebuilds.
  MultiLineBorderState& state() const {
    auto* s = dynamic_cast<MultiLineBorderState*>(h.find("multi-line-border"_kw)->state());
    EXPECT_NE(s, nullptr);
    return *s;
  }
  const PaintedMultiLineBorder& look() const { return state().look(); }
  // The eased progress of the glide that the last show() started, at the last frame (frames
  // come every 16 ms from the start while it runs).
  double eased() {
    // Duration division drops the remainder: 1000 ms after the start gives 62 frames, so the
    // progress is taken at 992 ms, when the look was last updated.
    const auto frames = (h.loop().now() - start_) / Surface::kFrameInterval;
    const double t =
        std::chrono::duration<double>(frames * Surface::kFrameInterval) / std::chrono::duration<double>(kFrameGlide);
    // The closing frame comes late: 188 frames make 3008 ms, a ratio of 1.0027, which is cut to 1.
    return curves::ease_in_out_cubic()(std::min(t, 1.0));
  }

  UiHarness h{{400, 300}};
  int content_builds_ = 0;
  // Built once and handed to each description as the same element. The builder runs only when the
  // toolkit really builds the content, which is what the counter records.
  Element content_ = builder([this](RenderNode&) {
    ++content_builds_;
    return sized_box(300, 200);
  });
  async::TimePoint start_{};
};

TEST(FrameStyle, CountsOnlyTheChangesThatGlide) {
  struct Case {
    const char* name;
    std::function<void(MultiLineBorder&)> change;
    int want;
  };
  const Case cases[] = {
      {"nothing", [](MultiLineBorder&) {}, 0},
      {"a colour equal by value", [](MultiLineBorder& b) { b.color = QColor(0xC6, 0xA0, 0x52); }, 0},
      {"a gap within 0.05", [](MultiLineBorder& b) { b.gap = 7.03; }, 0},
      {"alphas, bump and padding",
       [](MultiLineBorder& b) {
         // These six values differ from the defaults yet count for nothing, because they are shown
         // at once and do not glide.
         b.glassAlpha = 10;
         b.topAlpha = 11;
         b.bottomAlpha = 12;
         b.bumpRadius = 64;
         b.bumpProtrusion = 22;
         b.padding = Insets::all(9);
       },
       0},
      {"the colour", [](MultiLineBorder& b) { b.color = kRed; }, 1},
      {"a gap of 0.06 more", [](MultiLineBorder& b) { b.gap = 7.06; }, 1},
      {"every length",
       [](MultiLineBorder& b) {
         // The three radii, the inset and the gap are counted one by one, not as a single change
         // of geometry.
         b.outerRadius = 4;
         b.stepRadius = 4;
         b.innerRadius = 4;
         b.inset = 9;
         b.gap = 9;
       },
       5},
      {"glass to slate",
       [](MultiLineBorder& b) {
         // A switch of fill touches two flags, one going off and one coming on, so it counts
         // twice.
         b.glass = false;
         b.slate = true;
       },
       2},
      {"everything",
       [](MultiLineBorder& b) {
         // One for the colour, three for the radii, two for the inset and gap, one for the outer
         // line, and two for the glass and parchment flags: nine.
         b.color = kRed;
         b.outerRadius = b.stepRadius = b.innerRadius = 4;
         b.inset = b.gap = 9;
         b.outerLine = false;
         b.glass = false;
         b.parchment = true;
       },
       9},
  };
  for (const Case& c : cases) EXPECT_EQ(outlineChanges(frame(), frame(c.change)), c.want) << c.name;
  MultiLineBorder all = frame();
  all.slate = true;  // not a description a creator gives, but each flag counts
  all.parchment = true;
  all.glass = false;
  // Glass went off while slate and parchment came on, so three flags differ from the plain glass
  // frame.
  EXPECT_EQ(outlineChanges(frame(), all), 3);
}

TEST(FrameStyle, FadeColorScalesTheAlphaRoundingHalvesUp) {
  EXPECT_EQ(fadeColor(kGold, 1).alpha(), 255);
  EXPECT_EQ(fadeColor(kGold, 0).alpha(), 0);
  EXPECT_EQ(fadeColor(QColor(1, 2, 3, 1), 0.5).alpha(), 1) << "0.5 rounds away from zero";
  EXPECT_EQ(fadeColor(QColor(1, 2, 3, 100), 0.25).alpha(), 25);
  // A factor above 1 is limited, so the alpha stays at 255 instead of overflowing.
  EXPECT_EQ(fadeColor(kGold, 2).alpha(), 255);
  // QColor::rgb() reports an opaque alpha whatever the colour holds, so this compares the red,
  // green and blue alone.
  EXPECT_EQ(fadeColor(kGold, 0.5).rgb(), kGold.rgb()) << "the colour itself stays";
}

TEST_F(MultiLineBorderGlideTest, AFrameShownForTheFirstTimeShowsItsLookAtOnce) {
  mount(frame([](MultiLineBorder& b) {
    b.gap = 9;
    b.slate = true;
    b.glass = false;
  }));
  EXPECT_FALSE(state().animating());
  EXPECT_EQ(look().gap, 9);
  EXPECT_EQ(look().color, kGold);
  EXPECT_EQ(look().outerLineColor, kGold);
  EXPECT_TRUE(look().showOuterLine);
  EXPECT_EQ(look().slateWeight, 1);
  EXPECT_EQ(look().glassWeight, 0);
  // Nothing was on screen to glide from, so no frame may be pending after the first.
  EXPECT_EQ(h.settle(), 0);
}

TEST_F(MultiLineBorderGlideTest, TheGapGlidesAlongTheEasedCurve) {
  mount(frame());
  show(frame([](MultiLineBorder& b) { b.gap = 9; }));
  EXPECT_EQ(look().gap, 7) << "the first frame after the change still shows the old look";
  for (int i = 0; i < 93; ++i) {
    h.step();
    // The expected gap is 7 plus the eased share of the 2 to go, checked at each frame and not
    // just at the ends.
    EXPECT_DOUBLE_EQ(look().gap, 7 + 2 * eased());
  }
  // Half-way in time, half-way in gap: 1488 ms is just before, 1504 ms just after.
  EXPECT_LT(look().gap, 8);
  EXPECT_NEAR(look().gap, 8, 0.02);
  h.step();
  EXPECT_GT(look().gap, 8);
  EXPECT_NEAR(look().gap, 8, 0.02);
  h.settle();
  // An exact comparison: the last frame must land on the target itself, with no remainder of the
  // blend.
  EXPECT_EQ(look().gap, 9);
  EXPECT_FALSE(state().animating());
  EXPECT_EQ(h.settle(), 0);
}

TEST_F(MultiLineBorderGlideTest, ATinyGapChangeWaitsForTheNextCountedChange) {
  mount(frame());
  show(frame([](MultiLineBorder& b) { b.gap = 7.03; }));
  EXPECT_FALSE(state().animating());
  // The 0.03 is below the 0.05 that counts, so the look keeps the old gap and does not take the
  // new one silently.
  EXPECT_EQ(look().gap, 7);
  // The colour counts, and the glide it starts heads for the whole new description, so the waiting
  // 7.03 is reached along with the red.
  show(frame([](MultiLineBorder& b) {
    b.gap = 7.03;
    b.color = kRed;
  }));
  EXPECT_TRUE(state().animating());
  h.settle();
  EXPECT_EQ(look().gap, 7.03);
  EXPECT_EQ(look().color, kRed);
}

TEST_F(MultiLineBorderGlideTest, AlphasBumpAndPaddingShowAtOnce) {
  mount(frame());
  show(frame([](MultiLineBorder& b) {
    b.glassAlpha = 127;
    b.topAlpha = 133;
    b.bottomAlpha = 255;
    b.bumpRadius = 64;
    b.bumpProtrusion = 22;
    b.padding = Insets::all(10);
  }));
  EXPECT_FALSE(state().animating());
  EXPECT_EQ(look().glassAlpha, 127);
  EXPECT_EQ(look().topAlpha, 133);
  EXPECT_EQ(look().bottomAlpha, 255);
  EXPECT_EQ(look().bumpRadius, 64);
  EXPECT_EQ(look().bumpProtrusion, 22);
  EXPECT_EQ(look().padding, Insets::all(10));
  // The 300 by 200 content gains 10 on each side, so layout follows the padding without a glide.
  EXPECT_EQ(UiHarness::rect(h.find("multi-line-border"_kw)).size(), QSizeF(320, 220)) << "the new size at once";
}

TEST_F(MultiLineBorderGlideTest, ASecondChangeStartsFromTheLookOnScreenAndTakesTheFullTime) {
  mount(frame());
  show(frame([](MultiLineBorder& b) { b.gap = 9; }));
  // 62 whole frames, about a third of the way, so the gap lies strictly between 7 and 9 when the
  // second change arrives.
  h.loop().advance(992ms);
  const double between = look().gap;
  show(frame([](MultiLineBorder& b) {
    b.gap = 9;
    b.inset = 12;
  }));
  EXPECT_DOUBLE_EQ(look().gap, between) << "nothing jumps";
  EXPECT_EQ(look().inset, 7);
  h.loop().advance(1504ms);
  // The last show() renewed the start time, so eased() measures the second glide, and the gap
  // blends from where it stood rather than from 7.
  EXPECT_DOUBLE_EQ(look().gap, between + (9 - between) * eased());
  EXPECT_DOUBLE_EQ(look().inset, 7 + 5 * eased());
  // With the 1504 ms before it this makes 2992 ms, one frame short of the end; the next step
  // reaches 3008.
  h.loop().advance(1488ms);
  EXPECT_TRUE(state().animating()) << "a full 3000 ms from the second change";
  h.step();
  EXPECT_FALSE(state().animating());
  EXPECT_EQ(look().gap, 9);
  EXPECT_EQ(look().inset, 12);
}

TEST_F(MultiLineBorderGlideTest, TheOuterLineFadesOutAndTheFillClipFollowsIt) {
  mount(frame());
  show(frame([](MultiLineBorder& b) { b.outerLine = false; }));
  bool hidden = false;
  while (state().animating()) {
    h.step();
    // The line fades against the progress of the glide, and from 0.02 downwards it counts as
    // hidden although a trace of colour is left.
    const double opacity = 1 - eased();
    EXPECT_EQ(look().outerLineColor, fadeColor(kGold, opacity));
    EXPECT_EQ(look().color, kGold);
    EXPECT_EQ(look().showOuterLine, opacity > 0.02) << "opacity " << opacity;
    hidden = hidden || !look().showOuterLine;
  }
  EXPECT_TRUE(hidden);
  EXPECT_FALSE(look().showOuterLine);
  // The fills now end at the inner line: a pixel between the lines is no longer tinted.
  const QColor between = h.pixel({3.5, 100});
  // Beyond the 300 by 200 frame, so this pixel is bare canvas to compare with.
  const QColor outside = h.pixel({350, 250});
  EXPECT_TRUE(testing::near(between, outside)) << between.name().toStdString();

  show(frame());
  while (!look().showOuterLine) {
    // Ends the test if the glide finishes with the line still hidden, which would otherwise loop
    // forever.
    ASSERT_TRUE(state().animating());
    h.step();
  }
  EXPECT_GT(eased(), 0.02) << "drawn again once it passes 0.02";
  EXPECT_EQ(look().outerLineColor, fadeColor(kGold, eased()));
  h.settle();
  EXPECT_TRUE(look().showOuterLine);
  EXPECT_FALSE(testing::near(h.pixel({3.5, 100}), outside)) << "tinted out to the outer line again";
}

TEST_F(MultiLineBorderGlideTest, FillsBlendFromOneToTheOther) {
  mount(frame());
  show(frame([](MultiLineBorder& b) {
    b.glass = false;
    b.slate = true;
  }));
  // 75 whole frames, so the time is exactly 0.4 of the glide and both fills are well above the
  // weight at which they vanish.
  h.loop().advance(1200ms);
  EXPECT_DOUBLE_EQ(look().glassWeight, 1 - eased());
  EXPECT_DOUBLE_EQ(look().slateWeight, eased());
  EXPECT_GT(look().glassWeight, 0.01);
  EXPECT_GT(look().slateWeight, 0.01) << "both show, faded";
  EXPECT_EQ(look().parchmentWeight, 0);

  // Mid-way to no fill at all: the glass falls from where it stands, the slate too.
  const double glass = look().glassWeight, slate = look().slateWeight;
  // Neither fill flag is set now, so both weights have to fall to 0 from their mid-glide values.
  show(frame([](MultiLineBorder& b) { b.glass = false; }));
  EXPECT_DOUBLE_EQ(look().glassWeight, glass);
  EXPECT_DOUBLE_EQ(look().slateWeight, slate);
  h.settle();
  EXPECT_EQ(look().glassWeight, 0);
  EXPECT_EQ(look().slateWeight, 0);
  // Slate lies in a clip node of its own, so a weight of 0 must take the node away and not merely
  // paint it invisibly.
  EXPECT_EQ(h.find("clip"_kw), nullptr) << "no fill layer left";
}

TEST_F(MultiLineBorderGlideTest, AColourChangeBlendsTheLine) {
  mount(frame());
  show(frame([](MultiLineBorder& b) { b.color = kRed; }));
  h.loop().advance(2000ms);
  QColor want;
  const double t = eased();
  // The blend is linear in each channel by the eased progress. The small tolerance below leaves
  // room for the steps in which QColor stores a channel.
  want.setRgbF(kGold.redF() * (1 - t) + kRed.redF() * t, kGold.greenF() * (1 - t) + kRed.greenF() * t,
               kGold.blueF() * (1 - t) + kRed.blueF() * t);
  EXPECT_NEAR(look().color.redF(), want.redF(), 1e-4);
  EXPECT_NEAR(look().color.greenF(), want.greenF(), 1e-4);
  EXPECT_NEAR(look().color.blueF(), want.blueF(), 1e-4);
  EXPECT_EQ(look().outerLineColor, look().color) << "the outer line at full opacity";
}

TEST_F(MultiLineBorderGlideTest, ATickRebuildsOnlyThePaintedLayer) {
  mount(frame());
  ASSERT_EQ(content_builds_, 1);
  show(frame([](MultiLineBorder& b) { b.gap = 11; }));
  // Well over a hundred frames must really have been drawn, or the unchanged build count would say
  // nothing about the glide.
  EXPECT_GT(h.settle(), 100);
  EXPECT_EQ(content_builds_, 1) << "the content is passed through, never rebuilt by the glide";
}

TEST_F(MultiLineBorderGlideTest, ARestingFrameRebuiltWithTheSameLookIsNotRepainted) {
  // Glass paints and clips itself; slate lies in a clip layer of its own.
  for (const bool slate : {false, true}) {
    SCOPED_TRACE(slate ? "slate" : "glass");
    const auto fill = [slate](MultiLineBorder& b) {
      // Exactly one fill is on in each round. frame() starts from glass, so this has to be applied
      // again to every description shown in the loop, or the slate round would glide back to
      // glass.
      b.glass = !slate;
      b.slate = slate;
    };
    mount(frame(fill));
    h.settle();  // the second round glides from the first round's look first
    // Taken at rest; the two rebuilds that follow, one of them with the gold written another way,
    // must leave it unchanged.
    const std::uint64_t paints = custom_paint_count();
    show(frame(fill));
    show(frame([&](MultiLineBorder& b) {
      fill(b);
      b.color = QColor(0xC6, 0xA0, 0x52);
    }));
    EXPECT_EQ(custom_paint_count(), paints);
    // The bump and tint values show at once without a glide, so the repaint has to happen in this
    // very frame.
    show(frame([&](MultiLineBorder& b) {
      fill(b);
      b.glassAlpha = 20;
      b.bumpRadius = 40;
      b.bumpProtrusion = 10;
    }));
    EXPECT_GT(custom_paint_count(), paints) << "a new tint or bump repaints";
  }
}

}  // namespace multi_line_border_glide_test
}  // namespace zorva::ui::widgets
