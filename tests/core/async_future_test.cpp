// Futures, tasks and the ordering the microtask queue guarantees.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/async_test_support.h"  // tests/core
#include "core/error.h"
#include "core/log.h"

namespace zorva::async {
namespace async_future_test {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;
using testing::await_and_note;

TEST(AsyncOrdering, ContinuationQueuedBeforeATimerRunsBeforeIt) {
  ManualLoop loop;
  Log log;
  Completer<int> c;
  Task<void> waiter = await_and_note(c.future(), &log, "continuation");
  // Armed first and already due, yet it must wait for the continuation queued after it.
  Timer timer = loop.start_timer(0ms, [&] { log.push_back("timer"); });
  // Completing only queues the waiter, so "after complete" is logged before the continuation.
  c.complete(7);
  log.push_back("after complete");
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"after complete", "continuation 7", "timer"}));
}

// "micro a" queues "micro c" behind the waiting "micro b", hence a, b, c. Both timers are due from
// the start, yet the microtasks of timer 1, nested one included, run before timer 2: the queue is
// drained between timers, not just before the first.
TEST(AsyncOrdering, MicrotasksQueuedByMicrotasksStillDrainBeforeTimers) {
  ManualLoop loop;
  Log log;
  Timer t1 = loop.start_timer(0ms, [&] {
    log.push_back("timer 1");
    Loop::current().schedule([&] {
      log.push_back("micro from timer 1");
      Loop::current().schedule([&] { log.push_back("nested micro from timer 1"); });
    });
  });
  Timer t2 = loop.start_timer(0ms, [&] { log.push_back("timer 2"); });
  loop.schedule([&] {
    log.push_back("micro a");
    Loop::current().schedule([&] { log.push_back("micro c"); });
  });
  loop.schedule([&] { log.push_back("micro b"); });
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"micro a", "micro b", "micro c", "timer 1", "micro from timer 1", "nested micro from timer 1",
                      "timer 2"}));
}

Task<void> note_around_await(Future<int> f, Log* log) {
  log->push_back("before await");
  int v = co_await f;
  log->push_back("after await " + std::to_string(v));
}

TEST(AsyncOrdering, AwaitingACompletedFutureStillYields) {
  ManualLoop loop;
  Log log;
  Task<void> t = note_around_await(Future<int>::ready(3), &log);
  log.push_back("caller continues");
  // The future was ready before the await, but the task still suspended and needs the loop to
  // finish.
  EXPECT_FALSE(t.is_ready());
  loop.run_until_idle();
  EXPECT_TRUE(t.is_ready());
  EXPECT_EQ(log, (Log{"before await", "caller continues", "after await 3"}));
}

TEST(AsyncOrdering, WaitersResumeInTheOrderTheyBeganToWait) {
  ManualLoop loop;
  Log log;
  Completer<int> c;
  std::vector<Task<void>> tasks;
  for (const char* name : {"first", "second", "third"}) tasks.push_back(await_and_note(c.future(), &log, name));
  c.complete(1);
  EXPECT_TRUE(log.empty()) << "completing must not run waiters inline";
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"first 1", "second 1", "third 1"}));
}

// With `fail_early` the throw comes before the first suspension, while the caller is still inside
// the call. The body is a coroutine all the same, so the exception is stored in the task.
Task<int> eager(Log* log, Future<int> f, bool fail_early) {
  log->push_back("body starts");
  if (fail_early) throw std::runtime_error("early failure");
  int v = co_await f;
  co_return v * 2;
}

TEST(AsyncTask, StartsEagerlyAndStoresFailuresForTheAwaiter) {
  ManualLoop loop;
  Log log;
  Completer<int> c;
  Task<int> t = eager(&log, c.future(), false);
  EXPECT_EQ(log, (Log{"body starts"}));
  c.complete(21);
  loop.run_until_idle();
  EXPECT_EQ(t.get(), 42);

  log::Capture capture;
  Task<int> failing = eager(&log, c.future(), true);  // does not throw here
  ASSERT_TRUE(failing.is_ready());
  EXPECT_THROW(failing.get(), std::runtime_error);
  // Drops the handle of the failed task, the moment at which an unobserved failure could be
  // reported. The get() above has already observed it.
  failing = Task<int>();
  loop.run_until_idle();
  EXPECT_TRUE(capture.lines().empty()) << "an observed failure is not logged";
}

