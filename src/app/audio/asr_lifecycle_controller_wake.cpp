/*
 * Holds the wake detector in the runtime and ties its events and hints to the speech run. Events
 * count only when they come from the registered detector, and a hint goes to the stream when a
 * handoff is waiting or soniox is active under the conditions checked here. To go on without a
 * detector, disable_wake_vad_for_run must come before restart_without_wake_vad: the first marks
 * the run context, and the second starts the run again with that context.
 */
#include <utility>

#include "app/api/auth/session.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/data/action_result.h"
#include "app/data/util/text_forms.h"
#include "app/state/connection.h"
#include "core/fn.h"

namespace zorva::app::audio::asr_lifecycle_controller {

namespace {

// Only an explicit false takes the detector away; nil or no run context leaves it available.
bool wake_vad_available(const Value& context) {
  return !(context.is_map() && context.get("wake-vad-available?"_kw) == Value(false));
}

async::Task<Value> restart_impl() {
  // Read before the stop and passed to the new start, which therefore keeps the same session,
  // language and detector mark.
  const Value context = run_context();
  if (context.is_nil() || !is_listening_now()) {
    co_return action_result::failure("asr-wake-vad-fallback-cancelled"_kw,
                                     "Wake-VAD fallback was cancelled because listening stopped.");
  }
  // The run is preserved, so this stop neither marks the user as having stopped nor turns
  // listening off.
  const Value options =
      Value::map({{"reason"_kw, "wake-vad-failed"_kw}, {"discard?"_kw, true}, {"preserve-run?"_kw, true}});
  const Value stopped = co_await stop_asr(options);
  // A clean-up that failed ends the restart, and the caller gets its result.
  if (!detail::is_true(stopped.get("success"_kw))) co_return stopped;
  // The context already says the detector is unavailable, so the new run goes without it.
  co_return co_await start_asr(context);
}

async::Task<Value> send_wake_hint_impl(Value hint) {
  const Value send = stream_operation("send-wake-hint!"_kw);
  const Value s = snapshot();
  const bool soniox = s.get("active-provider"_kw) == "soniox"_kw;
  const Value rt = runtime();
  const bool waiting_handoff = detail::is_true(rt.get("wake-handoff-available?"_kw));
  // A waiting handoff lets a hint through with whatever provider is active, while the other two
  // grounds need soniox. With custom active and no handoff waiting, the hint is answered as
  // ignored, which still counts as success.
  const bool gating = !rt.get("wake-vad"_kw).is_nil() && wake_vad_available(rt.get("run-context"_kw)) && soniox;
  const bool activity = soniox && detail::is_true(hint.get("activity-only?"_kw));
  if (send.is_nil() || !(waiting_handoff || gating || activity)) {
    co_return action_result::success(Value::map({{"ignored?"_kw, true}, {"reason"_kw, "no-waiting-handoff"_kw}}));
  }

  const Value id = wake_hint_id(hint);
  const Value answer = call_fn(send, {hint.assoc("wake-hint-id"_kw, id)});
  const Value result = co_await detail::awaited(answer);
  // Only a hint that the stream took up uses the handoff. After a failed or ignored one the
  // handoff stays available for the next hint.
  if (detail::is_true(result.get("success"_kw)) && !result.get("ignored?"_kw).truthy()) {
    const Value generation = result.get("provider-generation"_kw);
    // The hint may have moved the provider to a new generation, so the active provider is
    // registered again with it.
    if (!generation.is_nil()) activate_provider(snapshot().get("active-provider"_kw), generation);
    swap_runtime(
        [](const Value& r) { return r.assoc("wake-handoff"_kw, Value()).assoc("wake-handoff-available?"_kw, false); });
  }
  co_return result;
}

}  // namespace

Value register_wake_vad(const Value& vad) {
  swap_runtime([&](const Value& rt) { return rt.assoc("wake-vad"_kw, vad); });
  return action_result::success(Value::map({{"provider"_kw, "silero"_kw}}));
}

Value wake_vad() { return runtime().get("wake-vad"_kw); }

Value handle_wake_event(const Value& vad, const Value& event) {
  const Value registered = wake_vad();
  // Compares the object itself, so late events from a detector that has since been replaced are
  // dropped with nil.
  if (registered.is_nil() || !registered.identical(vad)) return Value();
  swap_runtime([&](const Value& rt) { return rt.assoc("last-wake-event"_kw, event); });
  // Without a connection the event is kept as the last one but not dispatched.
  if (state::connection::conn().is_nil()) return event;
  const Value at = event.get("occurred-at-ms"_kw);
  dispatch(Value::map({{"event-type"_kw, "wake-vad-state-changed"_kw},
                       {"wake-vad-speech-active?"_kw, detail::is_true(event.get("speech-active?"_kw))},
                       {"wake-vad-speech-probability"_kw, event.get("speech-probability"_kw)},
                       {"occurred-at-ms"_kw, at.is_nil() ? Value(zorva::api::auth::session::now_ms()) : at}}));
  return event;
}

// Takes the detector off and marks the run context in one atomic step. True goes to the caller
// that made the change; a second call with the same detector finds it gone and gets false.
bool disable_wake_vad_for_run(const Value& vad) {
  for (;;) {
    // The runtime is read afresh on each round. If another writer got in between, the exchange
    // fails and the change is rebuilt on the newer value, so that writer's update is not lost.
    const Value rt = runtime();
    const Value registered = rt.get("wake-vad"_kw);
    if (registered.is_nil() || !registered.identical(vad)) return false;
    Value next = rt.assoc("wake-vad"_kw, Value())
                     .assoc("last-wake-event"_kw, Value())
                     .assoc("wake-handoff"_kw, Value())
                     .assoc("wake-handoff-available?"_kw, false);
    const Value context = rt.get("run-context"_kw);
    if (context.is_map())
      next = std::move(next).assoc("run-context"_kw, context.assoc("wake-vad-available?"_kw, false));
    if (compare_and_set_runtime(rt, std::move(next))) return true;
  }
}

async::Future<Value> restart_without_wake_vad() { return restart_impl(); }

async::Future<Value> send_wake_hint(Value hint) { return send_wake_hint_impl(std::move(hint)); }

// Prefers the hint's own id, then the event's id. With neither, sequence number 7 gives wake-7, so
// sending the same hint again keeps its id.
Value wake_hint_id(const Value& hint) {
  if (const Value id = hint.get("wake-hint-id"_kw); !id.is_nil()) return id;
  if (const Value id = hint.get("event-id"_kw); !id.is_nil()) return id;
  return Value("wake-" + util::str(hint.get("logical-audio-sequence"_kw)));
}

// Does not look at the active provider, so it can answer before one is chosen. is_soniox_vad_gated
// adds that check.
bool is_vad_gates_soniox() { return !wake_vad().is_nil() && wake_vad_available(run_context()); }

bool is_soniox_vad_gated() { return snapshot().get("active-provider"_kw) == "soniox"_kw && is_vad_gates_soniox(); }

}  // namespace zorva::app::audio::asr_lifecycle_controller
