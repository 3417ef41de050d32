// Press areas: hover, highlight and splash ink inside the shape, cancelled by movement, none when
// inert.
#include "ui/toolkit/ink.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/fn.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui {
namespace ink_test {

using namespace literals;

// Ink in opaque colours, so that each kind shows as itself.
struct InkTest : ::testing::Test {
  testing::UiHarness h{{400, 300}};
  PointerRouter router{h.surface()};
  std::vector<std::string> log;

  static constexpr QColor kHover{255, 0, 0}, kHighlight{0, 255, 0}, kSplash{0, 0, 255};
  InkTest() {
    Theme theme = h.surface().theme();
    theme.ink.hover = kHover;
    theme.ink.highlight = kHighlight;
    theme.ink.splash = kSplash;
    // The frame counts in the tests rest on these times: 20 frames must outlast the 300 ms spread,
    // and 5 must fall within the 200 ms fade.
    theme.ink.splash_ms = 300;
    theme.ink.fade_ms = 200;
    h.surface().set_theme(theme);
  }
  Value record(std::string what) {
    return make_fn(what, [this, what](std::span<const Value>) {
      log.push_back(what);
      return Value();
    });
  }
  // A 100 x 60 black area with corners of radius 20.
  void show_area(Value on_tap) {
    h.mount(align(Alignment::top_left(), ink_well(Value::map({{"on-tap"_kw, on_tap}, {"radius"_kw, 20}}),
                                                  sized_box(100, 60, colored_box(Qt::black)))));
  }
};

TEST_F(InkTest, HoverHighlightAndASplashThatSpreadsAndFadesInsideTheShape) {
  show_area(record("tap"));
  router.move({50, 30}, false);
  h.step();
  EXPECT_EQ(h.pixel({50, 30}), kHover);
  // The corner's circle has its centre at (20, 20) and radius 20; (1, 1) is about 27 px from it,
  // so ink here would mean the clip is missing.
  EXPECT_EQ(h.pixel({1, 1}), QColor(Qt::black)) << "the rounded corner is outside the shape";

  router.press({10, 30});
  // One frame after the press the splash has hardly grown, while the highlight already fills the
  // shape, 85 px away too.
  h.step();
  EXPECT_EQ(h.pixel({10, 30}), kSplash) << "the splash starts at the press";
  EXPECT_EQ(h.pixel({95, 30}), kHighlight) << "and has not reached the far side yet";
  h.step(20);
  EXPECT_EQ(h.pixel({95, 30}), kSplash) << "it covers the whole shape";
  EXPECT_EQ(h.pixel({1, 1}), QColor(Qt::black));
  // Holding the press reports nothing; the tap comes with the release.
  EXPECT_TRUE(log.empty());

  router.release({10, 30});
  EXPECT_EQ(log, std::vector<std::string>{"tap"});
  h.step(5);
  EXPECT_FALSE(h.pixel({50, 30}) == kSplash || h.pixel({50, 30}) == kHover) << "fading over the hover tint";
  // A count above zero shows that the fade was still asking for frames.
  EXPECT_GT(h.settle(), 0);
  EXPECT_EQ(h.pixel({50, 30}), kHover) << "the pointer is still over the area";
  router.leave();
  h.step();
  EXPECT_EQ(h.pixel({50, 30}), QColor(Qt::black));
  EXPECT_EQ(h.settle(), 0) << "no ink, no frames";
}

TEST_F(InkTest, MovingBeyondTheSlopDropsTheHighlightAndTheTap) {
  show_area(record("tap"));
  router.press({10, 30});
  // A move of 50 px is well past the slop. The release below is still inside the area, so it is
  // the movement that loses the tap, not the place of the release.
  router.move({60, 30}, true);
  h.settle();
  EXPECT_EQ(h.pixel({95, 30}), QColor(Qt::black)) << "neither highlight nor splash is left";
  router.release({60, 30});
  EXPECT_TRUE(log.empty());
}

TEST_F(InkTest, AnAreaWithoutAHandlerIsInertAndShowsNoInk) {
  show_area(Value());
  router.move({50, 30}, false);
  router.press({50, 30});
  h.step(3);
  EXPECT_EQ(h.pixel({50, 30}), QColor(Qt::black));
  router.release({50, 30});
  // An inert area must not ask for frames either, or it would keep the surface busy for nothing.
  EXPECT_EQ(h.settle(), 0);
  EXPECT_EQ(h.pixel({50, 30}), QColor(Qt::black));

  show_area(record("tap"));
  router.press({50, 30});
  h.step();
  // No step follows this mount before the pixel is read, so the ink may not fade out here as it
  // does after a release.
  show_area(Value());  // disabled while pressed: the ink goes at once
  EXPECT_EQ(h.pixel({50, 30}), QColor(Qt::black));
  // The press began while there was a handler; the release must not call that old one.
  router.release({50, 30});
  EXPECT_TRUE(log.empty());
}

}  // namespace ink_test
}  // namespace zorva::ui
