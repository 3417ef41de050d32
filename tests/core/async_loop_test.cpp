// ManualLoop: fake-time timers, the exception boundary and posting from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/async.h"
#include "core/async_test_support.h"  // tests/core
#include "core/error.h"
#include "core/log.h"

namespace zorva::async {
namespace async_loop_test {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Drives a hand-cranked loop through timers, microtasks and posted work, and checks the order,
// instants and lifetimes that result. A typical test arms callbacks that append to a local vector,
// moves fake time with advance or drains the queue with run_until_idle, then compares the vector
// with a literal. Timer handles stay in locals because dropping one cancels its timer. The later
// tests cover callbacks that throw, producers on other threads, what goes away with a loop, and
// which loop counts as current.
TEST(ManualLoopTimers, FireExactlyAtTheirDeadlines) {
  ManualLoop loop;
  const TimePoint start = loop.now();
  std::vector<Duration> fired_at;
  auto note = [&] { fired_at.push_back(loop.now() - start); };
  Timer a = loop.start_timer(10s, note);
  Timer b = loop.start_timer(15s, note);
  Timer c = loop.start_timer(30s, note);
  loop.advance(10s - 1us);
  EXPECT_TRUE(fired_at.empty());
  loop.advance(1us);
  // One jump from 10s to 35s crosses the deadlines at 15s and 30s. Each callback must read its own
  // deadline from now(), not 35s, so advance has to step the clock from timer to timer.
  loop.advance(25s);
  EXPECT_EQ(fired_at, (std::vector<Duration>{10s, 15s, 30s}));
  EXPECT_EQ(loop.now() - start, 35s);
  EXPECT_FALSE(a.is_active());
  EXPECT_EQ(a.tick(), 1);
}

TEST(ManualLoopTimers, PeriodicTimersTickOnTheirGridUntilCancelled) {
  ManualLoop loop;
  const TimePoint start = loop.now();
  std::vector<Duration> fired_at;
  // The lambda refers to p while p is still being initialised. That works because the callback
  // first runs inside advance, after start_periodic has returned.
  Timer p = loop.start_periodic(100ms, [&] {
    fired_at.push_back(loop.now() - start);
    if (fired_at.size() == 4) p.cancel();  // from inside its own callback
  });
  // Stops between grid points, after the ticks at 100ms and 200ms. The third tick must still come
  // at 300ms, not at 350ms, so the period is counted from the previous deadline and not from where
  // advance stopped.
  loop.advance(250ms);
  EXPECT_EQ(p.tick(), 2);
  loop.advance(1s);
  EXPECT_EQ(fired_at, (std::vector<Duration>{100ms, 200ms, 300ms, 400ms}));
  EXPECT_FALSE(p.is_active());
  EXPECT_EQ(loop.active_timers(), 0u);
}

TEST(ManualLoopTimers, DroppingOrReplacingAHandleCancels) {
  ManualLoop loop;
  Log log;
  {
    Timer dropped = loop.start_timer(1s, [&] { log.push_back("dropped"); });
  }
  Timer cell = loop.start_timer(1s, [&] { log.push_back("first"); });
  cell = loop.start_timer(2s, [&] { log.push_back("second"); });
  loop.advance(5s);
  EXPECT_EQ(log, (Log{"second"}));
}

TEST(ManualLoopTimers, CancelReleasesTheCallbackAtOnce) {
  ManualLoop loop;
  auto held = std::make_shared<int>(1);
  Timer t = loop.start_timer(1h, [held] {});
  // One reference is the local, the other sits in the stored callback. Cancelling must drop the
  // second at once, or captured objects would live until the 1h deadline.
  EXPECT_EQ(held.use_count(), 2);
  t.cancel();
  EXPECT_EQ(held.use_count(), 1);
}

TEST(ManualLoopTimers, ManyCancelledTimersDoNotAccumulate) {
  ManualLoop loop;
  Timer keep = loop.start_timer(1s, [] {});
  for (int i = 0; i < 10000; ++i) {
    Timer t = loop.start_timer(1h, [] {});
  }
  EXPECT_EQ(loop.active_timers(), 1u);
  EXPECT_EQ(loop.next_deadline(), loop.now() + 1s);
}

TEST(ManualLoopTimers, AdvanceToNextTimerJumpsExactly) {
  ManualLoop loop;
  const TimePoint start = loop.now();
  int fired = 0;
  Timer t = loop.start_timer(42ms, [&] { ++fired; });
  EXPECT_TRUE(loop.advance_to_next_timer());
  EXPECT_EQ(loop.now() - start, 42ms);
  EXPECT_EQ(fired, 1);
  EXPECT_FALSE(loop.advance_to_next_timer());
  EXPECT_EQ(loop.now() - start, 42ms);
}

TEST(ManualLoopTimers, RandomWorkloadMatchesTheModel) {
  for (std::uint32_t seed = 1; seed <= 20; ++seed) {
    ManualLoop loop;
    testing::check_random_timers(loop, seed, [&](Duration d) { loop.advance(d); });
    // A failed ASSERT in the helper returns only from the helper, so the remaining seeds have to
    // be stopped here.
    if (HasFatalFailure()) return;
  }
}

TEST(ManualLoopClock, WallTimeMovesWithFakeTime) {
  ManualLoop loop;
  WallTime before = loop.clock().wall_now();
  loop.advance(1500ms);
  EXPECT_EQ(loop.clock().wall_now() - before, 1500ms);
  EXPECT_EQ(before, FakeClock::kDefaultWallStart);
}

// Every kind of callback the loop runs, each made to throw.
TEST(LoopBoundary, AThrowingCallbackIsLoggedAndTheLoopGoesOn) {
  struct Case {
    const char* where;
    std::function<void(ManualLoop&, std::function<void()>)> start;
    Log expected;
  };
  // The failing callback's microtask runs ahead of the second timer or posted callback, so
  // microtasks are drained between two such callbacks.
  const Log drained_first{"queued before the throw", "next callback"};
  const std::vector<Case> cases = {
      {"timer", [](ManualLoop& l, std::function<void()> f) { l.run_after(1s, f); }, drained_first},
      // FIFO: the next microtask was queued before the one the failing callback queued.
      {"microtask",
       [](ManualLoop& l, std::function<void()> f) { l.schedule(f); },
       {"next callback", "queued before the throw"}},
      {"posted", [](ManualLoop& l, std::function<void()> f) { l.post(f); }, drained_first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    ManualLoop loop;
    log::Capture capture;
    Log log;
    c.start(loop, [&] {
      Loop::current().schedule([&] { log.push_back("queued before the throw"); });
      throw Error("Connection is not initialized.", Value::map({{"op"_kw, "transact"_kw}}));
    });
    c.start(loop, [&] { log.push_back("next callback"); });
    // The 1s is the timer case's delay; the same call also has to drain the microtask and posted
    // cases.
    loop.advance(1s);
    EXPECT_EQ(log, c.expected);
    EXPECT_EQ(capture.lines(), (Log{std::string("[LOOP] callback failed {:where \"") + c.where +
                                    "\", :error \"Connection is not initialized.\", :data {:op :transact}}"}));
  }
}

TEST(LoopBoundary, DrivingTheLoopFromItsOwnCallbackIsRefused) {
  ManualLoop loop;
  log::Capture capture;
  // The inner call throws inside a callback, so the refusal shows up as a logged failure and not
  // as an exception from the outer run_until_idle.
  loop.schedule([&] { loop.run_until_idle(); });
  loop.run_until_idle();
  ASSERT_EQ(capture.lines().size(), 1u);
  EXPECT_NE(capture.lines()[0].find("cannot run inside a loop callback"), std::string::npos);
}

TEST(LoopPosting, WorkPostedFromThreadsRunsOnTheLoopInOrder) {
  ManualLoop loop;
  const std::thread::id loop_thread = std::this_thread::get_id();
  std::vector<int> from_a, from_b;
  bool all_on_loop = true;
  Poster poster = loop.poster();
  auto produce = [&](std::vector<int>* into) {
    // into and i are copied because the callback may run after this iteration, or the whole
    // thread, has ended.
    for (int i = 0; i < 500; ++i)
      poster.post([&, into, i] {
        all_on_loop = all_on_loop && std::this_thread::get_id() == loop_thread;
        into->push_back(i);
      });
  };
  std::thread a(produce, &from_a), b(produce, &from_b);
  bool done = loop.pump_until([&] { return from_a.size() == 500 && from_b.size() == 500; }, 10s);
  // Join before asserting: ASSERT_TRUE returns from the test on failure, and destroying a joinable
  // std::thread terminates the process.
  a.join();
  b.join();
  ASSERT_TRUE(done);
  EXPECT_TRUE(all_on_loop);
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(from_a[i], i);
    ASSERT_EQ(from_b[i], i);
  }
}

TEST(LoopPosting, PostingToALoopThatIsGoneIsRefused) {
  Poster poster;
  auto held = std::make_shared<int>(0);
  {
    ManualLoop loop;
    poster = loop.poster();
    EXPECT_TRUE(poster.post([held] {}));  // dropped unrun with the loop
  }
  EXPECT_EQ(held.use_count(), 1);
  EXPECT_FALSE(poster.post([held] {}));
  EXPECT_EQ(held.use_count(), 1);
}

// Parks on f with a local whose destructor writes *destroyed, which must outlive the frame.
// Running to the end would set the flag too, so the loop must not be driven if the flag is to
// prove teardown.
Task<void> wait_forever(Future<int> f, bool* destroyed) {
  struct Flag {
    bool* d;
    ~Flag() { *d = true; }
  } flag{destroyed};
  co_await f;
}

TEST(LoopTeardown, PendingWorkIsDroppedAndWaitingFramesDestroyed) {
  bool in_timer = false, in_microtask = false;
  {
    ManualLoop loop;
    Completer<int> by_timer, by_microtask;
    Task<void> a = wait_forever(by_timer.future(), &in_timer);
    Task<void> b = wait_forever(by_microtask.future(), &in_microtask);
    // The copied completers sit in work that never runs. They outlive the local completers and
    // tasks, and go only with the loop, which is declared first and so destroyed last.
    loop.run_after(1s, [by_timer]() mutable { by_timer.complete(1); });
    loop.schedule([by_microtask]() mutable { by_microtask.complete(1); });
  }
  EXPECT_TRUE(in_timer);
  EXPECT_TRUE(in_microtask);
}

TEST(LoopInstall, TheNewestLoopIsCurrentUntilItGoes) {
  EXPECT_EQ(Loop::current_or_null(), nullptr);
  EXPECT_THROW(Loop::current(), Error);
  ManualLoop outer;
  {
    ManualLoop inner;
    EXPECT_EQ(&Loop::current(), &inner);
  }
  EXPECT_EQ(&Loop::current(), &outer);
}

}  // namespace async_loop_test
}  // namespace zorva::async
