// The location transition host on the fake clock: the three operations without a host, from
// rest, during a run and after a lone first half, and the current host across a screen change.
#include "ui/widgets/location_transition_host.h"

#include <gtest/gtest.h>

#include "support/ui/ui_harness.h"
#include "ui/toolkit/decoration.h"
#include "ui/toolkit/stack.h"

namespace zorva::ui::widgets {
namespace location_transition_host_test {

using namespace std::chrono_literals;
using testing::UiHarness;

// Mounts hosts through the harness but acts on them by way of the free begin functions and the
// static current(), so what is tested is the link between those functions and whichever host is
// mounted.
class LocationTransitionHostTest : public ::testing::Test {
 protected:
  // Needs a mounted host. It is looked up afresh on each call, so it follows a change of the
  // current host.
  LocationTransitionHostState& host() {
    LocationTransitionHostState* s = LocationTransitionHostState::current();
    EXPECT_NE(s, nullptr);
    return *s;
  }
  // Advances the fake clock by `d`, drawing the frames due.
  void run(std::chrono::milliseconds d) { h.loop().advance(d); }

  UiHarness h{{100, 100}};
};

TEST_F(LocationTransitionHostTest, WithoutAHostTheOperationsDoNothing) {
  // An assertion that ends the test: with a host left over from elsewhere, the three calls would
  // have something to act on.
  ASSERT_EQ(LocationTransitionHostState::current(), nullptr);
  begin_location_transition_full();
  begin_location_transition_first_half();
  begin_location_transition_second_half();
  EXPECT_EQ(LocationTransitionHostState::current(), nullptr);
}

TEST_F(LocationTransitionHostTest, ItShowsItsChildAndAFullTransitionFromRestDoesNothing) {
  h.mount(location_transition_host(colored_box(QColor(10, 200, 30))));
  EXPECT_EQ(h.pixel({50, 50}), QColor(10, 200, 30));
  EXPECT_EQ(host().value(), 1.0);
  // At rest the value is already 1, the end of a run, so the call must neither reset it to 0 nor
  // schedule anything.
  begin_location_transition_full();
  EXPECT_TRUE(host().idle());
  run(500ms);
  EXPECT_EQ(host().value(), 1.0);
}

TEST_F(LocationTransitionHostTest, AFirstHalfRunsToOneHalfAndIgnoresAnotherWhileRunning) {
  h.mount(location_transition_host(colored_box(Qt::black)));
  begin_location_transition_first_half();
  EXPECT_FALSE(host().idle());
  EXPECT_EQ(host().value(), 0.0);
  // A half covers 0 to 0.5 in 1500 ms, so 752 ms, which is 47 frames of 16 ms, gives 752 / 1500 *
  // 0.5, about 0.25.
  run(752ms);
  EXPECT_NEAR(host().value(), 0.25, 0.02);
  begin_location_transition_first_half();  // ignored: it does not go back to 0
  begin_location_transition_full();        // ignored as well
  EXPECT_NEAR(host().value(), 0.25, 0.02);
  // 1504 ms in total, the first frame past the 1500 ms end; the value must stop at one half and
  // not overshoot.
  run(752ms);
  EXPECT_NEAR(host().value(), 0.5, 1e-9);
  EXPECT_TRUE(host().idle());
}

TEST_F(LocationTransitionHostTest, ASecondHalfTakesOverARunningFirstHalf) {
  h.mount(location_transition_host(colored_box(Qt::black)));
  begin_location_transition_first_half();
  run(608ms);  // 0.2
  const double from = host().value();
  EXPECT_NEAR(from, 0.2, 0.02);
  // Unlike the other two operations, this one is accepted during a run and starts from the value
  // reached, without a jump.
  begin_location_transition_second_half();
  run(752ms);  // half of 1.5 s: half way from `from` to 1
  EXPECT_NEAR(host().value(), from + (1 - from) / 2, 0.02);
  run(752ms);
  EXPECT_EQ(host().value(), 1.0);
  EXPECT_TRUE(host().idle());
}

TEST_F(LocationTransitionHostTest, AFullTransitionAfterALoneFirstHalfRestartsFromZero) {
  h.mount(location_transition_host(colored_box(Qt::black)));
  begin_location_transition_first_half();
  // Longer than the 1500 ms of a half, so the host is idle at 0.5 and not at 1.
  run(1600ms);
  ASSERT_NEAR(host().value(), 0.5, 1e-9);
  begin_location_transition_full();
  EXPECT_EQ(host().value(), 0.0);
  // A full run takes 3000 ms: 1504 ms is just past its middle, and the second 1504 ms makes 3008,
  // just past its end.
  run(1504ms);
  EXPECT_NEAR(host().value(), 0.5, 0.02);
  run(1504ms);
  EXPECT_EQ(host().value(), 1.0);
  // At rest again: a further full transition does nothing.
  begin_location_transition_full();
  EXPECT_TRUE(host().idle());
}

TEST_F(LocationTransitionHostTest, ANewerHostSurvivesTheOldOnesDisposal) {
  // The keys let the old host keep its state while a sibling is added beside it, and let the new
  // one keep its state when the old is removed.
  h.mount(stack({location_transition_host(colored_box(Qt::black)).with_key(Value("old"))}));
  LocationTransitionHostState* old_host = LocationTransitionHostState::current();
  ASSERT_NE(old_host, nullptr);
  h.surface().set_root(stack({location_transition_host(colored_box(Qt::black)).with_key(Value("old")),
                              location_transition_host(colored_box(Qt::white)).with_key(Value("new"))}));
  h.step();
  LocationTransitionHostState* new_host = LocationTransitionHostState::current();
  ASSERT_NE(new_host, nullptr);
  EXPECT_NE(new_host, old_host);
  // Only the old host goes. Its disposal must not clear the current host, which by now is the
  // newer one.
  h.surface().set_root(stack({location_transition_host(colored_box(Qt::white)).with_key(Value("new"))}));
  h.step();
  EXPECT_EQ(LocationTransitionHostState::current(), new_host);
  begin_location_transition_first_half();
  EXPECT_FALSE(new_host->idle());

  // Now the current host itself is removed, and its disposal has to leave null behind and not a
  // dangling pointer.
  h.surface().set_root(colored_box(Qt::black));
  h.step();
  EXPECT_EQ(LocationTransitionHostState::current(), nullptr);
}

}  // namespace location_transition_host_test
}  // namespace zorva::ui::widgets
