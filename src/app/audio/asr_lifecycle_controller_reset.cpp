/*
 * Moves a run from a provider that is being given up to the next one in a fixed order. A reset
 * stops the old provider, waits for idle, then starts the next with the same run context plus the
 * reason and message of the fallback. Whether the user is still listening is asked again around
 * the waits, since that can change while the coroutine is suspended. shutdown_provider_and_restart
 * runs this behind a shared barrier, so callers that arrive during a reset receive its result,
 * while perform_provider_reset does the work without claiming the barrier.
 */
#include <exception>
#include <utility>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/async_value.h"
#include "core/edn.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace ds = zorva::data_structures::asr_lifecycle;

// Order matters, as next_provider walks it from front to back. The custom provider takes part only
// while its switch is on.
Value provider_order() {
  if (detail::custom_provider_switch()) return Value::vector({"local"_kw, "custom"_kw, "soniox"_kw});
  return Value::vector({"local"_kw, "soniox"_kw});
}

Value recovery_provider(const Value& reason) {
  return ds::recovery_provider_for(reason, detail::custom_provider_switch());
}

// With the switch on, local leads to custom and custom to soniox; with it off, local leads to
// soniox. The last provider, or one not in the order, gives nil, which ends the chain.
Value next_provider(const Value& provider) {
  const Value order = provider_order();
  const auto items = order.items();
  for (std::size_t i = 0; i + 1 < items.size(); ++i)
    if (items[i] == provider) return items[i + 1];
  return Value();
}

// Lets callers pass a bare reason where a map of options is expected; the other helpers rely on
// getting a map.
Value described_fallback(const Value& v) { return v.is_map() ? v : Value::map({{"reason"_kw, v}}); }

// A reason that is not a keyword, such as a text or nil, is replaced by the general runtime
// failure.
Value fallback_reason_keyword(const Value& options) {
  const Value reason = described_fallback(options).get("reason"_kw);
  return reason.is_keyword() ? reason : "provider-runtime-failure"_kw;
}

// Accepts an error as a map or as a plain value: "timed out" becomes a map with that text as its
// message. Other keys of an error map are left out of the log, and nil is returned when nothing is
// left to report.
Value fallback_log_details(const Value& options) {
  const Value o = described_fallback(options);
  const Value raw = o.get("error"_kw);
  const Value error = raw.is_map() ? raw : raw.is_nil() ? Value::map() : Value::map({{"message"_kw, to_text(raw)}});
  Value details = Value::map();
  if (!error.get("code"_kw).is_nil()) details = std::move(details).assoc("code"_kw, error.get("code"_kw));
  if (!error.get("message"_kw).is_nil()) details = std::move(details).assoc("message"_kw, error.get("message"_kw));
  const Value diagnostics = o.get("diagnostics"_kw);
  const Value trigger = diagnostics.is_map() ? diagnostics.get("trigger"_kw) : Value();
  if (trigger.is_keyword()) details = std::move(details).assoc("trigger"_kw, trigger);
  return details.empty() ? Value() : details;
}

Value code_label(const Value& code) {
  if (code.is_nil()) return Value();
  if (code.is_keyword()) return Value(std::string(code.name()));
  return Value(to_text(code));
}

// Joins code and message when both exist: code socket-closed with message "Lost" gives
// "socket-closed: Lost". With one of them it returns that one, with neither nil.
Value fallback_message(const Value& options) {
  const Value details = fallback_log_details(options);
  const Value label = details.is_map() ? code_label(details.get("code"_kw)) : Value();
  const Value raw = details.is_map() ? details.get("message"_kw) : Value();
  const Value message = raw.is_nil() ? Value() : Value(to_text(raw));
  if (!label.is_nil() && !message.is_nil())
    return Value(std::string(label.as_string()) + ": " + std::string(message.as_string()));
  if (!message.is_nil()) return message;
  return label;
}

