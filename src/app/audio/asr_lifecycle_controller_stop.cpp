/*
 * Stops a run and cleans up behind it, with one clean-up serving the stops that overlap. Each stop
 * claims a barrier: the owner does the work and completes a shared future, and the others wait for
 * that future. The clean-up flushes and stops the local recogniser, closes the stream, merges both
 * outcomes and ends the run. A user's stop also turns listening off and forgets the run context,
 * whereas one with preserve-run? keeps the context for a fallback or restart. await_idle is
 * separate and polls the lifecycle until it is idle.
 */
#include <chrono>
#include <exception>
#include <utility>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_stop.h"
#include "app/data/action_result.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/async_loop.h"
#include "core/async_value.h"
#include "core/best_effort.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

using local_asr_manager::Manager;
using local_asr_manager::ManagerRef;

// Each call gives the callee a counted reference of its own, so the caller's plain pointer is not
// used up and can be passed again.
ManagerRef manager_ref(Manager* m) {
  m->retain();
  return ManagerRef::adopt(m);
}

Value error_result(const Value& code, std::exception_ptr e) {
  return action_result::failure(code, Value(log::describe(e)));
}

// Tells in which phases a stop tries to flush first. A manager that is merely ready, for example,
// is stopped without a flush.
bool flushable(const Manager& m) {
  const Value phase = local_asr_manager::manager_phase(m);
  return phase == "active"_kw || phase == "cooldown"_kw || phase == "failed"_kw;
}

// The first of the close result's own value and the fallback that is set.
Value either(const Value& close, const Value& key, const Value& fallback) {
  // Unlike a nil check, this also replaces a false value with the fallback.
  const Value own = close.get(key);
  return own.truthy() ? own : fallback;
}

// Merges the local stop and the stream close into one result. It is built on the close result, so
// further keys of that map are kept. With a manager, a local success and an empty close map, the
// outcome is a success with provider local and both fences set to fenced.
Value shutdown_result(const Value& local, const Value& close, bool has_manager, bool discard) {
  // Only an explicit false counts as a failure; a close map without a success key does not.
  const bool failed = local.get("success"_kw) == Value(false) || close.get("success"_kw) == Value(false);
  const Value fenced = has_manager ? "fenced"_kw : "already-closed"_kw;
  // When both sides failed, the local error is the one reported.
  const Value error = local.get("error"_kw).truthy() ? local.get("error"_kw) : close.get("error"_kw);
  return data_structures::asr_lifecycle::atomic_shutdown_result(
      close.assoc("success"_kw, !failed)
          .assoc("cleanup-started?"_kw, true)
          .assoc("discard?"_kw, discard)
          .assoc("fence-status"_kw, either(close, "fence-status"_kw, fenced))
          .assoc("frontend-fence-status"_kw, either(close, "frontend-fence-status"_kw, fenced))
          .assoc("provider"_kw, either(close, "provider"_kw, has_manager ? "local"_kw : Value()))
          .assoc("error"_kw, error.truthy() ? error : Value()));
}

// Builds the result for a clean-up that threw. It has the same fence and clean-up keys as a normal
// one, so waiting stops can read it in the same way.
Value shutdown_failure(std::exception_ptr e, bool discard) {
  return data_structures::asr_lifecycle::atomic_shutdown_result(
      action_result::failure("asr-shutdown-failed"_kw, Value(log::describe(e)),
                             Value::map({{"cleanup-started?"_kw, true},
                                         {"discard?"_kw, discard},
                                         {"fence-status"_kw, "fenced"_kw},
                                         {"frontend-fence-status"_kw, "fenced"_kw}})));
}

void forget_run_context() {
  swap_runtime([](const Value& rt) { return rt.assoc("run-context"_kw, Value()); });
}

// Lets go of the barrier when it still holds this clean-up's future.
void release_barrier(const Value& future) { detail::release_barrier("cleanup-barrier"_kw, future); }

