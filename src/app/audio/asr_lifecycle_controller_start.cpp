/*
 * Starts a speech recognition run and settles which provider carries it. start_asr waits for a
 * running reset and clean-up, stores the run context, opens the run with start_run, sets up the
 * local recogniser when it is wanted, resolves a provider and then starts a local session or
 * connects the hosted stream. A failed start can call start_asr again with a narrower request:
 * auto falls to backend, and custom falls to soniox. The steps share the runtime value, and the
 * run context is read from it again after the waits because a stop can change it meanwhile. A
 * failed start ends in fail, a successful one that was not cancelled in activate_provider.
 */
#include <string>
#include <utility>

#include "app/api/auth/session.h"
#include "app/api/channels/asr_stream.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/local_asr_manager.h"
#include "app/audio/local_asr_manager_stream.h"
#include "app/data/action_result.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/async_value.h"
#include "core/edn.h"
#include "core/fn.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace ds = zorva::data_structures::asr_lifecycle;
namespace asr_stream = zorva::api::channels::asr_stream;

namespace {

using action_result::is_success;

using detail::cancelled;
using detail::now;

// A request of auto or nil gives false, because resolve_provider may still pick the local
// recogniser for it and needs the manager to stay registered.
bool is_hosted_request(const Value& requested) {
  return requested == "backend"_kw || requested == "soniox"_kw || requested == "custom"_kw;
}

// The error's :code and :message, those that are present.
Value code_and_message(const Value& error) {
  Value out = Value::map();
  for (const Value& k : {"code"_kw, "message"_kw})
    if (error.is_map() && error.contains(k)) out = std::move(out).assoc(k, error.get(k));
  return out;
}

// Waits for a running provider reset before a start goes on. A context marked as the reset's owner
// skips the wait, since a start that the reset itself awaits would otherwise wait on itself for
// ever.
async::Task<Value> await_unless_owner(Value context) {
  if (context.get("provider-reset-owner?"_kw).truthy()) co_return Value();
  if (const async::Future<Value>* reset = async::as_future(runtime().get("provider-reset-barrier"_kw))) {
    // The copy lives in the coroutine frame, so the wait does not lean on a pointer into a runtime
    // value that others may replace meanwhile.
    const async::Future<Value> pending = *reset;
    try {
      co_return co_await pending;
    } catch (...) {
      // The reset's own failure is its caller's; the start goes on.
    }
  }
  co_return Value();
}

// Starts the session on the selection's manager; the local start result.
async::Task<Value> start_local(Value selection, Value context) {
  local_asr_manager::Manager* m = selection.get("local-manager"_kw).object_if<local_asr_manager::Manager>();
  // A selection whose manager is missing or of another type becomes an ordinary failure, which
  // lets an auto request go on to the backend.
  if (m == nullptr)
    co_return action_result::failure("local-asr-not-ready"_kw, "Local ASR is not ready on this device.");
  // The reference counted here is the one that adopt takes over below, so the manager lives as
  // long as the session start needs it.
  m->retain();
  const Value session = context.get("session-id"_kw);
  const Value participant = context.get("participant-id"_kw);
  // The segment id joins both ids, so session s1 with participant p2 gives s1-p2.
  const Value options = Value::map({{"session-id"_kw, session},
                                    {"runtime-config"_kw, Value::map({{"language"_kw, context.get("language"_kw)}})},
                                    {"participant-id"_kw, participant},
                                    {"segment-id"_kw, to_text(session) + "-" + to_text(participant)}});
  co_return co_await local_asr_manager::start_session(local_asr_manager::ManagerRef::adopt(m), options);
}

// The reply's provider generation: its own, else that of its response data.
Value provider_generation_of(const Value& result) {
  const Value own = result.get("provider-generation"_kw);
  return own.is_nil() ? asr_stream::response_data(result).get("provider-generation"_kw) : own;
}

// Skips nil alone, so a false value counts as present. When each value is nil the answer is nil.
Value first_present(std::initializer_list<Value> values) {
  for (const Value& v : values)
    if (!v.is_nil()) return v;
  return Value();
}

// Runs one start from the waits to the final activation, and calls start_asr again for each
// fallback. With the custom switch on and listening kept up, an auto request can pass through
// three providers: a failed local start calls again with backend, that start connects to custom,
// and its failure calls again with soniox. The last result then travels back out through both
// callers.
async::Task<Value> start_asr_impl(Value context) {
  const Value requested = context.get("requested-provider"_kw);
  co_await await_unless_owner(context);
  // The run context must be written after this wait. A user's stop ends its clean-up by ending the
  // run and setting the context to nil, which would wipe out a run begun too early.
  co_await await_cleanup_barrier();
  // Both keys change in one swap, so no reader sees the new context together with the old stop
  // flag.
  swap_runtime([&](const Value& rt) { return rt.assoc("run-context"_kw, context).assoc("user-stopped?"_kw, false); });
  retire_other_session_reconnect();
  start_run(requested);
  if (is_hosted_request(requested)) unregister_local_manager();

  const Value init = co_await initialize_local_if_needed(requested);
  // A failed set-up does not end an auto request. Taking the manager away makes sure that
  // resolve_provider does not choose it and goes to the backend instead.
  if (requested == "auto"_kw && !is_success(init)) unregister_local_manager();
  // An explicit request for local has no other provider to fall to, so the start ends here with
  // the set-up's own failure.
  if (!is_success(init) && requested == "local"_kw) {
    fail(Value::vector({init.get("error"_kw)}));
    co_return init;
  }

  // A stop may have run meanwhile: the payload comes from the stored run context.
  const Value payload = connect_payload(run_context());
  // connect_payload has already resolved the provider, so the decision is read from the payload
  // and not made a second time.
  const Value selection = payload.get("provider-selection"_kw);
  if (!is_success(selection)) {
    fail(Value::vector({selection.get("error"_kw)}));
    co_return selection;
  }

  const bool local_selected = selection.get("selected-provider"_kw) == "local"_kw;
  Value outcome;
  // Stays a success when a hosted provider is selected, so the two failure branches after the
  // start concern the local session alone.
  Value local = action_result::success();
  if (local_selected) {
    // No stream is connected for a local start. This made-up outcome stands for the stream's
    // reply, and the deferred flag says that the stream is still to come.
    outcome = Value::map({{"asr-provider"_kw, "local"_kw}, {"success"_kw, true}, {"stream-deferred?"_kw, true}});
    local = co_await start_local(selection, context);
  } else {
    outcome = co_await connect_stream(payload);
  }

  Value result;
  // An auto request whose local session fails moves on to the backend, provided listening is still
  // on. The error's code becomes the fallback reason, or provider-start-failed when it has none.
  if (!is_success(local) && requested == "auto"_kw && is_listening_now()) {
    const Value code_raw = get_in(local, {"error"_kw, "code"_kw});
    const Value code = code_raw.is_nil() ? "provider-start-failed"_kw : code_raw;
    log_asr_fallback("local"_kw, code, code_and_message(local.get("error"_kw)));
    co_await detail::stop_keeping_run("provider-start-failed"_kw);
    // The clean-up was awaited, and the user may have stopped listening during that time, so the
    // check is made again before another provider is started.
    if (is_listening_now()) {
      // A backend request cannot resolve to local, so this fallback happens at most once in a
      // chain of starts.
      result = co_await start_asr(
          context.assoc("requested-provider"_kw, "backend"_kw).assoc("asr-fallback-reason"_kw, code));
    } else {
      result = cancelled();
    }
  } else if (!is_success(local)) {
    result = local.assoc("provider-selection"_kw, selection).assoc("provider-attempted?"_kw, true);
  } else {
    // A running local session is marked as not attempted and a hosted connection as attempted. The
    // custom fallback below asks for this mark, so it follows real connection attempts.
    result = outcome.assoc("provider-selection"_kw, selection).assoc("provider-attempted?"_kw, !local_selected);
  }

  // A failed custom connection falls to soniox unless the context forbids it. The check reads the
  // selection in the result, so after a nested start it sees what that start chose. A soniox
  // selection does not match, which keeps the fallback from repeating.
  if (!is_success(result) && !context.get("recover-without-soniox-fallback?"_kw).truthy() &&
      get_in(result, {"provider-selection"_kw, "backend-provider"_kw}) == "custom"_kw &&
      result.get("provider-attempted?"_kw).truthy()) {
    const Value reason = fallback_reason_for_start_result(result);
    // The failed attempt is cleaned up before soniox starts, while the run context is kept for the
    // new start.
    const Value cleanup = co_await detail::stop_keeping_run("provider-start-failed"_kw);
    remember_fallback_reason(reason);
    log_asr_fallback("custom"_kw, reason, code_and_message(result.get("error"_kw)));
    if (is_listening_now()) {
      result = co_await start_asr(
          context.assoc("requested-provider"_kw, "soniox"_kw).assoc("asr-fallback-reason"_kw, reason));
      // The new provider works, so a failed clean-up of the old one does not fail the start. It is
      // attached to the result so that the caller can still see it.
      if (is_success(result) && !is_success(cleanup))
        result = std::move(result).assoc("previous-provider-cleanup"_kw, cleanup);
    } else {
      // With listening off, a clean-up that worked makes this a cancellation, while one that
      // failed is itself the result.
      result = is_success(cleanup) ? cancelled() : cleanup;
    }
  }

  if (!is_success(result)) {
    const Value errors = result.get("errors"_kw);
    // fail gets the whole list when the result has one. A result with a single error e is passed
    // on as a list holding just e.
    fail(errors.is_nil() ? Value::vector({result.get("error"_kw)}) : errors);
  } else if (!result.get("cancelled?"_kw).truthy()) {
    // Local comes from the selection. Otherwise the provider named in the reply wins over the one
    // that was asked for: a request sent for custom and answered by soniox activates soniox.
    const Value active = get_in(result, {"provider-selection"_kw, "selected-provider"_kw}) == "local"_kw
                             ? "local"_kw
                             : first_present({response_active_provider(result),
                                              get_in(result, {"provider-selection"_kw, "backend-provider"_kw}),
                                              selection.get("backend-provider"_kw)});
    // With custom running, no fallback away from it is in force, so the remembered reason is
    // dropped.
    if (active == "custom"_kw) clear_fallback_reason();
    activate_provider(active, provider_generation_of(result));
  }
  co_return result;
}

// Calls the set-up function found in the stored run context, so the context must be in the runtime
// before this runs. When nothing is needed or no function is given it reports success, which does
// not mean that a manager is ready; resolve_provider checks that for itself.
async::Task<Value> initialize_local_impl(Value requested) {
  // An explicit local request is enough by itself, while auto also needs the policy to allow a
  // local attempt.
  const bool needed =
      requested == "local"_kw || (requested == "auto"_kw && detail::is_true(policy().get("local-attempt-enabled?"_kw)));
  const Value context = run_context();
  const Value initialize = context.is_map() ? context.get("initialize-local!"_kw) : Value();
  if (!needed || !is_fn(initialize)) co_return action_result::success();
  const Value answer = call_fn(initialize, {});
  co_return co_await detail::awaited(answer);
}

// Hands the payload to the registered connect operation and waits for its answer, which may be a
// plain value or a future. A missing operation gives a failure result and not an exception.
async::Task<Value> connect_stream_impl(Value payload) {
  const Value connect = stream_operation("connect!"_kw);
  if (connect.is_nil())
    co_return action_result::failure("asr-stream-adapter-missing"_kw, "ASR stream adapter is unavailable.");
  const Value answer = call_fn(connect, {payload});
  co_return co_await detail::awaited(answer);
}

}  // namespace