// The target is fixed to soniox, so call it only for a move to that provider.
Value log_asr_fallback(const Value& from_provider, const Value& reason, const Value& details) {
  log::line(
      "[asr-fallback]",
      Value::map({{"from"_kw, from_provider}, {"to"_kw, "soniox"_kw}, {"reason"_kw, reason}, {"details"_kw, details}}));
  return Value();
}

Value remember_fallback_reason(const Value& reason) {
  const Value normalized = ds::normalize_fallback_reason(reason);
  return swap_runtime([&](const Value& rt) { return rt.assoc("asr-fallback-reason"_kw, normalized); });
}

namespace {

using action_result::is_success;

Value chain_exhausted_error(const Value& given_up, const Value& reason) {
  return Value::map({{"code"_kw, "asr-provider-chain-exhausted"_kw},
                     {"message"_kw, "Speech recognition is unavailable."},
                     {"provider"_kw, given_up},
                     {"reason"_kw, reason}});
}

// "terminal?" tells the caller that this reset has no further provider to try.
Value no_provider_left(const Value& given_up, const Value& reason) {
  return Value::map(
      {{"error"_kw, chain_exhausted_error(given_up, reason)}, {"terminal?"_kw, true}, {"success"_kw, false}});
}

// Counts as a success because ending a restart the user no longer wants is not a failure.
Value restart_cancelled() {
  return Value::map({{"provider-restart-cancelled?"_kw, true}, {"cancelled?"_kw, true}, {"success"_kw, true}});
}

// Fails the run with a failed restart's own errors; nothing when it names none.
void fail_with(const Value& result) {
  // The list of errors is preferred; a single error is wrapped, since fail is given a list.
  const Value errors = result.get("errors"_kw);
  if (!errors.is_nil()) {
    fail(errors);
  } else if (!result.get("error"_kw).is_nil()) {
    fail(Value::vector({result.get("error"_kw)}));
  }
}

Value restarted(const Value& result, const Value& given_up, const Value& reason) {
  return result.assoc("provider-restarted-from"_kw, given_up).assoc("provider-restart-reason"_kw, reason);
}

async::Task<Value> perform_provider_reset_impl(Value raw_options) {
  const Value options = described_fallback(raw_options);
  const Value reason = fallback_reason_keyword(options);
  // The provider and the run context are read before the stop, so the choice of the next provider
  // does not depend on what stopping does to the snapshot or the runtime.
  const Value given_up = snapshot().get("active-provider"_kw);
  const Value next = next_provider(given_up);
  const Value run_options = run_context();
  // Without a run context there is no run to fail, so only the result reports the end of the
  // chain. With a context but no listening, the run is failed too. Neither case stops a provider.
  if (run_options.is_nil() || !is_listening_now()) {
    if (!run_options.is_nil()) fail(Value::vector({chain_exhausted_error(given_up, reason)}));
    co_return no_provider_left(given_up, reason);
  }

  // The old provider is stopped and idle awaited before any start, even if no next provider
  // exists; the missing successor is handled further down.
  const Value stop = co_await detail::stop_keeping_run("performance-reset"_kw);
  const Value idle = co_await await_idle();
  if (next == "soniox"_kw) log_asr_fallback(given_up, reason, fallback_log_details(options));
  const Value normalized = ds::normalize_fallback_reason(reason);
  const Value message = fallback_message(options);

  // The move from custom to soniox goes ahead even if the stop or the wait failed. Every other
  // move needs both to succeed.
  if (is_listening_now() && given_up == "custom"_kw && next == "soniox"_kw) {
    const Value start_options = run_options.assoc("requested-provider"_kw, "soniox"_kw)
                                    .assoc("asr-fallback-reason"_kw, normalized)
                                    .assoc("asr-fallback-message"_kw, message)
                                    .assoc("provider-reset-owner?"_kw, true);
    remember_fallback_reason(reason);
    const Value result = co_await start_asr(start_options);
    if (!is_success(result)) {
      fail_with(result);
      co_return result;
    }
    // The new provider runs even when the old one did not come down cleanly; say so.
    const Value stop_error = stop.get("error"_kw);
    // The stop's error comes first; the idle wait's error is used only when the stop has none.
    const Value cleanup_error = stop_error.truthy() ? stop_error : idle.get("error"_kw);
    if (!cleanup_error.truthy()) co_return restarted(result, given_up, reason);
    co_return restarted(result, given_up, reason)
        .assoc("previous-provider-cleanup"_kw, Value::map({{"error"_kw, cleanup_error}, {"success"_kw, false}}));
  }

  if (!is_success(stop) || !is_success(idle)) {
    fail(Value::vector({stop.get("error"_kw), idle.get("error"_kw)}));
    const Value result = stop.truthy() ? stop : idle;
    // At the end of the chain the result is forced to unsuccessful and terminal, whatever it held
    // before.
    if (!next.is_nil()) co_return result;
    co_return result.assoc("success"_kw, false).assoc("terminal?"_kw, true);
  }
  // Listening may have ended while the old provider came down; the next one is then not started.
  if (!is_listening_now()) co_return restart_cancelled();
  if (next.is_nil()) {
    fail(Value::vector({chain_exhausted_error(given_up, reason)}));
    co_return no_provider_left(given_up, reason);
  }

  const bool to_soniox = next == "soniox"_kw;
  // The custom provider is requested under the name "backend". Fallback reason and message are set
  // for soniox and cleared to nil otherwise, so a move from local to custom carries no text left
  // in the run context by an earlier fallback.
  const Value start_options = run_options.assoc("requested-provider"_kw, next == "custom"_kw ? "backend"_kw : next)
                                  .assoc("asr-fallback-reason"_kw, to_soniox ? normalized : Value())
                                  .assoc("asr-fallback-message"_kw, to_soniox ? message : Value())
                                  .assoc("provider-reset-owner?"_kw, true);
  const Value result = co_await start_asr(start_options);
  if (!is_success(result)) {
    fail_with(result);
    co_return result;
  }
  if (is_listening_now()) co_return restarted(result, given_up, reason);
  // The user stopped while the new provider started: take it down again, keeping the run for the
  // user's own stop, which runs once this reset lets go of the barrier.
  const Value again = co_await detail::stop_keeping_run("listening-stopped"_kw);
  // A failed second stop is returned as it is, so the caller sees the error instead of a plain
  // cancellation.
  co_return is_success(again) ? restart_cancelled() : again;
}

}  // namespace