Task<int> rethrow_through(Future<int> inner, Log* log) {
  try {
    co_return co_await inner;
  } catch (const std::out_of_range& e) {
    log->push_back(std::string("caught ") + e.what());
    // A bare throw passes on the same exception, so the outer of two nested calls can catch it as
    // out_of_range too. That gives two log entries from one failure.
    throw;
  }
}

TEST(AsyncTask, FailureTravelsThroughAwaitsWithItsType) {
  ManualLoop loop;
  Log log;
  Completer<int> c;
  Task<int> outer = rethrow_through(rethrow_through(c.future(), &log), &log);
  c.complete_error(std::make_exception_ptr(std::out_of_range("slot 9")));
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"caught slot 9", "caught slot 9"}));
  EXPECT_THROW(outer.get(), std::out_of_range);
}

// The message carries a URL with a query to show what reaches the log: the expected line ends the
// URL at its path.
Task<void> fail_after(Future<int> f) {
  co_await f;
  throw std::runtime_error("lost https://host/x?token=secret");
}

TEST(AsyncTask, AFailureNobodyAwaitsIsLoggedOnceAndTheLoopGoesOn) {
  ManualLoop loop;
  log::Capture capture;
  Completer<int> c;
  { Task<void> dropped = fail_after(c.future()); }  // detached
  bool later_ran = false;
  // Due after the failure, so it fires only if the loop survived the exception.
  Timer later = loop.start_timer(1s, [&] { later_ran = true; });
  c.complete(1);
  loop.advance(1s);
  EXPECT_TRUE(later_ran);
  auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[LOOP] callback failed {:where \"unawaited failure\", :error \"lost https://host/x\"}");
}

Task<void> append_when(Future<int> f, Log* log) {
  int v = co_await f;
  log->push_back("detached work ran " + std::to_string(v));
}

TEST(AsyncTask, DroppingTheHandleDetachesTheWork) {
  ManualLoop loop;
  Log log;
  Completer<int> c;
  { Task<void> t = append_when(c.future(), &log); }
  c.complete(5);
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"detached work ran 5"}));
}

// Records how far below the test's own frame each continuation runs.
struct StackProbe {
  // Address of a local in the test's own frame, from which depth is measured.
  const char* base = nullptr;
  std::ptrdiff_t deepest = 0;
  // The address of a local approximates the current stack position. The distance is made positive
  // because the direction in which stacks grow depends on the platform.
  void note() {
    char here = 0;
    std::ptrdiff_t d = base - &here;
    if (d < 0) d = -d;
    if (d > deepest) deepest = d;
  }
};

// Takes the previous task by value, so each frame owns the handle of the link before it and the
// test keeps only the last one.
Task<int> add_one(Task<int> previous, StackProbe* probe) {
  int v = co_await previous;
  probe->note();
  co_return v + 1;
}

// Wraps the root future in a task, so that the chain starts with the same type add_one takes and
// returns.
Task<int> pass_through(Future<int> f) { co_return co_await f; }

TEST(AsyncTask, ALongChainCompletesWithoutGrowingTheStack) {
  // Each link awaits the one before; completing the root resumes them all in a cascade.
  constexpr int kLinks = 100000;
  ManualLoop loop;
  char base = 0;
  StackProbe probe{&base};
  Completer<int> root;
  Task<int> chain = pass_through(root.future());
  for (int i = 0; i < kLinks; ++i) chain = add_one(std::move(chain), &probe);
  root.complete(0);
  loop.run_until_idle();
  EXPECT_EQ(chain.get(), kLinks);
  // 256 KiB over 100000 links is under 3 bytes a link, far less than a nested call needs, so the
  // bound holds only if links resume one after another from the loop.
  EXPECT_LT(probe.deepest, 256 * 1024) << "continuations ran nested inside each other";
}

