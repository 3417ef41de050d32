// Broadcast streams and single flight.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/async.h"
#include "core/log.h"

namespace zorva::async {
namespace async_stream_test {

using Log = std::vector<std::string>;

// Checks how a broadcast stream delivers events, errors and closing, and how SingleFlight shares
// one running operation among its callers. Events reach listeners only when the loop runs, so the
// stream tests add, call run_until_idle and then compare what the listeners recorded.
// Subscriptions are held in locals because dropping one cancels it. The single-flight tests mostly
// keep the flight's completer in a Fetcher, which lets them place calls before, during and after
// its end.
TEST(AsyncStream, BroadcastsAsynchronouslyToTheListenersPresentAtEachAdd) {
  ManualLoop loop;
  Log log;
  StreamController<int> events;
  Stream<int> stream = events.stream();
  Subscription a = stream.listen([&](int v) { log.push_back("a" + std::to_string(v)); });
  Subscription b = stream.listen([&](int v) { log.push_back("b" + std::to_string(v)); });
  events.add(1);
  EXPECT_TRUE(log.empty()) << "delivery must not be synchronous";
  Subscription late = stream.listen([&](int v) { log.push_back("late" + std::to_string(v)); });
  events.add(2);
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"a1", "b1", "a2", "b2", "late2"}));
}

TEST(AsyncStream, ACancelledListenerGetsNothingMoreEvenIfAlreadyQueued) {
  ManualLoop loop;
  Log log;
  StreamController<int> events;
  // Both are declared before either listens, so that a's callback can refer to b. It runs only
  // once the loop is drained, when both have been assigned.
  Subscription a, b;
  a = events.stream().listen([&](int v) {
    log.push_back("a" + std::to_string(v));
    b.cancel();
    a.cancel();  // cancelling itself while its callback runs
  });
  b = events.stream().listen([&](int v) { log.push_back("b" + std::to_string(v)); });
  events.add(1);
  events.add(2);
  loop.run_until_idle();
  // Both events were queued for both listeners before a ran. The cancels inside a's first callback
  // must therefore withhold 1 from b and 2 from both.
  EXPECT_EQ(log, (Log{"a1"}));
  EXPECT_FALSE(events.has_listeners());
  {
    Subscription dropped = events.stream().listen([&](int) { log.push_back("dropped"); });
  }
  events.add(3);
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"a1"}));
}

// Regression: a callback holding the last reference to its own Subscription, cancelling it while it
// runs, had its callbacks destroyed twice (the Subscription's destructor released them again from
// inside the first release). The asan preset turns that into a failure.
TEST(AsyncStream, ACallbackOwningItsSubscriptionCancelsItselfOnce) {
  ManualLoop loop;
  StreamController<int> events;
  int calls = 0;
  int done = 0;
  {
    // The Subscription has to exist before listen so that the callbacks can copy the pointer.
    // Assigning through it closes a cycle, from the Subscription to its callbacks and back, which
    // cancel breaks.
    auto self = std::make_shared<Subscription>();
    *self = events.stream().listen(
        [self, &calls](int) {
          ++calls;
          self->cancel();
        },
        {}, [self, &done] { ++done; });
  }  // from here only the listener's own callbacks hold the Subscription
  events.add(1);
  events.add(2);
  loop.run_until_idle();
  EXPECT_EQ(calls, 1);
  // Cancelling releases the done callback without running it.
  EXPECT_EQ(done, 0);
}

TEST(AsyncStream, AThrowingListenerDoesNotStopTheOthers) {
  ManualLoop loop;
  log::Capture capture;
  Log log;
  StreamController<int> events;
  Subscription bad = events.stream().listen([](int) { throw std::runtime_error("listener broke"); });
  Subscription good = events.stream().listen([&](int v) { log.push_back(std::to_string(v)); });
  events.add(1);
  events.add(2);
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"1", "2"}));
  // One line per event: the bad listener stays subscribed after throwing on 1 and throws again on
  // 2.
  EXPECT_EQ(capture.lines().size(), 2u);
}

TEST(AsyncStream, ErrorsAndCloseReachListeners) {
  ManualLoop loop;
  log::Capture capture;
  Log log;
  StreamController<std::string> events;
  Subscription handled = events.stream().listen(
      [&](const std::string& v) { log.push_back("event " + v); },
      [&](std::exception_ptr e) { log.push_back("error " + log::describe(e)); }, [&] { log.push_back("done"); });
  // With no error callback, the error goes to the loop's boundary and is logged there, once, as a
  // failed microtask.
  Subscription unhandled = events.stream().listen([](const std::string&) {});
  events.add("x");
  events.add_error(std::make_exception_ptr(std::runtime_error("bad frame")));
  events.close();
  events.close();
  EXPECT_THROW(events.add("y"), StreamClosed);
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"event x", "error bad frame", "done"}));
  EXPECT_FALSE(handled.is_active());
  EXPECT_EQ(capture.lines(), (Log{"[LOOP] callback failed {:where \"microtask\", :error \"bad frame\"}"}));

  Subscription after =
      events.stream().listen([](const std::string&) {}, {}, [&] { log.push_back("done after close"); });
  loop.run_until_idle();
  EXPECT_EQ(log.back(), "done after close");
}

// Each next() is a separate one-event listen, so an event added before the second call is made
// would be missed.
Task<int> sum_next_two(Stream<int> s) {
  int a = co_await s.next();
  int b = co_await s.next();
  co_return a + b;
}