Value default_hosted_provider() { return detail::custom_provider_switch() ? "custom"_kw : "soniox"_kw; }

async::Future<Value> start_asr(Value run_context) { return start_asr_impl(std::move(run_context)); }

Value start_run(const Value& requested_provider) {
  // The next run's number is one above the last, and a missing number counts as zero. After
  // generation 4, a run started at 1000 gets generation 5 and the id asr-run-5-1000.
  const std::int64_t generation = detail::integer_or_zero(snapshot().get("generation"_kw)) + 1;
  const std::int64_t started_at = now();
  // Partial-boundary and wake-handoff state belongs to one run. It is cleared before the start
  // event goes out, so the new run does not inherit a handoff or consumed tokens from the one
  // before.
  swap_runtime([](const Value& rt) {
    return rt.assoc("partial-boundary"_kw, Value())
        .assoc("consumed-partial-boundary-tokens"_kw, Value::set())
        .assoc("partial-boundary-session-sync-seen?"_kw, false)
        .assoc("wake-handoff"_kw, Value())
        .assoc("wake-handoff-available?"_kw, false);
  });
  return dispatch(Value::map({{"event-type"_kw, "run-start-requested"_kw},
                              {"generation"_kw, generation},
                              {"occurred-at-ms"_kw, started_at},
                              {"run-id"_kw, "asr-run-" + std::to_string(generation) + "-" + std::to_string(started_at)},
                              {"requested-provider"_kw, requested_provider}}));
}