// Each await is of a future already complete, so the loop count is also the number of suspensions
// that must not nest.
Task<std::int64_t> sum_ready_futures(int n) {
  std::int64_t sum = 0;
  for (int i = 0; i < n; ++i) sum += co_await Future<std::int64_t>::ready(i);
  co_return sum;
}

TEST(AsyncTask, ManyAwaitsOfCompletedFuturesRunFlat) {
  ManualLoop loop;
  Task<std::int64_t> t = sum_ready_futures(200000);
  loop.run_until_idle();
  // The sum of 0 to 199999 is 19999900000, too large for 32 bits, hence the LL and the 64-bit sum.
  EXPECT_EQ(t.get(), 200000LL * 199999 / 2);
}

// Reports the destruction of the coroutine frame that holds it. The bool it points to must outlive
// that frame.
struct Flag {
  bool* destroyed;
  ~Flag() { *destroyed = true; }
};

Task<int> hold_flag_and_wait(Future<int> f, bool* destroyed) {
  Flag flag{destroyed};
  co_return co_await f;
}

TEST(AsyncTask, WaitersOfAFutureThatCanNeverCompleteAreDestroyed) {
  ManualLoop loop;
  bool destroyed = false;
  // Declared outside the block so the handle outlives the completer: the frame is then released
  // because its future was abandoned, not because the handle was dropped.
  Task<int> waiting;
  {
    Completer<int> c;
    waiting = hold_flag_and_wait(c.future(), &destroyed);
  }
  EXPECT_TRUE(destroyed) << "the frame waiting on an abandoned future leaked";
  EXPECT_FALSE(waiting.is_ready());

  // A long chain of such frames is released without recursion.
  Task<int> chain;
  {
    Completer<int> root;
    // A null base does no harm, since note() runs only after a link resumes and these never do.
    StackProbe probe{nullptr};
    chain = pass_through(root.future());
    // Each frame owns the one before, so destroying them through nested destructors would go
    // 100000 levels deep.
    for (int i = 0; i < 100000; ++i) chain = add_one(std::move(chain), &probe);
  }
  EXPECT_FALSE(chain.is_ready());
}

TEST(AsyncTask, AwaitingAnAbandonedFutureDestroysTheFrameAtTheNextReapingPoint) {
  ManualLoop loop;
  Future<int> abandoned;
  { abandoned = Completer<int>().future(); }
  bool destroyed = false;
  // This wait begins after the completer has gone, so no completer's end can release the frame;
  // the next run of the loop does.
  Task<int> t = hold_flag_and_wait(abandoned, &destroyed);
  loop.run_until_idle();
  EXPECT_TRUE(destroyed);

  bool destroyed_with_loop = false;
  {
    // Never run. The task handle goes first and the loop after it, and the frame must be gone once
    // both are.
    ManualLoop short_lived;
    Task<int> u = hold_flag_and_wait(abandoned, &destroyed_with_loop);
  }
  EXPECT_TRUE(destroyed_with_loop) << "a loop going away must not leave such a frame behind";
}

TEST(AsyncFuture, ContractsAreChecked) {
  ManualLoop loop;
  Completer<int> c;
  // Reading a pending future throws instead of blocking.
  EXPECT_THROW(c.future().get(), Error);
  c.complete(1);
  EXPECT_THROW(c.complete(2), Error);
  EXPECT_EQ(c.future().get(), 1) << "a second complete must not overwrite the first";
  // A settled completer refuses an error as it refuses a second value.
  EXPECT_THROW(c.complete_error(std::make_exception_ptr(std::runtime_error("x"))), Error);
}