namespace detail {

// The first caller owns the barrier and runs work; later callers wait for its future and their own
// work is not run. The work must not wait on this same barrier, because its future completes only
// after the work has returned.
async::Task<Value> hold_provider_reset(std::function<async::Future<Value>()> work, Value failure_code) {
  const Value claim = claim_provider_reset();
  const Value future = claim.get("future"_kw);
  const async::Future<Value> shared = *async::as_future(future);
  if (!is_true(claim.get("owner?"_kw))) co_return co_await shared;
  Value result;
  try {
    result = co_await work();
  } catch (...) {
    // An exception becomes a failure result, so the waiting callers are still answered and the
    // barrier is still released.
    result = action_result::failure(failure_code, Value(log::describe(std::current_exception())));
  }
  // Waiters are answered before the barrier is cleared, so a caller that finds the barrier still
  // held gets a future that will have a result.
  call_fn(claim.get("completer"_kw), {result});
  clear_provider_reset(future);
  co_return result;
}

}  // namespace detail

async::Future<Value> shutdown_provider_and_restart(Value options) {
  // Options are captured by copy, as the work may outlive this call.
  return detail::hold_provider_reset([options] { return perform_provider_reset(options); },
                                     "asr-provider-reset-failed"_kw);
}

async::Future<Value> perform_provider_reset(Value options) { return perform_provider_reset_impl(std::move(options)); }

Value claim_provider_reset() { return detail::claim_barrier("provider-reset-barrier"_kw); }

Value clear_provider_reset(const Value& future) {
  detail::release_barrier("provider-reset-barrier"_kw, future);
  return Value();
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
