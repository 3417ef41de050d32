/*
 * Handles the events of the local speech recogniser's manager: publishes its health, keeps the
 * live transcript line, forwards transcripts and stream errors to the run's stream, records
 * latencies and restarts the run after a failure. An event must come from the registered manager
 * to have any effect, and must match both of its generations to go further than the health update.
 * The event itself is the answer on whichever path it takes. Run state is read from the
 * controller's snapshot and context, recogniser state from the manager's own snapshot.
 */
#include <exception>
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_internal.h"
#include "app/data/action_result.h"
#include "core/fn.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

using detail::now;

// The registered manager when `manager` is that very object.
bool is_current_manager(const Value& manager) { return !manager.is_nil() && local_manager().identical(manager); }

// A value that holds no Manager gives an empty map, so callers read its fields as nil.
Value manager_snapshot(const Value& manager) {
  const auto* m = manager.object_if<local_asr_manager::Manager>();
  return m != nullptr ? local_asr_manager::snapshot(*m) : Value::map();
}

Value call_with(const Value& f, const Value& arg) { return call_fn(f, {arg}); }

// The answer of the stream's :send-local-event!; a raise or failed future becomes a failure.
async::Task<Value> send_local_event(Value send, Value event) {
  std::exception_ptr error;
  try {
    co_return co_await detail::awaited(call_with(send, event));
  } catch (...) {
    error = std::current_exception();
  }
  co_return action_result::failure("asr-transcript-ingress-failed"_kw, local_asr_manager::detail::error_text(error));
}

// Decides whether the run records an event's latency. A final flagged as already counted is left
// out so that it does not count twice, while a performance-latency event skips that test. Both
// need a number and no warm-up flag: a plain final with 900 counts.
bool counts_finalization(const Value& event) {
  const Value type = event.get("event-type"_kw);
  const bool performance = type == "performance-latency"_kw;
  if (type != "transcript-final"_kw && !performance) return false;
  if (!performance && detail::is_true(event.get("finalization-latency-already-counted?"_kw))) return false;
  if (!event.get("finalization-latency-ms"_kw).is_number()) return false;
  return !detail::is_true(event.get("finalization-latency-ignored-for-warmup?"_kw));
}

Value ingress_restart(const Value& error) {
  return Value::map({{"error"_kw, error}, {"reason"_kw, "local-transcript-ingress-failed"_kw}});
}

// The restart is given a reason even when the event has none.
Value failure_restart(const Value& event) {
  const Value reason = event.get("reason"_kw);
  return Value::map({{"error"_kw, event.get("error"_kw)},
                     {"diagnostics"_kw, event.get("diagnostics"_kw)},
                     {"reason"_kw, reason.is_nil() ? "local-provider-failure"_kw : reason}});
}

async::Task<Value> handle_local_event_impl(Value manager, Value event) {
  // An event of a replaced manager stops here, before it can touch the health, the transcript or
  // the run of its successor.
  if (!is_current_manager(manager)) co_return event;
  const Value ms = manager_snapshot(manager);
  const bool fresh = event.get("manager-generation"_kw) == ms.get("generation"_kw) &&
                     event.get("manager-stream-generation"_kw) == ms.get("stream-generation"_kw);
  // Health is read from the manager's present state and not from the event, so even a stale event,
  // say of stream generation 2 when the manager is at 3, may trigger the update.
  publish_local_health(manager);
  if (!fresh) co_return event;

  const Value type = event.get("event-type"_kw);
  // The line is written before the send is awaited, so it does not wait for the stream's answer.
  if (type == "transcript-partial"_kw || type == "transcript-final"_kw) note_live_user_transcript(event);

  const Value send = stream_operation("send-local-event!"_kw);
  if (local_wire_event_types().contains(type) && !send.is_nil()) {
    const Value result = co_await send_local_event(send, event);
    // Only an explicit false is a failure; an answer that is no map or has no success key passes
    // as accepted.
    if (result.is_map() && result.get("success"_kw) == Value(false)) {
      report_error(result.get("error"_kw));
      // Listening may have ended while the send was awaited, and a stopped run must not be started
      // again.
      if (is_listening_now()) {
        co_await shutdown_provider_and_restart(ingress_restart(result.get("error"_kw)));
      }
    }
  }

  if (counts_finalization(event))
    co_await record_finalization_latency(event.get("finalization-latency-ms"_kw), Value(now()));

  if (type == "provider-failed"_kw && is_listening_now()) {
    co_await shutdown_provider_and_restart(failure_restart(event));
  }
  co_return event;
}

}  // namespace

// provider-failed is not in the set: it is answered by a restart and not sent over the stream.
const Value& local_wire_event_types() {
  static const Value types = Value::set({"transcript-partial"_kw, "transcript-final"_kw, "stream-error"_kw});
  return types;
}

const Value& local_health_keys() {
  static const Value keys =
      Value::vector({"consecutive-slow-finals"_kw, "max-consecutive-slow-finals"_kw, "last-finalization-latency-ms"_kw,
                     "last-finalization-slow?"_kw, "last-finalization-ignored-for-warmup?"_kw,
                     "finalization-latency-warmup-active?"_kw, "producer-queue-size"_kw, "producer-backlog-ms"_kw,
                     "producer-oldest-enqueued-at-ms"_kw, "runtime-fenced?"_kw});
  return keys;
}

async::Future<Value> handle_local_event(Value manager, Value event) {
  return handle_local_event_impl(std::move(manager), std::move(event));
}

Value publish_local_health(const Value& manager) {
  const Value ms = manager_snapshot(manager);
  const Value run = snapshot();
  Value health = Value::map();
  const Value& keys = local_health_keys();
  for (std::size_t i = 0; i < keys.count(); ++i) {
    const Value k = keys.nth(static_cast<std::int64_t>(i));
    // A key the manager lacks stays absent instead of being published as nil.
    if (ms.contains(k)) health = std::move(health).assoc(k, ms.get(k));
  }
  const Value slow = run.get("slow-partial-count"_kw);
  const Value policy = run.get("policy"_kw);
  const Value max_slow = policy.is_map() ? policy.get("max-consecutive-slow-finals"_kw) : Value();
  const Value config = ms.get("config"_kw);
  // The first two values overwrite what was copied from the manager: its own count of 2 gives way
  // to the run's slow-partial-count, or to 0 when that is nil. A policy without a limit gives 4.
  health = std::move(health)
               .assoc("consecutive-slow-finals"_kw, slow.is_nil() ? Value(0) : slow)
               .assoc("max-consecutive-slow-finals"_kw, max_slow.is_nil() ? Value(4) : max_slow)
               .assoc("max-finalization-latency-ms"_kw,
                      config.is_map() ? config.get("max-finalization-latency-ms"_kw) : Value());
  dispatch(Value::map(
      {{"event-type"_kw, "local-health-updated"_kw}, {"local-health"_kw, health}, {"occurred-at-ms"_kw, now()}}));
  return health;
}

Value report_error(const Value& error) {
  const Value context = run_context();
  const Value on_error = context.is_map() ? context.get("on-error!"_kw) : Value();
  // Without an on-error! function nothing is called, and the error is still returned.
  if (is_fn(on_error)) call_fn(on_error, {error});
  return error;
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