async::Future<Value> initialize_local_if_needed(Value requested_provider) {
  return initialize_local_impl(std::move(requested_provider));
}

// An active manager counts as ready too. Without a registered manager the answer is false.
bool is_local_ready() {
  const local_asr_manager::Manager* m = local_manager().object_if<local_asr_manager::Manager>();
  if (m == nullptr) return false;
  const Value phase = local_asr_manager::snapshot(*m).get("phase"_kw);
  return phase == "ready"_kw || phase == "active"_kw;
}

// Turns a requested mode into a selection without starting anything. A failure is returned as a
// map with success false and an error, so callers must check it before they use the provider.
Value resolve_provider(const Value& requested_provider) {
  const Value q = requested_provider.is_nil() ? "auto"_kw : requested_provider;
  const Value base = Value::map({{"requested-provider"_kw, q}});
  // The selected provider says local or backend, while the backend provider names the service
  // behind it. A soniox request thus gives backend with soniox, and a local one gives local in
  // both places.
  const auto selected = [&](const Value& provider, const Value& backend, const Value& reason, bool fallback) {
    return base.assoc("success"_kw, true)
        .assoc("selected-provider"_kw, provider)
        .assoc("backend-provider"_kw, backend)
        .assoc("reason"_kw, reason)
        .assoc("fallback?"_kw, fallback);
  };
  const auto local = [&] {
    const Value manager = local_manager();
    return selected("local"_kw, "local"_kw, "local-ready"_kw, false)
        .assoc("local-manager"_kw, manager)
        .assoc("local-recognizer"_kw, manager);
  };
  if (!provider_modes().contains(q)) {
    return base.assoc("success"_kw, false)
        .assoc("error"_kw, Value::map({{"provider"_kw, q},
                                       {"code"_kw, "unknown-asr-provider"_kw},
                                       {"message"_kw, "Unknown ASR provider: " + to_text(q)}}));
  }
  if (q == "auto"_kw) {
    // Auto asks for eligibility as well as readiness, whereas an explicit local request below
    // needs readiness alone.
    if (is_local_ready() && is_local_eligible()) return local();
    return selected("backend"_kw, default_hosted_provider(), "local-provider-not-ready"_kw, true);
  }
  if (q == "local"_kw) {
    if (is_local_ready()) return local();
    return base.assoc("success"_kw, false)
        .assoc("selected-provider"_kw, "local"_kw)
        .assoc("error"_kw, Value::map({{"provider"_kw, "local"_kw},
                                       {"code"_kw, "local-asr-not-ready"_kw},
                                       {"message"_kw, "Local ASR is not ready on this device."}}));
  }
  if (q == "soniox"_kw) return selected("backend"_kw, "soniox"_kw, "explicit-hosted-provider"_kw, false);
  // A backend request ends here and follows the switch: custom when it is on, soniox when it is
  // off.
  return selected("backend"_kw, default_hosted_provider(), "explicit-backend"_kw, false);
}

