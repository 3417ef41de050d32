// Colour transitions on the fake clock, checked against the eased blend worked out from the
// time elapsed since the change: the first colour at once, a new colour from the one on screen,
// a change in the middle, the same target again, a keyed element moved mid-transition, and a
// tick that rebuilds only the builder's piece.
#include "ui/widgets/animated_frame_color.h"

#include <gtest/gtest.h>

#include <span>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/styles/visual_style.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/builders.h"
#include "ui/toolkit/curves.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/flex.h"
#include "ui/toolkit/surface.h"
#include "ui/toolkit/text_style.h"

namespace zorva::ui::widgets {
namespace animated_frame_color_test {

using namespace std::chrono_literals;
using testing::UiHarness;
namespace visual_style = app::styles::visual_style;

const QColor kRed(200, 0, 0), kGreen(0, 200, 0, 128), kBlue(0, 0, 200);

class AnimatedFrameColorTest : public ::testing::Test {
 protected:
  // A 40 x 40 swatch of the colour shown, recording each colour its builder gets.
  Element swatch(QColor color, Value key = Value()) {
    return AnimatedFrameColor{.color = color,
                              .builder =
                                  [this](QColor c) {
                                    seen.push_back(c);
                                    return sized_box(40, 40, colored_box(c));
                                  },
                              .key = key};
  }
  void show(Element e) {
    h.surface().set_root(std::move(e));
    h.step();
  }
  // The colour of a transition from `from` to `to` that started at `start`, at the last frame
  // (frames come every 16 ms from the start while it runs).
  QColor model(QColor from, QColor to, async::TimePoint start) {
    const auto frames = (h.loop().now() - start) / Surface::kFrameInterval;
    const double t = std::chrono::duration<double>(frames * Surface::kFrameInterval) /
                     std::chrono::duration<double>(kFrameColorTransition);
    return lerp_color(from, to, curves::ease_in_out_cubic()(std::min(t, 1.0)));
  }
  QColor shown() const { return seen.back(); }

