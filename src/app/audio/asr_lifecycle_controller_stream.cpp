/*
 * Turns speech stream events into lifecycle events and decides what follows when the transport
 * closes or fails. handle_stream_event lets through events of the current transport generation and
 * hands them on by type. A lost transport leads to a reconnect, to a shutdown and restart of the
 * provider, or to a terminal failure, depending on the active provider, the event's flags and
 * whether listening is still on. fail brings errors into one form, dispatches them, and can itself
 * begin a reconnect. Recovery work is started without being awaited, so the handlers return before
 * it ends.
 */
#include <string>
#include <utility>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

// Reasons a transport is closed on purpose; such a close is never a failure.
bool is_expected_close(const Value& reason) {
  // A close without a reason is not in the set and therefore counts as unexpected.
  static const Value reasons = Value::set({"vad-cancelled"_kw, "provider-switch"_kw, "browser-offline"_kw,
                                           "listening-stopped"_kw, "vad-idle"_kw, "performance-reset"_kw});
  return reasons.contains(reason);
}

// The event's own error wins whenever it is not nil; the code and message serve just as a
// stand-by.
Value error_or(const Value& event, const char* code, const char* message) {
  const Value e = event.get("error"_kw);
  if (!e.is_nil()) return e;
  return Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}});
}

Value provider_switch_options(const Value& error) {
  return Value::map({{"error"_kw, error}, {"reason"_kw, "provider-runtime-failure"_kw}});
}

// Recovery work runs on by itself: its result and its own failures are handled where it runs.
void start(async::Future<Value> work) { (void)work; }

// A key that the event lacks is still put in, with nil as its value.
Value carried(const Value& event, std::initializer_list<Value> keys) {
  Value m = Value::map();
  for (const Value& k : keys) m = std::move(m).assoc(k, event.get(k));
  return m;
}

void on_ready(const Value& event) {
  dispatch(current_event("transport-ready"_kw,
                         carried(event, {"provider-diagnostics"_kw, "asr-provider"_kw, "transport-generation"_kw})));
  const Value provider = event.get("asr-provider"_kw);
  // The phase is read after the dispatch, which may have moved it. A ready event that finds the
  // run neither preparing nor active is recorded but does not activate a provider.
  const Value phase = snapshot().get("phase"_kw);
  if (!provider.is_nil() && provider != "local"_kw && (phase == "preparing"_kw || phase == "active"_kw))
    activate_provider(provider, event.get("provider-generation"_kw));
}

// Records the close, then recovers if an active run lost its stream unexpectedly. While listening,
// custom reconnects when the close is recoverable and restarts when it is not, and soniox
// reconnects when it is recoverable. Other cases end as a terminal failure.
void on_closed(const Value& event) {
  // Taken before the dispatch, because the close event can itself change the phase that the test
  // below needs.
  const Value before = snapshot();
  dispatch(current_event("transport-closed"_kw, carried(event, {"transport-generation"_kw})));
  if (before.get("phase"_kw) != "active"_kw || is_run_superseded() || is_expected_close(event.get("reason"_kw))) return;
  const Value error = error_or(event, "asr-stream-closed", "ASR stream closed unexpectedly.");
  const Value provider = snapshot().get("active-provider"_kw);
  const bool recoverable = detail::is_true(event.get("recoverable?"_kw));
  if (is_listening_now() && recoverable && provider == "custom"_kw) {
    start(reconnect_hosted(error));
  } else if (is_listening_now() && provider == "custom"_kw) {
    start(shutdown_provider_and_restart(provider_switch_options(error)));
  } else if (is_listening_now() && recoverable && provider == "soniox"_kw) {
    start(reconnect_hosted(error));
  } else {
    dispatch(current_event("provider-failed"_kw, Value::map({{"error"_kw, error}, {"terminal?"_kw, true}})));
  }
}

// Chooses between restart, reconnect and failure before it dispatches, since the dispatched event
// can change the state those choices read.
void on_failed(const Value& event) {
  const Value error = error_or(event, "asr-stream-failed", "ASR stream failed.");
  const Value provider = snapshot().get("active-provider"_kw);
  const bool superseded = is_run_superseded();
  const bool terminal = detail::is_true(event.get("terminal?"_kw));
  const bool recoverable = detail::is_true(event.get("recoverable?"_kw));
  // Local restarts whatever the recoverable flag says, custom only when the failure is not
  // recoverable.
  const bool restart =
      is_listening_now() && !terminal && (provider == "local"_kw || (provider == "custom"_kw && !recoverable));
  // With no provider active yet, a reconnect is tried even without the recoverable flag. A soniox
  // failure that is not recoverable fits neither choice and goes to fail, as does a terminal one.
  const bool reconnect = is_listening_now() && !terminal &&
                         (provider.is_nil() || (recoverable && (provider == "soniox"_kw || provider == "custom"_kw)));
  // A superseded run keeps the failure in its transport state without the error.
  const Value extra = carried(event, {"terminal?"_kw, "recoverable?"_kw, "transport-generation"_kw})
                          .assoc("error"_kw, superseded ? Value() : error);
  dispatch(current_event("transport-failed"_kw, extra));
  // A newer run has taken over, so this failure must not start recovery or fail that run.
  if (superseded) return;
  if (restart) {
    start(shutdown_provider_and_restart(provider_switch_options(error)));
  } else if (!reconnect) {
    fail(Value::vector({error}));
  } else {
    start(reconnect_hosted(error));
  }
}

}  // namespace

