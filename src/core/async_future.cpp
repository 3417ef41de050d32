/*
 * Carries a result from its completers to its waiters through one shared state. Waiters collect
 * while the phase is pending; finishing sets the phase and hands them to the current loop's
 * microtask queue, so none runs inline. If the last completer goes first, the waiters are
 * destroyed instead.
 */
#include "core/async_future.h"

namespace zorva::async {

namespace detail {

StateBase::~StateBase() {
  if (phase_ == Phase::error && !observed_) Loop::report_failure("unawaited failure", error_);
}

void StateBase::require_pending() const {
  if (phase_ != Phase::pending) throw Error("The future is already complete.");
}

void StateBase::add_waiter(Microtask w) {
  if (phase_ != Phase::pending) {
    Loop::current().schedule(std::move(w));
  } else if (is_abandoned()) {
    // Never completes: w and any frame it holds are dropped here.
  } else {
    waiters_.push_back(std::move(w));
  }
}

void StateBase::add_waiter(std::coroutine_handle<> h) {
  if (phase_ != Phase::pending) {
    // Fetched before the handle gets an owner: if this throws, no temporary Microtask destroys the
    // frame that is still suspending.
    Loop& loop = Loop::current();
    loop.schedule(Microtask::resume(h));
  } else if (is_abandoned()) {
    // Called from the frame's own await_suspend, where it cannot be destroyed yet.
    reap_later(h);
  } else {
    waiters_.push_back(Microtask::resume(h));
  }
}

void StateBase::drop_completer() {
  if (--completers_ > 0 || phase_ != Phase::pending) return;
  // Swapped into a local, so destructors that reach this state again find waiters_ already empty.
  std::vector<Microtask> dropped;
  dropped.swap(waiters_);
}

void StateBase::set_error(std::exception_ptr e) {
  require_pending();
  if (!e) throw ArgumentError("A future cannot fail without an error.");
  error_ = std::move(e);
  finish(Phase::error);
}

void StateBase::finish_value() {
  require_pending();
  finish(Phase::value);
}

void StateBase::finish(Phase p) {
  // Without waiters no loop is needed, so a ready or failed future can be made on a thread without
  // one.
  if (waiters_.empty()) {
    phase_ = p;
    return;
  }
  Loop& loop = Loop::current();  // may throw; the result stays unset then
  phase_ = p;
  std::vector<Microtask> ready;
  ready.swap(waiters_);
  for (Microtask& w : ready) loop.schedule(std::move(w));
}

void StateBase::rethrow() {
  observed_ = true;
  std::rethrow_exception(error_);
}

}  // namespace detail

Future<void> delay(Duration d) {
  Completer<void> c;
  // The captured copy keeps the completer count above zero after c is gone; if the loop drops the
  // timer unfired, the future is abandoned.
  Loop::current().run_after(d, [c]() mutable { c.complete(); });
  return c.future();
}

}  // namespace zorva::async