  UiHarness h{{100, 100}};
  std::vector<QColor> seen;
};

TEST_F(AnimatedFrameColorTest, ShowsTheFirstColourAtOnceAndIgnoresTheSameColour) {
  h.mount(swatch(kRed));
  EXPECT_EQ(shown(), kRed);
  EXPECT_EQ(h.pixel({20, 20}), kRed);
  show(swatch(QColor(200, 0, 0)));  // equal by value
  EXPECT_EQ(shown(), kRed);
  EXPECT_EQ(h.settle(), 0) << "nothing animates";
}

TEST_F(AnimatedFrameColorTest, BlendsFromTheShownColourToANewOneOverThreeSeconds) {
  h.mount(swatch(kRed));
  show(swatch(kGreen));
  const async::TimePoint start = h.loop().now();
  EXPECT_EQ(shown(), kRed) << "the next frame still shows exactly the old colour";
  for (int i = 0; i < 60; ++i) {
    h.step();
    EXPECT_EQ(shown(), model(kRed, kGreen, start)) << "frame " << i;
  }
  EXPECT_NE(shown(), kRed);
  EXPECT_NE(shown(), kGreen);
  h.settle();
  EXPECT_EQ(shown(), kGreen) << "at rest once the new colour is reached";
  EXPECT_LE(h.loop().now() - start, kFrameColorTransition + 2 * Surface::kFrameInterval);
}

TEST_F(AnimatedFrameColorTest, ASecondChangeStartsFromTheColourOnScreenAndTakesTheFullTime) {
  h.mount(swatch(kRed));
  show(swatch(kGreen));
  h.loop().advance(992ms);
  const QColor between = shown();
  show(swatch(kBlue));
  const async::TimePoint start = h.loop().now();
  EXPECT_EQ(shown(), between) << "no jump";
  h.loop().advance(1504ms);
  EXPECT_EQ(shown(), model(between, kBlue, start));
  h.loop().advance(992ms);
  EXPECT_NE(shown(), kBlue) << "not yet at 2.5 s: the new transition lasts a full three seconds";
  h.settle();
  EXPECT_EQ(shown(), kBlue);
  EXPECT_GE(h.loop().now() - start, kFrameColorTransition);
}

TEST_F(AnimatedFrameColorTest, TheSameTargetAgainLetsTheRunningTransitionCarryOn) {
  h.mount(swatch(kRed));
  show(swatch(kGreen));
  const async::TimePoint start = h.loop().now();
  h.loop().advance(800ms);
  show(swatch(kGreen));
  EXPECT_EQ(shown(), model(kRed, kGreen, start)) << "not restarted";
  h.settle();
  EXPECT_EQ(shown(), kGreen);
}

TEST_F(AnimatedFrameColorTest, ATickRebuildsOnlyTheBuildersPiece) {
  int parent_builds = 0;
  QColor target = kRed;
  h.mount(builder([&](RenderNode&) {
    ++parent_builds;
    return padding(Insets::all(10), swatch(target));
  }));
  target = kBlue;
  h.surface().root_node()->mark_needs_build();
  h.step();
  ASSERT_EQ(parent_builds, 2);
  const std::size_t before = seen.size();
  h.step(30);
  EXPECT_EQ(parent_builds, 2);
  EXPECT_EQ(seen.size(), before + 30) << "one build of the piece per tick";
  EXPECT_EQ(h.pixel({30, 30}), shown());
}

TEST_F(AnimatedFrameColorTest, LeavingTheTreeStopsTheTicks) {
  h.mount(swatch(kRed));
  show(swatch(kBlue));
  h.step(3);
  show(sized_box(10, 10));
  const std::size_t before = seen.size();
  EXPECT_EQ(h.settle(), 0);
  EXPECT_EQ(seen.size(), before);
}

// The keyed wrapper of the visual style: the key source names one transition wherever its
// element stands, and a function value serves as builder too.
TEST_F(AnimatedFrameColorTest, AKeyedTransitionMovedMidwayCarriesOnWhereItIs) {
  const Value source = "frame-color-test-slider";
  const auto keyed = [&](QColor c) {
    return visual_style::with_transition_color(
        c,
        [this](QColor shown) {
          seen.push_back(shown);
          return sized_box(40, 40, colored_box(shown));
        },
        source);
  };
  // Left column, then moved into a padded row: another parent and another depth.
  h.mount(column({keyed(kRed), sized_box(1, 1)}));
  h.surface().set_root(column({keyed(kBlue), sized_box(1, 1)}));
  h.step();
  const async::TimePoint start = h.loop().now();
  h.loop().advance(992ms);
  h.surface().set_root(row({sized_box(30, 1), padding(Insets::all(5), keyed(kBlue))}));
  h.step();
  EXPECT_EQ(shown(), model(kRed, kBlue, start)) << "the transition goes on in its new place";
  h.settle();
  EXPECT_EQ(shown(), kBlue);

  // Without a key source there is no key, and a move starts afresh at the given colour.
  EXPECT_TRUE(visual_style::with_transition_color(kRed, [](QColor) { return Element(); }).key().is_nil());
}

TEST_F(AnimatedFrameColorTest, AFunctionValueBuilderGetsTheColourAsItsArgbInt) {
  std::vector<Value> args;
  const Value fn = make_fn("swatch", [&](std::span<const Value> a) {
    args.push_back(a[0]);
    return sized_box(40, 40, colored_box(QColor::fromRgba(static_cast<QRgb>(a[0].as_int())))).value();
  });
  h.mount(visual_style::with_transition_color(app::styles::Color{0xFF112233}, fn));
  ASSERT_EQ(args.size(), 1u);
  EXPECT_EQ(args[0], Value(std::int64_t{0xFF112233}));
  EXPECT_EQ(h.pixel({20, 20}), QColor(0x11, 0x22, 0x33));
}

}  // namespace animated_frame_color_test
}  // namespace zorva::ui::widgets