// The clean-up itself, run by the stop that owns the barrier.
async::Task<Value> clean_up(Value reason, bool discard, bool user_stop, Value close_fn) {
  // This value is held for the whole clean-up, because the pointer taken from it is used again
  // after the flush has been awaited.
  const Value manager = local_manager();
  Manager* m = manager.object_if<Manager>();
  // A discarding stop does not want the pending speech, so it skips the flush.
  if (m != nullptr && !discard && flushable(*m)) {
    const Value flush_options = Value::map({{"reason"_kw, "stopped"_kw}});
    try {
      co_await local_asr_manager::flush(manager_ref(m), flush_options);
    } catch (...) {
      best_effort::gave_up("flushing the local recogniser", "a failed flush still lets the stop go on",
                           std::current_exception());
    }
  }
  Value local = action_result::success();
  if (m != nullptr) {
    // Intake is cut off after the flush, which still wants the audio already taken in, and before
    // the awaited stop, so that no new audio joins while the session ends.
    local_asr_manager::abort_local_intake(*m, reason);
    // A failed stop comes back as a result and not as an exception, so the stream below is closed
    // as well.
    local = co_await best_effort_stop_local(manager, reason, discard);
  }
  const Value close_options = Value::map({{"reason"_kw, reason}, {"discard?"_kw, discard}});
  Value close = co_await best_effort_close_stream(close_fn, close_options);
  // A close function may answer with anything. An answer that is not a map is read as empty and so
  // does not count as a failure.
  if (!close.is_map()) close = Value::map();
  const Value result = shutdown_result(local, close, m != nullptr, discard);
  end_run();
  if (user_stop) forget_run_context();
  co_return result;
}

// Marks a user's stop at once, then either joins the clean-up under way or runs its own. Whoever
// owns the barrier must complete the future and release it on every path, or later starts and
// stops would wait on it.
async::Task<Value> stop_asr_impl(Value options) {
  if (!options.is_map()) options = Value::map();
  const Value reason = options.get("reason"_kw).truthy() ? options.get("reason"_kw) : "listening-stopped"_kw;
  const bool discard = detail::is_true(options.get("discard?"_kw));
  const bool user_stop = !options.get("preserve-run?"_kw).truthy();
  if (user_stop) {
    // From here on the blocks still in flight find listening off.
    swap_runtime([](const Value& rt) {
      const Value context = rt.get("run-context"_kw);
      Value next = rt.assoc("user-stopped?"_kw, true);
      return context.is_map() ? std::move(next).assoc("run-context"_kw, context.assoc("listening?"_kw, false)) : next;
    });
    // A stop that preserves the run does not wait here, so one that is awaited inside the reset
    // cannot end up waiting on itself.
    if (const async::Future<Value>* reset = async::as_future(runtime().get("provider-reset-barrier"_kw))) {
      const async::Future<Value> pending = *reset;
      try {
        co_await pending;
      } catch (...) {
        // The reset's own failure is its caller's; the stop goes on.
      }
    }
  }

  const Value claim = claim_cleanup_barrier();
  const Value future = claim.get("future"_kw);
  const async::Future<Value> shared = *async::as_future(future);
  // A stop that is not the owner returns the owner's result. Its own reason, discard flag and
  // close function play no part.
  if (!detail::is_true(claim.get("owner?"_kw))) co_return co_await shared;

  const Value complete = claim.get("completer"_kw);
  Value result;
  std::exception_ptr error;
  try {
    result = co_await clean_up(reason, discard, user_stop, options.get("close-stream!"_kw));
  } catch (...) {
    error = std::current_exception();
  }
  if (error) {
    // The run is still ended after a failed clean-up, so that the lifecycle does not stay in a
    // running phase.
    try {
      end_run();
      if (user_stop) forget_run_context();
      result = shutdown_failure(error, discard);
    } catch (...) {
      // Waiting stops get the failure instead of waiting for ever; this one raises it.
      call_fn(complete, {shutdown_failure(std::current_exception(), discard)});
      release_barrier(future);
      throw;
    }
  }
  // The future is completed before the barrier is released, so a stop that claims in between joins
  // a finished clean-up and does not begin a second one.
  call_fn(complete, {result});
  release_barrier(future);
  co_return result;
}

