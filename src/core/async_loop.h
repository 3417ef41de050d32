// The event loop interface of the async kit: the microtask queue, kit timers, the thread-safe
// inbox and the exception boundary. Loop thread only, except Poster, which any thread may use.
//
// Read async.h first: it says why continuations never run inline.
//
// Invariants:
// (1) Every callback the loop runs (timer, posted work, microtask, and what a concrete loop
//     delivers: sockets, signals) runs inside run_callback: under its captured settings, inside one
//     boundary that logs and drops an exception, and followed by a drain of the microtask queue to
//     empty before the next callback starts.
// (2) Microtasks run in FIFO order. Timers fire in (deadline, sequence) order, the sequence being
//     the order in which they were armed.
// (3) A timer that is active is in the heap; a cancelled one may linger there, inactive, until it
//     reaches the top or the heap is compacted.
// (4) A loop is installed as the current loop of the thread that constructs it until it is
//     destroyed; loops on one thread are destroyed in reverse order of construction.
// (5) On destruction, pending microtasks, timers and posted work are dropped without running;
//     coroutines waiting in them are destroyed.
#pragma once

#include <condition_variable>
#include <coroutine>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "core/async_clock.h"
#include "core/async_dynamic.h"

namespace zorva::async {

class Loop;

namespace detail {

// Destroys a suspended coroutine frame. Destroying a frame can drop the last hold on frames that
// wait for it, so destruction is queued and done iteratively: a chain of a million waiting frames
// is released without growing the stack.
void reap(std::coroutine_handle<> h) noexcept;
// Queues `h` for destruction at the loop's next reaping point, for a frame that cannot be destroyed
// where it is (inside its own await_suspend).
void reap_later(std::coroutine_handle<> h) noexcept;
// Destroys the frames queued by reap_later.
void reap_pending() noexcept;

// Owns a suspended coroutine until it is resumed; dropping it destroys the frame (see reap).
// Move-only.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(std::coroutine_handle<> h) noexcept : h_(h) {}
  OwnedHandle(OwnedHandle&& o) noexcept : h_(std::exchange(o.h_, {})) {}
  OwnedHandle& operator=(OwnedHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, {});
    }
    return *this;
  }
  ~OwnedHandle() { reset(); }

  explicit operator bool() const noexcept { return static_cast<bool>(h_); }
  // The caller takes over the frame (to resume it).
  std::coroutine_handle<> release() noexcept { return std::exchange(h_, {}); }
  void reset() noexcept {
    if (h_) reap(std::exchange(h_, {}));
  }

 private:
  std::coroutine_handle<> h_;
};

struct TimerEntry {
  TimePoint deadline;
  Duration period{0};  // zero for a one-shot timer
  std::uint64_t seq = 0;
  std::int64_t ticks = 0;
  bool active = true;
  std::function<void()> fn;
  Settings settings;
  Loop* loop = nullptr;  // cleared when the loop goes away
};

struct Inbox {
  std::mutex mutex;
  std::condition_variable arrived;
  std::deque<std::function<void()>> items;  // guarded by mutex
  Loop* loop = nullptr;                     // guarded by mutex; null once the loop is gone
};

}  // namespace detail

// A unit of work on the microtask queue: a coroutine to resume, or a function to call under the
// settings captured when it was queued. Move-only.
struct Microtask {
  detail::OwnedHandle coro;
  std::function<void()> fn;
  Settings settings;

  static Microtask resume(std::coroutine_handle<> h) {
    Microtask m;
    m.coro = detail::OwnedHandle(h);
    return m;
  }
  static Microtask call(std::function<void()> fn) {
    Microtask m;
    m.fn = std::move(fn);
    m.settings = Settings::current();
    return m;
  }
};

// Handle of a kit timer. Move-only. Dropping the handle cancels the timer, and so does assigning
// another timer to it, so a timer kept in a member is cancelled before it is replaced.
class Timer {
 public:
  Timer() = default;
  Timer(Timer&&) noexcept = default;
  Timer& operator=(Timer&& o) noexcept {
    if (this != &o) {
      cancel();
      entry_ = std::move(o.entry_);
    }
    return *this;
  }
  ~Timer() { cancel(); }

  // Safe at any time, also from inside the timer's own callback and after the loop is gone.
  void cancel() noexcept;
  // True until a one-shot timer fires or any timer is cancelled.
  bool is_active() const noexcept { return entry_ && entry_->active; }
  // Periods elapsed so far for a periodic timer; 1 once a one-shot timer fired.
  std::int64_t tick() const noexcept { return entry_ ? entry_->ticks : 0; }

  // Timers on the current loop.
  static Timer once(Duration delay, std::function<void()> fn);
  static Timer periodic(Duration period, std::function<void()> fn);

 private:
  friend class Loop;
  explicit Timer(std::shared_ptr<detail::TimerEntry> e) : entry_(std::move(e)) {}
  std::shared_ptr<detail::TimerEntry> entry_;
};