Value handle_stream_event(const Value& event) {
  // A late event from a replaced transport is handed back without any dispatch, so it cannot
  // disturb the current one.
  if (!is_current_transport_generation(event.get("transport-generation"_kw))) return event;
  const Value type = event.get("event-type"_kw);
  if (type == "provider-assigned"_kw) {
    dispatch(current_event("provider-assigned"_kw,
                           carried(event, {"provider-diagnostics"_kw, "asr-provider"_kw, "transport-generation"_kw})));
  } else if (type == "authenticated"_kw) {
    dispatch(current_event("transport-authenticated"_kw, carried(event, {"transport-generation"_kw})));
  } else if (type == "ready"_kw) {
    on_ready(event);
  } else if (type == "closed"_kw) {
    on_closed(event);
  } else if (type == "failed"_kw) {
    on_failed(event);
  } else {
    // An unknown type of the current generation is raised as an error and not passed over in
    // silence.
    throw ArgumentError("No matching clause: " + quote_edn(type));
  }
  return event;
}

// The same condition can show up as the code, as the error key or as a reason inside the details,
// so each place is checked.
bool is_hosted_capacity_error(const Value& error) {
  if (!error.is_map()) return false;
  const Value details = error.get("details"_kw);
  return error.get("code"_kw) == "capacity-exhausted"_kw || error.get("error-key"_kw) == "capacity-exhausted"_kw ||
         (details.is_map() && details.get("reason"_kw) == "per-user-hosted-cap"_kw);
}

// Gives a capacity error one code and message whichever form it came in, and keeps its other keys.
// Other values come back unchanged.
Value normalize_error(const Value& error) {
  if (!is_hosted_capacity_error(error)) return error;
  return error.assoc("code"_kw, "capacity-exhausted"_kw).assoc("message"_kw, kCapacityMessage);
}

Value run_session_id() {
  const Value context = run_context();
  return context.is_map() ? context.get("session-id"_kw) : Value();
}

// A reconnect that belongs to another session does not count, so it cannot keep the current run
// from retrying.
bool is_reconnecting_current_run() {
  const Value rt = runtime();
  return !rt.get("hosted-reconnect-future"_kw).is_nil() && rt.get("hosted-reconnect-session-id"_kw) == run_session_id();
}

// Takes one error or a collection of them and reports them as a terminal provider failure. The
// returned map has success false and the normalised errors. A speech connection error also starts
// a reconnect while listening is on.
Value fail(const Value& errors) {
  Value normalized = Value::vector();
  // A lone value, not in a collection, counts as a collection of one.
  const bool many = errors.is_vector() || errors.is_list() || errors.is_set();
  // A map is not treated as a collection here, so a single error map is wrapped whole.
  const Value elements = many ? errors : Value::vector({errors});
  {
    for (const Value& e : elements.items()) {
      if (e.is_nil()) continue;
      // Turns each error into a map: the string boom becomes a map with boom as its message, and
      // the number 42 one with the message 42.
      const Value m = e.is_map() ? e : Value::map({{"message"_kw, e.is_string() ? e : Value(to_edn(e))}});
      normalized = std::move(normalized).conj(normalize_error(m));
    }
  }
  // When nothing but nil was passed in, this is nil, and the failure is still dispatched.
  const Value first = normalized.nth(0, Value());
  dispatch(current_event("provider-failed"_kw,
                         Value::map({{"error"_kw, first}, {"errors"_kw, normalized}, {"terminal?"_kw, true}})));
  if (is_speech_connection_error(first)) {
    const bool listening = is_listening_now();
    const bool retrying = is_reconnecting_current_run();
    log::line("[ASR] Speech connection failed.", Value::map({{"will-retry"_kw, listening && !retrying},
                                                             {"listening?"_kw, listening},
                                                             {"message"_kw, first.get("message"_kw)},
                                                             {"retry-already-running?"_kw, retrying}}));
    // A retry already running for this run is left to finish, so that two reconnects do not
    // compete.
    if (listening && !retrying) start(reconnect_hosted(first));
  }
  return Value::map({{"success"_kw, false}, {"errors"_kw, normalized}});
}

}  // namespace zorva::app::audio::asr_lifecycle_controller
