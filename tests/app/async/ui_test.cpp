// Spans ui.cpp and within.cpp.
// Yielding to the screen, waiting for a drawn frame, and waiting with a limit, on fake time.
#include "app/async/ui.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/async/within.h"
#include "core/async.h"

namespace zorva::app {
namespace ui_test {

using std::chrono::milliseconds;

// One item of each kind is queued before and around the yield, the microtask even after it, so the
// order shows that the yield's continuation goes behind all of them.
TEST(AsyncUi, YieldLetsWorkAlreadyQueuedRunFirst) {
  async::ManualLoop loop;
  const async::TimePoint start = loop.now();
  std::vector<std::string> order;
  loop.post([&] { order.push_back("posted"); });
  async::Timer zero = loop.start_timer(async::Duration{0}, [&] { order.push_back("zero timer"); });
  async_ui::yield().then([&] { order.push_back("after yield"); });
  loop.schedule([&] { order.push_back("microtask"); });
  loop.run_until_idle();
  // Only the two ends of the order are pinned below. Whether the posted task or the zero timer
  // runs first is left open.
  ASSERT_EQ(order.size(), 4u);
  EXPECT_EQ(order.back(), "after yield");
  EXPECT_EQ(order.front(), "microtask");
  EXPECT_EQ(loop.now(), start) << "a yield takes no time";
}

TEST(AsyncUi, AfterNextFrameWaitsForAFrameAndNeverAsksForOne) {
  async::ManualLoop loop;
  async_ui::ManualFrameScheduler frames;
  // The slot has to be filled before the first wait, because after_next_frame registers with the
  // scheduler that is installed when it is called.
  async_ui::frame_scheduler_slot().install(&frames);
  async::Future<void> drawn = async_ui::after_next_frame();
  loop.advance(std::chrono::seconds(10));
  EXPECT_FALSE(drawn.is_ready()) << "no frame was drawn, however long it waits";
  EXPECT_EQ(frames.pending(), 1u);
  frames.frame_drawn();
  loop.run_until_idle();
  EXPECT_TRUE(drawn.is_ready());
  EXPECT_EQ(frames.pending(), 0u);

  // A callback registered while a frame's callbacks run waits for the frame after.
  async::Future<void> second;
  frames.add_post_frame_callback([&] { second = async_ui::after_next_frame(); });
  frames.frame_drawn();
  loop.run_until_idle();
  ASSERT_TRUE(second.valid());
  EXPECT_FALSE(second.is_ready());
  frames.frame_drawn();
  loop.run_until_idle();
  EXPECT_TRUE(second.is_ready());
  // The slot holds a pointer to a local variable, so it is emptied before frames goes out of
  // scope. Otherwise a later test could reach a destroyed scheduler.
  async_ui::frame_scheduler_slot().reset();
  EXPECT_EQ(&async_ui::frame_scheduler(), &async_ui::default_frame_scheduler());
}

// Both waits watch one completer. After 99 + 1 ms the short one ends with its fallback, while the
// long one still has 200 ms left when the value arrives.
TEST(AsyncWait, EachWaiterHasItsOwnLimit) {
  async::ManualLoop loop;
  async::Completer<bool> done;
  async::Future<bool> short_wait = async_wait::value_within(done.future(), milliseconds(100), false);
  async::Future<bool> long_wait = async_wait::value_within(done.future(), milliseconds(300), false);
  loop.advance(milliseconds(99));
  EXPECT_FALSE(short_wait.is_ready());
  loop.advance(milliseconds(1));
  ASSERT_TRUE(short_wait.is_ready());
  EXPECT_FALSE(short_wait.get());
  done.complete(true);
  loop.run_until_idle();
  ASSERT_TRUE(long_wait.is_ready());
  EXPECT_TRUE(long_wait.get());
  EXPECT_EQ(loop.active_timers(), 0u) << "the limit is cancelled once the value came";
}

TEST(AsyncWait, AnAbandonedCompletionStillEndsAtTheLimit) {
  async::ManualLoop loop;
  async::Future<bool> waited;
  {
    // The completer is destroyed at the end of this block without ever completing, so only the
    // limit can end the wait.
    async::Completer<bool> replaced;
    waited = async_wait::value_within(replaced.future(), milliseconds(2000), false);
  }
  loop.run_until_idle();
  EXPECT_FALSE(waited.is_ready());
  loop.advance(milliseconds(2000));
  ASSERT_TRUE(waited.is_ready());
  EXPECT_FALSE(waited.get());
}

TEST(AsyncWait, AFailureWithinTheLimitFailsTheWait) {
  async::ManualLoop loop;
  async::Completer<int> c;
  // The fallback of -1 would come back here if the failure were taken for a timeout.
  async::Future<int> waited = async_wait::value_within(c.future(), milliseconds(50), -1);
  c.complete_error(std::make_exception_ptr(Error("broken")));
  loop.run_until_idle();
  ASSERT_TRUE(waited.is_ready());
  EXPECT_THROW(waited.get(), Error);
}

}  // namespace ui_test
}  // namespace zorva::app