async::Task<Value> best_effort_stop_local_impl(Value manager, Value reason, bool discard) {
  try {
    Manager* m = manager.object_if<Manager>();
    // Thrown inside the try block, so a wrong object takes the same path to a failure result as a
    // stop that throws.
    if (m == nullptr) throw Error("The registered local ASR manager is not a manager.");
    const Value options = Value::map({{"reason"_kw, reason}, {"discard?"_kw, discard}});
    co_return co_await local_asr_manager::stop_session(manager_ref(m), options);
  } catch (...) {
    co_return error_result("asr-local-stop-failed"_kw, std::current_exception());
  }
}

async::Task<Value> best_effort_close_stream_impl(Value close_fn, Value options) {
  // The caller's close function goes before the registered operation. With neither there is
  // nothing to close, and that counts as success.
  const Value close = is_fn(close_fn) ? close_fn : stream_operation("close!"_kw);
  if (close.is_nil()) co_return action_result::success(Value::map({{"already-closed?"_kw, true}}));
  try {
    const Value answer = call_fn(close, {options});
    co_return co_await detail::awaited(answer);
  } catch (...) {
    co_return error_result("asr-close-failed"_kw, std::current_exception());
  }
}

// The phase is checked before the limit, so reaching idle on the last check still succeeds.
// Counting from 0 with a limit of 3 would give four checks with three delays between them. A
// higher starting attempt leaves fewer checks.
async::Task<Value> await_idle_impl(int attempt) {
  for (;; ++attempt) {
    if (snapshot().get("phase"_kw) == "idle"_kw)
      co_return action_result::success(Value::map({{"phase"_kw, "idle"_kw}}));
    if (attempt >= kMaxIdleChecks)
      co_return action_result::failure("asr-idle-timeout"_kw, "ASR did not reach the idle lifecycle phase.");
    co_await async::delay(std::chrono::milliseconds(kIdlePollDelayMs));
  }
}

}  // namespace

namespace detail {

// Lets callers treat plain values and futures alike. A future's exception passes through to
// whoever awaits this.
async::Task<Value> awaited(Value answer) {
  if (const async::Future<Value>* f = async::as_future(answer)) co_return co_await *f;
  co_return answer;
}

// Used between two provider attempts: pending speech is thrown away, but the run context stays,
// and listening is not turned off.
async::Future<Value> stop_keeping_run(const Value& reason) {
  return stop_asr(Value::map({{"reason"_kw, reason}, {"discard?"_kw, true}, {"preserve-run?"_kw, true}}));
}

}  // namespace detail

Value claim_cleanup_barrier() { return detail::claim_barrier("cleanup-barrier"_kw); }

async::Future<Value> stop_asr(Value options) { return stop_asr_impl(std::move(options)); }

async::Future<Value> best_effort_stop_local(Value manager, Value reason, bool discard) {
  return best_effort_stop_local_impl(std::move(manager), std::move(reason), discard);
}

async::Future<Value> best_effort_close_stream(Value close_fn, Value options) {
  return best_effort_close_stream_impl(std::move(close_fn), std::move(options));
}

// Sends both events in order, the request and then the stop. In the idle phase it sends nothing,
// so a second call leaves the lifecycle as it is.
Value end_run() {
  if (snapshot().get("phase"_kw) == "idle"_kw) return snapshot();
  dispatch(current_event("stop-requested"_kw));
  dispatch(current_event("run-stopped"_kw));
  return snapshot();
}

async::Future<Value> await_idle(int attempt) { return await_idle_impl(attempt); }

}  // namespace zorva::app::audio::asr_lifecycle_controller
