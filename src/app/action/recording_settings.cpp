// The setting changes that restart listening, and the answer to a lost input endpoint.
#include <exception>
#include <span>
#include <utility>

#include "app/action/recording_internal.h"
#include "app/action/transactions_devices.h"
#include "app/action/transactions_ui.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/input_endpoint_loss.h"
#include "app/data/action_result.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "core/async_value.h"
#include "core/flag_guard.h"
#include "core/fn.h"
#include "core/log.h"

namespace zorva::app::action::recording {

namespace ctl = app::audio::asr_lifecycle_controller;
namespace tx = app::state::transactions;
namespace q = app::state::queries;

namespace {

// Compared with true, so a nil state counts as not listening.
bool is_listening_on() { return q::is_listening() == Value(true); }

// Stops and starts listening for the session, with the busy flag shown throughout; the start's
// result with :restarted? and the entry given. A raised error clears the flag and goes on.
async::Task<Value> restart_listening(Value session_id, Value key, Value value) {
  tx::set_listening_transitioning(true);
  Value started;
  try {
    co_await stop_listening_now();
    // The id comes from the caller, who read it before the first wait, so the restart goes to the
    // session in which the change was asked for.
    started = co_await start_listening_now(session_id);
  } catch (...) {
    tx::set_listening_transitioning(false);
    throw;
  }
  tx::set_listening_transitioning(false);
  // Only a truthy :success counts, so a start that answered with a failure comes back as
  // :restarted? false along with its own error.
  const bool restarted = started.get("success"_kw).truthy();
  co_return std::move(started).assoc("restarted?"_kw, restarted).assoc(key, std::move(value));
}

// The :ignored? mark is what change_microphone_now() looks for when it decides to try again.
Value transition_busy() {
  return action_result::failure("transition-in-progress"_kw, "Another listening transition is already in progress.",
                                Value::map({{"ignored?"_kw, true}}));
}

Value change_failed(std::exception_ptr e) {
  return action_result::failure("microphone-change-failed"_kw, Value(log::describe(e)));
}

Value accept_option(Value accept) { return Value::map({{"accept!"_kw, std::move(accept)}}); }

// The accepted route is persisted first, so the start that is queued behind the running transition
// already finds it as the chosen microphone.
async::Task<Value> accept_offered_route(Value route) {
  co_await tx::persist_microphone_device(route.get("key"_kw), route.get("label"_kw), true);
  co_return co_await run_listening_transition_after_current(
      [] { return async::Future<Value>(start_listening_current()); });
}

}  // namespace

// Repeats the change while another transition holds the flag. The count begins at the caller's
// number: entered with kTransitionMaxAttempts - 1, a busy first try waits once and raises the
// count to the limit, and the second try's result is returned even if it is busy too.
async::Task<Value> change_microphone_now(Value target_key, Value label, bool persist, int attempt) {
  for (;;) {
    Value result = co_await change_microphone_once(target_key, label, persist);
    if (!result.get("ignored?"_kw).truthy() || attempt >= kTransitionMaxAttempts) co_return result;
    co_await async::delay(kTransitionWaitDelay);
    ++attempt;
  }
}

async::Task<Value> change_microphone_once(Value target_key, Value label, bool persist) {
  // Both are read before anything is awaited, so a change of session or listening state while the
  // device is being persisted does not alter what this call restarts.
  const Value session_id = q::current_session_id();
  const bool listening = is_listening_on();
  // Taken before the device is persisted, so a busy try stores nothing and can be repeated without
  // side effects.
  FlagGuard transition(detail::cells().listening_transition_in_flight);
  if (!transition) {
    co_return transition_busy();
  }
  Value result;
  try {
    co_await tx::persist_microphone_device(target_key, label, persist);
    // (Not a conditional expression: GCC 12 evaluates a co_await in either branch of one.)
    if (listening) {
      result = co_await restart_listening(session_id, "target-key"_kw, target_key);
    } else {
      result = unchanged("target-key"_kw, target_key);
    }
  } catch (...) {
    result = change_failed(std::current_exception());
  }
  // Released before the result is handed back, so a caller that resumes on it can begin the next
  // transition at once.
  transition.release();
  co_return result;
}

// Persists the language before any restart, so the new start can pick it up. Errors from either
// step go to the caller and are not turned into a failure result as the microphone change does.
async::Task<Value> change_speech_language_now(Value code) {
  const Value session_id = q::current_session_id();
  const bool listening = is_listening_on();
  co_await tx::persist_speech_language(code);
  if (!listening) co_return unchanged("language"_kw, code);
  co_return co_await restart_listening(session_id, "language"_kw, code);
}

async::Task<Value> change_attempt_local_asr_now(bool enabled) {
  const Value mode = enabled ? "auto"_kw : "backend"_kw;
  const bool listening = is_listening_on();
  const Value session_id = q::current_session_id();
  co_await tx::persist_asr_provider(mode);
  // The preference and the local manager are brought in line with the mode before the restart, so
  // the new start runs under it. With enabled false the mode is :backend and the local manager is
  // unregistered even when nothing is listening.
  ctl::set_provider_preference(mode);
  if (enabled) {
    ctl::allow_manual_local_attempt();
  } else {
    ctl::unregister_local_manager();
  }
  if (!listening) co_return unchanged("requested-provider"_kw, mode);
  co_return co_await restart_listening(session_id, "requested-provider"_kw, mode);
}

async::Task<Value> respond_to_input_endpoint_loss_now(std::int64_t generation, bool choice) {
  // Building the function changes nothing; the route is persisted and listening started when it is
  // called. A call without arguments passes a nil route and does not read past the empty span.
  const Value accept = make_fn("accept!", [](std::span<const Value> a) {
    return async::future_value(accept_offered_route(a.empty() ? Value() : a[0]));
  });
  co_return co_await app::audio::input_endpoint_loss::respond(generation, Value(choice), accept_option(accept));
}

}  // namespace zorva::app::action::recording