// Resolves the provider and builds what the connect operation receives. The selection is put in
// even when it failed, and start_asr_impl looks at it before it connects.
Value connect_payload(const Value& run_context) {
  // A context that is not a map is read as empty, so its request is nil and resolves as auto.
  const Value c = run_context.is_map() ? run_context : Value::map();
  const Value selection = resolve_provider(c.get("requested-provider"_kw));
  // These callbacks do nothing; the start learns the outcome from the connect answer that it
  // awaits.
  const Value ignore = make_fn("ignore", [](std::span<const Value>) { return Value(); });
  Value payload = Value::map({{"session-id"_kw, c.get("session-id"_kw)},
                              {"participant-id"_kw, c.get("participant-id"_kw)},
                              {"language"_kw, c.get("language"_kw)},
                              {"asr-provider"_kw, selection.get("backend-provider"_kw)},
                              {"wake-vad-available?"_kw, c.get("wake-vad-available?"_kw).truthy()},
                              {"run-context"_kw, run_context},
                              {"provider-selection"_kw, selection},
                              {"on-done"_kw, ignore},
                              {"on-error"_kw, ignore}});
  const Value reason = c.get("asr-fallback-reason"_kw);
  if (!reason.is_nil())
    payload = std::move(payload).assoc("asr-fallback-reason"_kw, ds::normalize_fallback_reason(reason));
  const Value message = c.get("asr-fallback-message"_kw);
  // A message made only of white space is left out, as is one that is not a string.
  if (message.is_string() && message.as_string().find_first_not_of(" \t\n\r\f\v") != std::string_view::npos)
    payload = std::move(payload).assoc("asr-fallback-message"_kw, message);
  return payload;
}

async::Future<Value> connect_stream(Value payload) { return connect_stream_impl(std::move(payload)); }

Value response_active_provider(const Value& reply) {
  const Value data = asr_stream::response_data(reply);
  const Value named = data.get("asr-provider"_kw);
  return named.truthy() ? named : data.get("active-provider"_kw);
}

// Looks from the most direct place to the deepest and normalises the first value found. A result
// with neither reason key but with an outcome in its error details is judged by that outcome.
Value fallback_reason_for_start_result(const Value& result) {
  return ds::normalize_fallback_reason(first_present({result.get("asr-fallback-reason"_kw), result.get("reason"_kw),
                                                      get_in(result, {"error"_kw, "details"_kw, "reason"_kw}),
                                                      get_in(result, {"error"_kw, "details"_kw, "outcome"_kw})}));
}

Value clear_fallback_reason() {
  return swap_runtime([](const Value& rt) { return rt.dissoc("asr-fallback-reason"_kw); });
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
