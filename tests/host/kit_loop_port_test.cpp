/*
 * Checks that KitLoopPort runs timers and posted work on an async::ManualLoop, whose time the
 * timer test moves by hand to hit deadlines to the millisecond.
 */
#include "host/kit_loop_port.h"

#include <gtest/gtest.h>

#include <thread>

#include "core/async_manual_loop.h"

namespace zorva::host {
namespace kit_loop_port_test {

using namespace std::chrono_literals;

TEST(KitLoopPortTest, TimersFireAtTheirDeadlineUnlessCancelled) {
  async::ManualLoop loop;
  KitLoopPort port(loop);
  std::vector<std::string> fired;
  port.startTimer(1500ms, [&] { fired.push_back("limit"); });
  auto cancelled = port.startTimer(1000ms, [&] { fired.push_back("cancelled"); });
  // Fires at 500 ms and cancels the 1000 ms timer from inside its own callback, so advancing to
  // 1499 ms logs "early" alone.
  port.startTimer(500ms, [&] {
    fired.push_back("early");
    port.cancelTimer(cancelled);
  });
  loop.advance(1499ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"early"}));
  loop.advance(1ms);
  EXPECT_EQ(fired, (std::vector<std::string>{"early", "limit"}));
  port.cancelTimer(cancelled);  // fired or cancelled: nothing happens
  EXPECT_EQ(loop.active_timers(), 0u);
}

TEST(KitLoopPortTest, WorkPostedFromAnotherThreadRunsOnTheLoopInOrder) {
  async::ManualLoop loop;
  KitLoopPort port(loop);
  std::vector<int> seen;
  std::thread worker([&] {
    for (int i = 0; i < 100; ++i) port.post([&seen, i] { seen.push_back(i); });
  });
  // After the join all 100 posts have been made, so an empty list shows that post() ran nothing on
  // the worker.
  worker.join();
  EXPECT_TRUE(seen.empty());
  ASSERT_TRUE(loop.pump_until([&] { return seen.size() == 100; }, 10s));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
}

}  // namespace kit_loop_port_test
}  // namespace zorva::host