// Posts work onto a loop from any thread: the way workers and audio threads talk to the loop.
// Intentionally copyable; outlives its loop safely.
class Poster {
 public:
  Poster() = default;
  // Queues `fn` to run on the loop thread as a loop callback under the root settings. Returns false
  // when the loop is gone; `fn` is then destroyed on the calling thread.
  bool post(std::function<void()> fn) const;

 private:
  friend class Loop;
  explicit Poster(std::shared_ptr<detail::Inbox> inbox) : inbox_(std::move(inbox)) {}
  std::shared_ptr<detail::Inbox> inbox_;
};

class Loop {
 public:
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  virtual ~Loop();

  // The loop installed on the calling thread. Throws zorva::Error when there is none.
  static Loop& current();
  static Loop* current_or_null() noexcept;

  const Clock& clock() const { return clock_; }
  TimePoint now() const { return clock_.now(); }

  // Queues a microtask calling `fn` under the settings in force now.
  void schedule(std::function<void()> fn) { schedule(Microtask::call(std::move(fn))); }
  void schedule(Microtask m);

  // Kit timers under the settings in force now. A delay of zero or less fires after the current
  // microtasks. REQUIRES: period > 0.
  Timer start_timer(Duration delay, std::function<void()> fn);
  Timer start_periodic(Duration period, std::function<void()> fn);
  // A one-shot timer without a handle: it cannot be cancelled, so `fn` must hold what it uses.
  void run_after(Duration delay, std::function<void()> fn);

  Poster poster() const { return Poster(inbox_); }
  bool post(std::function<void()> fn) const { return poster().post(std::move(fn)); }

  // Runs `fn` as a loop callback: under `settings`, inside the exception boundary, then drains
  // the microtask queue if this is the outermost callback. Concrete loops deliver everything
  // through here.
  template <class F>
  void run_callback(const char* what, const Settings& settings, F&& fn) {
    {
      CallbackScope scope(*this, settings);
      try {
        std::forward<F>(fn)();
      } catch (...) {
        report_failure(what, std::current_exception());
      }
    }
    after_callback();
  }

  bool in_callback() const { return depth_ > 0; }
  std::size_t pending_microtasks() const { return microtasks_.size(); }
  std::size_t active_timers() const { return heap_.size() - inactive_in_heap_; }
  std::optional<TimePoint> next_deadline();

  // Logs a failure that reached the loop boundary, and drops it.
  static void report_failure(const char* what, std::exception_ptr e) noexcept;

 protected:
  explicit Loop(const Clock& clock);

  // Called when a microtask is queued while no loop callback runs (so nothing will drain it).
  virtual void microtask_queued_outside_callback() {}
  // Called after a timer is armed.
  virtual void timer_armed(TimePoint /*deadline*/) {}
  // Called from any thread, with the inbox lock held, after work was posted.
  virtual void work_posted() {}

  // Runs the oldest posted item as a callback. Returns false when there was none.
  bool run_next_posted();
  // Fires the earliest active timer whose deadline is at or before `t`. Returns false when none.
  bool fire_next_due(TimePoint t);
  void drain_microtasks();
  // Runs microtasks, posted work (when `posts`) and due timers until none is left at this time.
  void settle(bool posts);
  // Moves fake time to `target`, firing each timer with the clock set to its deadline.
  // REQUIRES: not inside a callback; `clock` is this loop's clock.
  void advance_fake(FakeClock& clock, TimePoint target, bool posts);
  void require_outside_callback(const char* what) const;

  std::shared_ptr<detail::Inbox> inbox() const { return inbox_; }
  // Refuses further posts and drops what is queued. Idempotent; a concrete loop calls it first
  // in its destructor, so that no post reaches a hook of a half-destroyed loop.
  void close_inbox();
  std::size_t pending_posts() const;

 private:
  friend class Timer;
  friend class Poster;

  class CallbackScope {
   public:
    CallbackScope(Loop& loop, const Settings& s) : loop_(loop), settings_(s) { ++loop_.depth_; }
    ~CallbackScope() { --loop_.depth_; }
    CallbackScope(const CallbackScope&) = delete;
    CallbackScope& operator=(const CallbackScope&) = delete;

   private:
    Loop& loop_;
    SettingsScope settings_;
  };

  void after_callback();
  void run_microtask(Microtask& m);
  Timer arm(Duration delay, Duration period, std::function<void()> fn);
  void push_timer(std::shared_ptr<detail::TimerEntry> e);
  void timer_cancelled();
  void pop_inactive_tops();

  const Clock& clock_;
  const std::thread::id owner_ = std::this_thread::get_id();
  Loop* outer_;
  std::deque<Microtask> microtasks_;
  std::vector<std::shared_ptr<detail::TimerEntry>> heap_;
  std::size_t inactive_in_heap_ = 0;
  std::uint64_t next_seq_ = 0;
  std::shared_ptr<detail::Inbox> inbox_;
  int depth_ = 0;
  bool draining_ = false;
  bool closing_ = false;
};

}  // namespace zorva::async
