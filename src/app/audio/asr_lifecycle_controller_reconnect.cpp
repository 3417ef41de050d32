/*
 * Brings a hosted speech connection back after a failure by reopening the stream until that
 * succeeds, listening ends, or the session or run changes. reconnect_hosted joins the loop already
 * running for the current run or starts run_loop, which keeps its future and session id in the
 * runtime cell and drives the attempts. Each attempt stops and starts the stream while holding the
 * provider-reset barrier. The two runtime keys show which loop is in charge, so a finishing loop
 * clears them only while it still owns them.
 */
#include <chrono>
#include <exception>
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/async_value.h"
#include "core/log.h"
#include "core/text.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace ds = zorva::data_structures::asr_lifecycle;

namespace {

using action_result::is_success;
using detail::cancelled;

constexpr std::int64_t kDefaultReconnectIntervalMs = 5000;

// A nil kind stands for no failure, which is how clear_connection_failure uses this event.
Value connection_failure_event(const Value& kind, const Value& reason = Value()) {
  return Value::map({{"event-type"_kw, "connection-failure-changed"_kw},
                     {"connection-failure"_kw, kind},
                     {"connection-failure-reason"_kw, reason},
                     {"occurred-at-ms"_kw, zorva::api::auth::session::now_ms()}});
}

Value remembered_fallback_reason() { return runtime().get("asr-fallback-reason"_kw); }

Value without_reconnect_keys(const Value& rt) {
  return rt.dissoc("hosted-reconnect-future"_kw).dissoc("hosted-reconnect-session-id"_kw);
}

// The error the next attempt reports: the reopen's own, else the one before.
Value next_error(const Value& result, const Value& previous) {
  // An answer may carry one error or a list, of which the first counts. A cancelled answer has
  // neither, so the previous error stays.
  const Value own = result.get("error"_kw);
  if (own.truthy()) return own;
  const Value first = result.get("errors"_kw).get(Value(0));
  return first.truthy() ? first : previous;
}

// Runs while its caller holds the provider-reset barrier. It therefore stops through
// stop_keeping_run, which does not wait for a reset, and marks the start as coming from the
// barrier's owner.
async::Task<Value> reopen_as_owner() {
  if (run_context().is_nil() || !is_listening_now()) co_return cancelled();
  co_await detail::stop_keeping_run("performance-reset"_kw);
  co_await await_idle();
  // The stop and the wait may have let the run change or end, so the context and listening are
  // read again before the start.
  const Value context = run_context();
  if (context.is_nil() || !is_listening_now()) co_return cancelled();
  // A failing custom start is not turned into a switch to soniox: the loop tries again instead.
  co_return co_await start_asr(context.assoc("requested-provider"_kw, recovery_provider(remembered_fallback_reason()))
                                   .assoc("recover-without-soniox-fallback?"_kw, true)
                                   .assoc("provider-reset-owner?"_kw, true));
}

// Sets no limit on the number of attempts. With an interval of 5000 the first reopen begins 5000
// ms after the failure is published, and the next one 5000 ms after the previous attempt came
// back, so an attempt's own duration adds to the gap.
async::Task<Value> reconnect_hosted_attempts_impl(Value error, Value session_id) {
  for (;;) {
    const Value remembered = remembered_fallback_reason();
    const Value provider = recovery_provider(remembered);
    log::line("[ASR] Retrying speech connection.",
              Value::map({{"provider"_kw, provider},
                          {"connection-failure"_kw, connection_failure_kind(error)},
                          {"reason"_kw, error.get("message"_kw)},
                          {"fallback-reason"_kw, remembered}}));
    if (!is_listening_now()) {
      log::line("[ASR] Reconnect cancelled because listening stopped.", Value::map({{"provider"_kw, provider}}));
      co_return cancelled();
    }
    // Tested before the failure is published, so an outdated loop does not show its error in a
    // newer session.
    if (is_reconnect_superseded(session_id)) co_return cancel_superseded_reconnect(provider, session_id);
    set_connection_failure(error);

    co_await async::delay(std::chrono::milliseconds(reconnect_interval_ms()));
    // Both tests are repeated because listening or the session may have changed during the delay.
    if (!is_listening_now()) co_return cancelled();
    if (is_reconnect_superseded(session_id)) co_return cancel_superseded_reconnect(provider, session_id);

    const Value result = co_await reopen_hosted_stream();
    // Success alone is not enough: cancelled() also answers success true, and would clear the
    // failure with no stream open. Such an answer goes round again, where the tests at the top end
    // the loop if the run is over.
    if (is_success(result) && is_listening_now() && !result.get("cancelled?"_kw).truthy()) {
      log::line("[ASR] Speech connection restored.",
                Value::map({{"provider"_kw, snapshot().get("active-provider"_kw)}}));
      clear_connection_failure();
      co_return result;
    }
    error = next_error(result, error);
  }
}

async::Task<Value> run_loop(Value error) {
  // Joined callers wait on this future, so it has to be completed even after an exception; the
  // catch below turns one into a failure value.
  async::Completer<Value> completer;
  const Value future = async::future_value(completer.future());
  const ReconnectLoop loop(future);
  Value result;
  try {
    const Value session_id = run_session_id();
    // Both keys are stored before the first await, so a reconnect_hosted call that arrives during
    // the loop can find it.
    swap_runtime([&](const Value& rt) {
      return rt.assoc("hosted-reconnect-future"_kw, future).assoc("hosted-reconnect-session-id"_kw, session_id);
    });
    loop.set_reconnecting(true);
    result = co_await reconnect_hosted_attempts(error, session_id);
  } catch (...) {
    result = action_result::failure("asr-hosted-reconnect-failed"_kw, Value(log::describe(std::current_exception())));
  }
  completer.complete(result);
  // A loop that was retired or replaced leaves the newer keys alone.
  if (loop.owns()) {
    swap_runtime(without_reconnect_keys);
    // An error while storing the flag is only logged, so it cannot take the place of the
    // reconnect's result.
    try {
      loop.set_reconnecting(false);
    } catch (...) {
      log::line("[ASR] Reconnect state could not be stored.",
                Value::map({{"message"_kw, log::describe(std::current_exception())}}));
    }
  }
  co_return result;
}

async::Task<Value> reconnect_hosted_impl(Value error) {
  if (is_reconnecting_current_run()) {
    if (const async::Future<Value>* running = async::as_future(runtime().get("hosted-reconnect-future"_kw))) {
      // Copied before the await, because run_loop removes the future from the runtime cell when it
      // ends.
      const async::Future<Value> joined = *running;
      co_return co_await joined;
    }
  }
  if (is_run_superseded()) co_return cancelled();
  co_return co_await run_loop(std::move(error));
}

async::Task<Value> await_cleanup_barrier_impl() {
  // Answers nil at once when the key holds no future.
  const async::Future<Value>* cleanup = async::as_future(runtime().get("cleanup-barrier"_kw));
  if (cleanup == nullptr) co_return Value();
  const async::Future<Value> pending = *cleanup;
  co_return co_await pending;
}

}  // namespace