TEST(AsyncFuture, ThenDeliversValueOrErrorAsAMicrotask) {
  ManualLoop loop;
  log::Capture capture;
  Log log;
  Completer<int> ok;
  Completer<void> bad;
  Completer<void> unhandled;
  ok.future().then([&](int v) { log.push_back("value " + std::to_string(v)); });
  bad.future().then([&] { log.push_back("no"); },
                    [&](std::exception_ptr e) { log.push_back("error " + log::describe(e)); });
  // No error handler here, so the failure ends up in the loop's log under "microtask" instead of
  // being lost.
  unhandled.future().then([&] { log.push_back("no"); });
  ok.complete(4);
  bad.complete_error(std::make_exception_ptr(std::runtime_error("refused")));
  unhandled.complete_error(std::make_exception_ptr(std::runtime_error("dropped")));
  EXPECT_TRUE(log.empty());
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"value 4", "error refused"}));
  EXPECT_EQ(capture.lines(), (Log{"[LOOP] callback failed {:where \"microtask\", :error \"dropped\"}"}));
}

TEST(AsyncFuture, DelayCompletesAtItsDeadline) {
  ManualLoop loop;
  Future<void> d = delay(250ms);
  // One millisecond short of the deadline, then exactly on it: the delay is due at 250 ms, not
  // after it.
  loop.advance(249ms);
  EXPECT_FALSE(d.is_ready());
  loop.advance(1ms);
  EXPECT_TRUE(d.is_ready());
}

// --- dynamic settings -------------------------------------------------------------------------

Dynamic<int> level{0};

// Reads the setting at five points: the caller's 7, then 1 before and after the first await, 2
// after the second, and 1 again when `inner` ends. Both bindings live in the coroutine frame and
// so span its suspensions.
Task<void> bind_and_wait(Future<int> a, Future<int> b, std::vector<int>* seen) {
  seen->push_back(level());
  Binding bound(level, 1);
  seen->push_back(level());
  co_await a;
  seen->push_back(level());
  {
    Binding inner(level, 2);
    co_await b;
    seen->push_back(level());
  }
  seen->push_back(level());
}

TEST(AsyncSettings, ABindingSurvivesAwaitsAndNeverLeaksOutside) {
  ManualLoop loop;
  std::vector<int> seen;
  Completer<int> a, b;
  std::vector<int> outside;
  Task<void> t;
  {
    Binding caller(level, 7);
    t = bind_and_wait(a.future(), b.future(), &seen);
    outside.push_back(level());  // the task is suspended: the caller's binding is back
  }
  outside.push_back(level());
  // Queued under the root value 0, and run in the same drain that resumes the task; the task's own
  // bindings must not show here.
  loop.schedule([&] { outside.push_back(level()); });
  a.complete(0);
  loop.run_until_idle();
  outside.push_back(level());
  b.complete(0);
  loop.run_until_idle();
  outside.push_back(level());
  EXPECT_TRUE(t.is_ready());
  EXPECT_EQ(seen, (std::vector<int>{7, 1, 1, 2, 1}));
  EXPECT_EQ(outside, (std::vector<int>{7, 0, 0, 0, 0}));
}

TEST(AsyncSettings, CallbacksRunUnderTheSettingsOfTheirCreation) {
  ManualLoop loop;
  std::vector<int> seen;
  // The handles are declared outside the block so that the timers and the subscription outlast the
  // binding they were made under.
  Timer timer;
  Timer periodic;
  StreamController<int> events;
  Subscription sub;
  {
    Binding bound(level, 3);
    loop.schedule([&] { seen.push_back(level()); });
    timer = loop.start_timer(1s, [&] { seen.push_back(level()); });
    periodic = loop.start_periodic(1s, [&] {
      seen.push_back(level());
      // Cancels from within its own second run, so advancing two seconds gives two entries from
      // this timer.
      if (periodic.tick() == 2) periodic.cancel();
    });
    sub = events.stream().listen([&](int) { seen.push_back(level()); });
  }
  // In force while the event is added and the loop runs, yet no callback sees 9.
  Binding other(level, 9);
  events.add(1);
  loop.post([&] { seen.push_back(level()); });  // posted work runs under the roots
  loop.advance(2s);
  // The first two 3s are the microtask and the stream event, and the 0 is the posted work. At one
  // second the timer and the periodic one add a 3 each, and at two seconds the periodic one adds
  // the last.
  EXPECT_EQ(seen, (std::vector<int>{3, 3, 0, 3, 3, 3}));
  EXPECT_EQ(level(), 9);
}

}  // namespace async_future_test
}  // namespace zorva::async
