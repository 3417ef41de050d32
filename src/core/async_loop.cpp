/*
 * Runs timers, posted work and microtasks one at a time on the thread that built the loop. A due
 * timer or posted item goes through run_callback, and the outermost callback then drains the
 * microtask queue, so follow-up work finishes before the next timer or post. Timers sit in a heap
 * and share their entries with the handles; cancelling marks an entry, which the heap sheds later.
 * Posters share a mutex-guarded inbox that can outlive the loop. Coroutine frames are destroyed
 * through a per-thread reaper that turns nested destruction into iteration.
 */
#include "core/async_loop.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <string>

#include "core/error.h"
#include "core/log.h"

namespace zorva::async {

namespace detail {
namespace {

struct Reaper {
  std::vector<std::coroutine_handle<>> now;
  std::vector<std::coroutine_handle<>> later;
  bool running = false;

  void run() noexcept {
    running = true;
    while (!now.empty()) {
      std::coroutine_handle<> h = now.back();
      now.pop_back();
      h.destroy();
    }
    running = false;
  }
};

thread_local Reaper t_reaper;

}  // namespace

void reap(std::coroutine_handle<> h) noexcept {
  t_reaper.now.push_back(h);
  // When a frame's destructor leads back here, the handle is only queued and the run already in
  // progress picks it up.
  if (!t_reaper.running) t_reaper.run();
}

void reap_later(std::coroutine_handle<> h) noexcept { t_reaper.later.push_back(h); }

void reap_pending() noexcept {
  if (t_reaper.later.empty() || t_reaper.running) return;
  for (std::coroutine_handle<> h : t_reaper.later) t_reaper.now.push_back(h);
  // Cleared before the run, because destructors may queue new frames in later; those wait for the
  // next reaping point.
  t_reaper.later.clear();
  t_reaper.run();
}

}  // namespace detail

namespace {

thread_local Loop* t_loop = nullptr;

// Heap order: the earliest (deadline, sequence) on top.
bool fires_later(const std::shared_ptr<detail::TimerEntry>& a, const std::shared_ptr<detail::TimerEntry>& b) {
  // The standard heap functions put the greatest element on top, so "greater" here means firing
  // later.
  if (a->deadline != b->deadline) return a->deadline > b->deadline;
  return a->seq > b->seq;
}

}  // namespace

void Timer::cancel() noexcept {
  if (!entry_ || !entry_->active) return;
  entry_->active = false;
  // Release what the callback holds now, not when the entry leaves the heap. Moved out first so
  // that a destructor reaching back here sees an inactive entry.
  std::function<void()> fn = std::move(entry_->fn);
  entry_->fn = nullptr;
  if (entry_->loop) entry_->loop->timer_cancelled();
}

Timer Timer::once(Duration delay, std::function<void()> fn) {
  return Loop::current().start_timer(delay, std::move(fn));
}

Timer Timer::periodic(Duration period, std::function<void()> fn) {
  return Loop::current().start_periodic(period, std::move(fn));
}

bool Poster::post(std::function<void()> fn) const {
  if (!inbox_) return false;
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  if (!inbox_->loop) return false;
  inbox_->items.push_back(std::move(fn));
  inbox_->arrived.notify_all();
  // Called under the lock: close_inbox needs the same mutex to clear the loop pointer, so the loop
  // cannot be detached during the hook.
  inbox_->loop->work_posted();
  return true;
}

Loop::Loop(const Clock& clock) : clock_(clock), outer_(t_loop), inbox_(std::make_shared<detail::Inbox>()) {
  inbox_->loop = this;
  t_loop = this;
}

void Loop::close_inbox() {
  // Declared before the lock so that it is destroyed after the unlock; a dropped callback whose
  // destructor posts again would otherwise deadlock on the mutex.
  std::deque<std::function<void()>> posted;
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  inbox_->loop = nullptr;
  posted.swap(inbox_->items);
}

std::size_t Loop::pending_posts() const {
  std::lock_guard<std::mutex> lock(inbox_->mutex);
  return inbox_->items.size();
}

Loop::~Loop() {
  // From here on schedule drops its microtask and arm returns an inactive timer, so destructors
  // run below cannot add work.
  closing_ = true;
  close_inbox();
  // Dropping pending work runs destructors that may queue more; repeat until nothing is left.
  while (!microtasks_.empty() || !heap_.empty()) {
    std::deque<Microtask> tasks;
    tasks.swap(microtasks_);
    tasks.clear();
    std::vector<std::shared_ptr<detail::TimerEntry>> timers;
    timers.swap(heap_);
    for (auto& e : timers) {
      // Timer handles may outlive the loop; with the pointer cleared and the entry inactive, their
      // cancel never touches it.
      e->loop = nullptr;
      e->active = false;
      std::function<void()> fn = std::move(e->fn);
      e->fn = nullptr;
    }
    timers.clear();
    detail::reap_pending();
  }
  detail::reap_pending();
  inactive_in_heap_ = 0;
  // Restored last, since destructors run above may still ask for the current loop.
  t_loop = outer_;
}

Loop& Loop::current() {
  if (!t_loop) throw Error("No event loop on this thread.");
  return *t_loop;
}

Loop* Loop::current_or_null() noexcept { return t_loop; }

void Loop::schedule(Microtask m) {
  assert(std::this_thread::get_id() == owner_ && "other threads post, they never schedule");
  if (closing_) return;  // dropped: a coroutine in it is destroyed
  microtasks_.push_back(std::move(m));
  // While draining, depth_ can be zero between microtasks, but the drain in progress will still
  // reach the new one.
  if (depth_ == 0 && !draining_) microtask_queued_outside_callback();
}

Timer Loop::start_timer(Duration delay, std::function<void()> fn) { return arm(delay, Duration{0}, std::move(fn)); }

Timer Loop::start_periodic(Duration period, std::function<void()> fn) {
  // Zero marks a one-shot entry, and fire_next_due divides by the period.
  if (period <= Duration{0}) throw ArgumentError("A periodic timer needs a positive period.");
  return arm(period, period, std::move(fn));
}

void Loop::run_after(Duration delay, std::function<void()> fn) {
  Timer t = arm(delay, Duration{0}, std::move(fn));
  // The Timer destructor would cancel the entry; with the handle emptied, the heap alone keeps it
  // alive.
  t.entry_.reset();  // released without cancelling
}

Timer Loop::arm(Duration delay, Duration period, std::function<void()> fn) {
  assert(std::this_thread::get_id() == owner_ && "timers belong to the loop thread");
  auto e = std::make_shared<detail::TimerEntry>();
  e->deadline = now() + std::max(delay, Duration{0});
  e->period = period;
  e->fn = std::move(fn);
  e->settings = Settings::current();
  if (closing_) {
    e->active = false;
    return Timer(std::move(e));
  }
  e->loop = this;
  push_timer(e);
  timer_armed(e->deadline);
  return Timer(std::move(e));
}

void Loop::push_timer(std::shared_ptr<detail::TimerEntry> e) {
  // A periodic timer gets a new number at each re-arm, so it goes behind timers already waiting
  // for the same deadline.
  e->seq = next_seq_++;
  heap_.push_back(std::move(e));
  std::push_heap(heap_.begin(), heap_.end(), fires_later);
}

void Loop::timer_cancelled() {
  ++inactive_in_heap_;
  // Keep a loop that re-arms many long timers from growing without bound.
  if (inactive_in_heap_ > 64 && inactive_in_heap_ * 2 > heap_.size()) {
    std::erase_if(heap_, [](const auto& e) { return !e->active; });
    std::make_heap(heap_.begin(), heap_.end(), fires_later);
    inactive_in_heap_ = 0;
  }
}

void Loop::pop_inactive_tops() {
  while (!heap_.empty() && !heap_.front()->active) {
    std::pop_heap(heap_.begin(), heap_.end(), fires_later);
    heap_.pop_back();
    --inactive_in_heap_;
  }
}

std::optional<TimePoint> Loop::next_deadline() {
  pop_inactive_tops();
  if (heap_.empty()) return std::nullopt;
  return heap_.front()->deadline;
}

bool Loop::fire_next_due(TimePoint t) {
  pop_inactive_tops();
  if (heap_.empty() || heap_.front()->deadline > t) return false;
  std::pop_heap(heap_.begin(), heap_.end(), fires_later);
  std::shared_ptr<detail::TimerEntry> e = std::move(heap_.back());
  heap_.pop_back();

  // Moved out so that a callback cancelling its own timer does not destroy the function while it
  // runs.
  std::function<void()> fn = std::move(e->fn);
  e->fn = nullptr;
  if (e->period > Duration{0}) {
    // The next deadline stays on the original grid; periods missed while the loop was busy are
    // counted, not replayed.
    TimePoint current = std::max(t, e->deadline);
    // With deadline 100, period 10 and t 135, missed is 3: ticks grows by 4 and the next deadline
    // is 140.
    auto missed = (current - e->deadline) / e->period;
    e->ticks += 1 + missed;
    e->deadline += e->period * (1 + missed);
    // Back in the heap before the callback runs, so a cancel from inside it counts an entry that
    // is really there.
    push_timer(e);
  } else {
    e->active = false;
    e->ticks = 1;
    e->loop = nullptr;
  }
  run_callback("timer", e->settings, fn);
  // A periodic timer gets its callback back unless it was cancelled meanwhile.
  if (e->active && !e->fn) e->fn = std::move(fn);
  return true;
}

bool Loop::run_next_posted() {
  std::function<void()> fn;
  {
    // Held only while taking the item; the callback runs unlocked and may post again.
    std::lock_guard<std::mutex> lock(inbox_->mutex);
    if (inbox_->items.empty()) return false;
    fn = std::move(inbox_->items.front());
    inbox_->items.pop_front();
  }
  run_callback("posted", Settings{}, fn);
  return true;
}

void Loop::after_callback() {
  if (depth_ > 0) return;
  drain_microtasks();
  detail::reap_pending();
}

void Loop::drain_microtasks() {
  if (draining_) return;
  draining_ = true;
  // Microtasks queued by a microtask run in this same drain, so a chain that keeps requeuing
  // itself holds back timers and posts.
  while (!microtasks_.empty()) {
    Microtask m = std::move(microtasks_.front());
    microtasks_.pop_front();
    run_microtask(m);
  }
  draining_ = false;
  detail::reap_pending();
}

void Loop::run_microtask(Microtask& m) {
  CallbackScope scope(*this, m.settings);
  try {
    // Ownership is released before resuming, because the frame then frees itself at its end or
    // passes to whatever it waits on next; keeping it here would destroy it twice.
    if (m.coro) {
      // A kit coroutine stores its own failures; anything else escaping is logged below.
      m.coro.release().resume();
    } else if (m.fn) {
      m.fn();
    }
  } catch (...) {
    report_failure("microtask", std::current_exception());
  }
}

void Loop::settle(bool posts) {
  drain_microtasks();
  for (;;) {
    // One item per pass, posts before timers: a timer fires only when no post is waiting, and the
    // clock is read afresh each time.
    if (posts && run_next_posted()) continue;
    if (fire_next_due(now())) continue;
    break;
  }
}

void Loop::require_outside_callback(const char* what) const {
  // Microtasks count too, since run_microtask raises depth_ through its scope.
  if (depth_ > 0) throw Error(std::string(what) + " cannot run inside a loop callback.");
}

void Loop::advance_fake(FakeClock& clock, TimePoint target, bool posts) {
  require_outside_callback("Advancing fake time");
  if (target < clock.now()) throw Error("Fake time cannot move backwards.");
  settle(posts);
  // The deadline is looked up again after each settle because callbacks arm and cancel timers.
  // With a period of 10 armed at 0 and target 25, it fires at 10 and 20, then the clock moves to
  // 25.
  for (std::optional<TimePoint> d = next_deadline(); d && *d <= target; d = next_deadline()) {
    if (*d > clock.now()) clock.set(*d);
    settle(posts);
  }
  clock.set(target);
  settle(posts);
}

// Must not throw: it is called from catch handlers and from the destructor of a failed, unobserved
// result.
void Loop::report_failure(const char* what, std::exception_ptr e) noexcept {
  try {
    log::failure("[LOOP] callback failed", what, e);
  } catch (...) {
    // Nothing sensible is left to do when logging itself fails.
  }
}

}  // namespace zorva::async