async::Future<Value> reconnect_hosted(Value error) { return reconnect_hosted_impl(std::move(error)); }

async::Future<Value> reconnect_hosted_attempts(Value error, Value session_id) {
  return reconnect_hosted_attempts_impl(std::move(error), std::move(session_id));
}

async::Future<Value> reopen_hosted_stream() {
  return detail::hold_provider_reset([] { return async::Future<Value>(reopen_as_owner()); },
                                     "asr-hosted-reconnect-failed"_kw);
}

std::int64_t reconnect_interval_ms() {
  // A backend that sent 0 or less would otherwise have the stream reopened without a pause.
  const Value v = policy().get("reconnect-interval-ms"_kw);
  // 2500 is used as it is; nil, 0 and -1 give 5000, and so does 0.5, which truncates to 0.
  const std::optional<std::int64_t> ms = detail::integer_of(v);
  return ms && *ms > 0 ? *ms : kDefaultReconnectIntervalMs;
}

Value connection_failure_kind(const Value& error) {
  // An error without a recognised kind counts as a backend failure.
  const Value kind = ds::provider_connection_failure(error).get("kind"_kw);
  return kind.is_nil() ? "backend"_kw : kind;
}

Value connection_failure_reason(const Value& error) {
  // Only an error that provider_connection_failure does not classify gets a reason text, since a
  // classified one is described by its kind. A blank message gives nil.
  if (!error.is_map() || !ds::provider_connection_failure(error).is_nil()) return Value();
  const Value message = error.get("message"_kw);
  if (!message.is_string() || text::trim(message.as_string()).empty()) return Value();
  return Value(text::trim(message.as_string()));
}

Value set_connection_failure(const Value& error) {
  return dispatch(connection_failure_event(connection_failure_kind(error), connection_failure_reason(error)));
}

Value clear_connection_failure() { return dispatch(connection_failure_event(Value())); }

bool is_reconnect_superseded(const Value& session_id) { return session_id != run_session_id() || is_run_superseded(); }

Value cancel_superseded_reconnect(const Value& recovery_provider, const Value& session_id) {
  log::line("[ASR] Reconnect cancelled because the session changed.", Value::map({{"provider"_kw, recovery_provider}}));
  // Once another loop has put its session id in the cell, the published failure may be that
  // loop's, so it is left standing.
  if (session_id == runtime().get("hosted-reconnect-session-id"_kw)) clear_connection_failure();
  return cancelled();
}

Value retire_other_session_reconnect() {
  if (runtime().get("hosted-reconnect-future"_kw).is_nil() || is_reconnecting_current_run()) return Value();
  // The keys go first: the old loop then finds that it is no longer the owner and leaves the state
  // alone when it ends.
  swap_runtime(without_reconnect_keys);
  ReconnectLoop(Value()).set_reconnecting(false);
  return clear_connection_failure();
}

async::Future<Value> await_cleanup_barrier() { return await_cleanup_barrier_impl(); }

}  // namespace zorva::app::audio::asr_lifecycle_controller
