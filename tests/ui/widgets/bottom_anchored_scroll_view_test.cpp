// The bottom-anchored scroll view on the fake clock: pinned while following, let go by the user's
// scrolls only, pinned again near the bottom, and jumps that outlive their view.
#include "ui/widgets/bottom_anchored_scroll_view.h"

#include <gtest/gtest.h>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/scroll.h"

namespace zorva::ui::widgets {
namespace bottom_anchored_scroll_view_test {

using namespace literals;
using Phase = ScrollNotification::Phase;

TEST(BottomAnchored, FollowsWithinOneUnitOfTheBottom) {
  EXPECT_TRUE(follows_bottom(700, 700));
  EXPECT_TRUE(follows_bottom(699.5, 700));
  EXPECT_TRUE(follows_bottom(699, 700));
  EXPECT_FALSE(follows_bottom(698.9, 700));
  EXPECT_TRUE(follows_bottom(0, 0));
}

// A 400 × 300 window showing content of a given height; program scrolls heard above the view.
struct Log : ::testing::Test {
  testing::UiHarness h{{400, 300}};
  PointerRouter router{h.surface()};
  int updates = 0;

  void show(double content) {
    h.mount(scroll_listener(
        [this](const ScrollNotification& n) {
          if (n.phase == Phase::update) ++updates;
          return false;
        },
        BottomAnchoredScrollView{.child = sized_box(400, content)}));
    h.step();
  }
  BottomAnchoredScrollState& state() const {
    return *dynamic_cast<BottomAnchoredScrollState*>(h.find("bottom-anchored-scroll-view"_kw)->state());
  }
  double offset() const { return state().scrollController()->offset(); }
  void wheel(double notches) { router.wheel({200, 150}, {0, notches * 120}); }
};

TEST_F(Log, ShortContentStaysPinnedAndGrowingContentIsFollowed) {
  show(100);
  EXPECT_EQ(offset(), 0);
  EXPECT_EQ(updates, 0) << "nothing to jump";
  EXPECT_TRUE(state().followBottom());
  show(1000);
  EXPECT_EQ(offset(), 700);
  show(1500);
  EXPECT_EQ(offset(), 1200);
  EXPECT_TRUE(state().followBottom());
}

TEST_F(Log, AWheelStepUpLetsGoAndNewContentNoLongerMovesIt) {
  show(1000);
  wheel(1);  // up
  const double read = offset();
  EXPECT_LT(read, 700);
  EXPECT_FALSE(state().followBottom());
  show(1500);
  show(2000);
  EXPECT_EQ(offset(), read);
  // Back down to the bottom: pinned again, and the next content is followed.
  wheel(-100);
  EXPECT_EQ(offset(), 1700);
  EXPECT_TRUE(state().followBottom());
  show(2500);
  EXPECT_EQ(offset(), 2200);
}

TEST_F(Log, ADragUpLetsGoAndADragBackWithinOneUnitPins) {
  show(1000);
  router.press({200, 150});
  router.move({200, 150 + PointerRouter::kSlop + 1}, true);
  router.move({200, 200}, true);
  router.release({200, 200});
  EXPECT_LT(offset(), 700);
  EXPECT_FALSE(state().followBottom());
  router.press({200, 200});
  router.move({200, 200 - PointerRouter::kSlop - 1}, true);
  router.move({200, 0}, true);
  router.release({200, 0});
  EXPECT_EQ(offset(), 700);
  EXPECT_TRUE(state().followBottom());
}

TEST_F(Log, MovesNotDrivenByTheUserChangeNothing) {
  show(1000);
  wheel(2);
  ASSERT_FALSE(state().followBottom());
  // A program's jump to the very bottom does not pin it…
  state().scrollController()->jump_to(700);
  EXPECT_EQ(offset(), 700);
  EXPECT_FALSE(state().followBottom());
  show(1500);
  EXPECT_EQ(offset(), 700);
  // …nor do the start and end of a user's scroll, or a program's update, at the bottom.
  for (const ScrollNotification& n : {ScrollNotification{Phase::end, Axis::vertical, 1200, 1200, 0, true, 0},
                                      ScrollNotification{Phase::start, Axis::vertical, 1200, 1200, 0, true, 0},
                                      ScrollNotification{Phase::update, Axis::vertical, 1200, 1200, 500, false, 0}}) {
    EXPECT_FALSE(state().onScroll(n)) << "notifications go on upwards";
    EXPECT_FALSE(state().followBottom());
  }
  EXPECT_FALSE(state().onScroll({Phase::update, Axis::vertical, 1199.5, 1200, 3, true, 0}));
  EXPECT_TRUE(state().followBottom());
}

TEST_F(Log, SeveralJumpsInOneFrameLandOnTheSameBottom) {
  show(300);
  updates = 0;
  // Content changes twice between two frames: one build, one bottom.
  h.surface().set_root(
      scroll_listener([this](const ScrollNotification& n) { return (n.phase == Phase::update && ++updates), false; },
                      BottomAnchoredScrollView{.child = sized_box(400, 900)}));
  h.surface().set_root(
      scroll_listener([this](const ScrollNotification& n) { return (n.phase == Phase::update && ++updates), false; },
                      BottomAnchoredScrollView{.child = sized_box(400, 1100)}));
  state().jumpToBottom();
  state().jumpToBottom();
  h.step();
  EXPECT_EQ(offset(), 800);
  EXPECT_EQ(updates, 1) << "the later jumps find nothing to do";
}

TEST_F(Log, AJumpScheduledBeforeTheViewLeavesDoesNothing) {
  show(1000);
  ScrollControllerPtr controller = state().scrollController();
  controller->jump_to(100);  // by the program: still following
  ASSERT_TRUE(state().followBottom());
  state().jumpToBottom();
  h.surface().set_root(sized_box(10, 10));
  h.step();
  EXPECT_EQ(h.find("bottom-anchored-scroll-view"_kw), nullptr);
  EXPECT_FALSE(controller->attached());
  EXPECT_EQ(controller->offset(), 100) << "the jump found its view gone";
}

}  // namespace bottom_anchored_scroll_view_test
}  // namespace zorva::ui::widgets