TEST(AsyncStream, NextAwaitsTheNextEventOrFailsOnClose) {
  ManualLoop loop;
  StreamController<int> events;
  Task<int> t = sum_next_two(events.stream());
  events.add(3);
  // Lets the coroutine take 3 and call next() again before 4 is added. The 100 then finds it
  // already satisfied by 4, giving 3 + 4 = 7.
  loop.run_until_idle();
  events.add(4);
  events.add(100);
  loop.run_until_idle();
  EXPECT_EQ(t.get(), 7);
  EXPECT_FALSE(events.has_listeners());

  Future<int> pending = events.stream().next();
  events.close();
  loop.run_until_idle();
  EXPECT_THROW(pending.get(), StreamClosed);
  // No drain is needed here: next() on a closed stream returns a future that has already failed.
  EXPECT_THROW(events.stream().next().get(), StreamClosed);
}

TEST(AsyncStream, HooksSeeTheFirstListenerArriveAndTheLastLeave) {
  ManualLoop loop;
  Log log;
  StreamController<int> events([&] { log.push_back("listen"); }, [&] { log.push_back("cancel"); });
  Subscription a = events.stream().listen([](int) {});
  Subscription b = events.stream().listen([](int) {});
  // The hooks run synchronously inside listen and cancel, so the log can be checked without
  // draining the loop.
  EXPECT_EQ(log, (Log{"listen"}));
  a.cancel();
  a.cancel();  // a second cancel counts nothing
  EXPECT_EQ(log, (Log{"listen"}));
  b = Subscription();  // dropping the last one cancels it
  EXPECT_EQ(log, (Log{"listen", "cancel"}));

  // A next() is a listener until its event arrives.
  Future<int> first = events.stream().next();
  EXPECT_EQ(log, (Log{"listen", "cancel", "listen"}));
  events.add(5);
  loop.run_until_idle();
  EXPECT_EQ(first.get(), 5);
  EXPECT_EQ(log, (Log{"listen", "cancel", "listen", "cancel"}));

  // Closing ends the listeners, which counts as their leaving; a later one is never subscribed.
  Subscription c = events.stream().listen([](int) {});
  events.close();
  loop.run_until_idle();
  Subscription late = events.stream().listen([](int) {});
  loop.run_until_idle();
  EXPECT_EQ(log, (Log{"listen", "cancel", "listen", "cancel", "listen", "cancel"}));
}

// The operation behind a flight, finished by hand through current. Each start replaces current, so
// a test that still needs an earlier completer must copy it first.
struct Fetcher {
  int starts = 0;
  Completer<int> current;
  Future<int> start() {
    ++starts;
    current = Completer<int>();
    return current.future();
  }
};

TEST(AsyncSingleFlight, ConcurrentCallersShareOneFlight) {
  ManualLoop loop;
  Fetcher fetcher;
  SingleFlight<int> flight;
  // The inner lambda runs only when a new flight begins, so starts counts flights and not calls.
  auto call = [&] { return flight.run([&] { return fetcher.start(); }); };
  Future<int> a = call();
  Future<int> b = call();
  EXPECT_EQ(fetcher.starts, 1);
  fetcher.current.complete(5);
  loop.run_until_idle();
  EXPECT_EQ(a.get(), 5);
  EXPECT_EQ(b.get(), 5);
  EXPECT_FALSE(flight.is_in_flight());

  Future<int> c = call();  // a new flight after the first ended
  EXPECT_EQ(fetcher.starts, 2);
  fetcher.current.complete_error(std::make_exception_ptr(std::runtime_error("offline")));
  // The completer has failed but the loop has not run, so the flight still counts as in progress.
  // This call joins it and gets the same error, and starts stays at 2.
  Future<int> d = call();
  loop.run_until_idle();
  EXPECT_EQ(fetcher.starts, 2);
  EXPECT_THROW(c.get(), std::runtime_error);
  EXPECT_THROW(d.get(), std::runtime_error);
}

TEST(AsyncSingleFlight, ForgetStartsAfreshAndTheOldFlightCannotEndTheNew) {
  ManualLoop loop;
  Fetcher fetcher;
  SingleFlight<int> flight;
  auto call = [&] { return flight.run([&] { return fetcher.start(); }); };
  Future<int> old = call();
  // Copied before the second start overwrites current; the copy completes the same future as the
  // original.
  Completer<int> old_completer = fetcher.current;
  flight.forget();
  Future<int> fresh = call();
  EXPECT_EQ(fetcher.starts, 2);
  old_completer.complete(1);
  loop.run_until_idle();
  EXPECT_EQ(old.get(), 1);
  EXPECT_TRUE(flight.is_in_flight()) << "the old flight ended the new one";
  // This call must join the fresh flight. Had the old completion cleared it, a third start would
  // show in the count below.
  EXPECT_EQ(call().is_ready(), false);
  EXPECT_EQ(fetcher.starts, 2);
  fetcher.current.complete(2);
  loop.run_until_idle();
  EXPECT_EQ(fresh.get(), 2);
}

TEST(AsyncSingleFlight, ASynchronousThrowFailsTheFlight) {
  ManualLoop loop;
  SingleFlight<void> flight;
  // The function throws before it returns any future. run turns that into a failed future instead
  // of letting it reach the caller, and clears the flight so that a later call can start again.
  Future<void> f = flight.run([]() -> Future<void> { throw std::runtime_error("no session"); });
  loop.run_until_idle();
  EXPECT_THROW(f.get(), std::runtime_error);
  EXPECT_FALSE(flight.is_in_flight());
}

}  // namespace async_stream_test
}  // namespace zorva::async
