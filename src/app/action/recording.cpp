/*
 * Routes listening requests to whichever ListeningActions object the seam holds, and decides the
 * small yes-or-no questions around microphone and session state. The free functions look the
 * object up through installed() on every call, so install() changes what later calls reach without
 * the callers knowing. Before that, Idle answers with the base class's defaults, which refuse to
 * start or store a setting. Listening instead forwards to the module's own operations. The rules
 * at the end touch no shared state and depend only on their arguments.
 */
#include "app/action/recording.h"

#include <utility>

#include "app/action/recording_internal.h"
#include "app/action/transactions_devices.h"
#include "app/data/action_result.h"

namespace zorva::app::action::recording {

namespace {

namespace tx = app::state::transactions;

// Overrides just the two pure virtual stops; the other operations keep the base class's defaults.
// A stop succeeds because nothing can be running, which lets sign-out and closing go through
// before install().
class Idle final : public ListeningActions {
 public:
  async::Future<Value> stop_listening_for_control() override {
    return async::Future<Value>::ready(action_result::success());
  }
  async::Future<Value> stop_listening() override { return async::Future<Value>::ready(action_result::success()); }
};

// The real actions: every operation is the module's own, so that whoever holds this object
// reaches the same cells.
class Listening final : public ListeningActions {
 public:
  async::Future<Value> start_listening(Value session_id) override {
    // A nil id means the caller names no session, and the start for the current one is used
    // instead.
    if (session_id.is_nil()) return start_listening_current();
    return start_listening_now(std::move(session_id));
  }
  async::Future<Value> stop_listening_for_control() override { return stop_listening_for_control_now(); }
  async::Future<Value> stop_listening() override { return stop_listening_now(); }
  async::Future<Value> toggle_listening() override { return toggle_listening_now(); }
  async::Future<Value> respond_to_input_endpoint_loss(std::int64_t generation, bool accept) override {
    return respond_to_input_endpoint_loss_now(generation, accept);
  }
  async::Future<Value> change_microphone(Value target_key, Value label, bool persist) override {
    return change_microphone_now(std::move(target_key), std::move(label), persist);
  }
  async::Future<Value> change_speech_language(Value code) override {
    return change_speech_language_now(std::move(code));
  }
  async::Future<Value> change_attempt_local_asr(bool enabled) override { return change_attempt_local_asr_now(enabled); }
  async::Future<void> recheck_microphone_permission() override { return recheck_microphone_permission_now(); }
};

async::Future<Value> unavailable() {
  // An ordinary failure reply that is ready at once, so callers handle it like any other failed
  // start.
  return async::Future<Value>::ready(action_result::failure("listening-unavailable"_kw, "Listening is not available."));
}

async::Task<Value> store_microphone(Value key, Value label, bool persist) {
  // The setting is stored before the reply is made, so a caller that has the reply can count on
  // the store step being over.
  co_await tx::persist_microphone_device(key, label, persist);
  co_return unchanged("target-key"_kw, key);
}

async::Task<Value> store_language(Value code) {
  co_await tx::persist_speech_language(code);
  co_return unchanged("language"_kw, code);
}

async::Task<Value> store_provider(bool enabled) {
  // The flag becomes the mode keyword that is both stored and reported: false gives :backend in
  // the store and as :requested-provider in the reply.
  const Value mode = enabled ? "auto"_kw : "backend"_kw;
  co_await tx::persist_asr_provider(mode);
  co_return unchanged("requested-provider"_kw, mode);
}

}  // namespace

// The reply for a setting that was stored without restarting listening. For key :language and
// value "de" it carries {:restarted? false :language "de"}.
Value unchanged(const Value& key, const Value& value) {
  return action_result::success(Value::map({{"restarted?"_kw, false}, {key, value}}));
}

// Built with an Idle object on first use, so a call made before start-up still finds something to
// answer it.
Slot<std::shared_ptr<ListeningActions>>& listening_actions_slot() {
  static Slot<std::shared_ptr<ListeningActions>> slot(std::make_shared<Idle>());
  return slot;
}

// The reference is good only while the slot keeps that object; use it for one call and do not
// store it across a wait or an install.
ListeningActions& installed() { return *listening_actions_slot().get(); }

// Made once and shared, so repeated calls, and a repeated install(), hand out the same object.
std::shared_ptr<ListeningActions> listening_actions() {
  static const std::shared_ptr<ListeningActions> actions = std::make_shared<Listening>();
  return actions;
}

void install() { listening_actions_slot().install(listening_actions()); }

async::Future<Value> ListeningActions::start_listening(Value /*session_id*/) { return unavailable(); }
async::Future<Value> ListeningActions::toggle_listening() { return unavailable(); }
async::Future<Value> ListeningActions::respond_to_input_endpoint_loss(std::int64_t /*generation*/, bool /*accept*/) {
  return unavailable();
}
// The defaults for the three settings only store, as there is no running capture to restart; they
// share the store tasks above.
async::Future<Value> ListeningActions::change_microphone(Value target_key, Value label, bool persist) {
  return store_microphone(std::move(target_key), std::move(label), persist);
}
async::Future<Value> ListeningActions::change_speech_language(Value code) { return store_language(std::move(code)); }
async::Future<Value> ListeningActions::change_attempt_local_asr(bool enabled) { return store_provider(enabled); }
async::Future<void> ListeningActions::recheck_microphone_permission() { return async::Future<void>::ready(); }

async::Future<Value> start_listening(Value session_id) { return installed().start_listening(std::move(session_id)); }
async::Future<Value> toggle_listening() { return installed().toggle_listening(); }
async::Future<Value> respond_to_input_endpoint_loss(std::int64_t generation, bool accept) {
  return installed().respond_to_input_endpoint_loss(generation, accept);
}
async::Future<Value> stop_listening_for_control() { return installed().stop_listening_for_control(); }
async::Future<Value> stop_listening() { return installed().stop_listening(); }
async::Future<Value> change_microphone(Value target_key, Value label, bool persist) {
  return installed().change_microphone(std::move(target_key), std::move(label), persist);
}
async::Future<Value> change_speech_language(Value code) { return installed().change_speech_language(std::move(code)); }
async::Future<Value> change_attempt_local_asr(bool enabled) { return installed().change_attempt_local_asr(enabled); }
async::Future<void> recheck_microphone_permission() { return installed().recheck_microphone_permission(); }

async::Task<Value> stop_listening_for_sign_out() {
  // The stop for control goes first so that the listening transition is settled before the run
  // itself is stopped. Its reply is dropped, and the second stop is requested even when that reply
  // reports a failure.
  async::Future<Value> control = stop_listening_for_control();
  co_await control;
  async::Future<Value> stop = stop_listening();
  Value result = co_await stop;
  co_return result;
}

// --- pure rules ----------------------------------------------------------------------------------

namespace {

bool is_non_empty_text(const Value& v) { return v.is_string() && !v.as_string().empty(); }

}  // namespace

// The text must equal the constant exactly, so rewording the stored error elsewhere would hide the
// gate. A nil readiness counts as not active: the message with nil gives true, the message with
// :active gives false.
bool is_microphone_permission_required(const Value& error_text, const Value& readiness) {
  return error_text.is_string() && error_text.as_string() == kMicrophonePermissionMessage && readiness != "active"_kw;
}

// With listening true, "s1" after "s2" needs a hand-off, while "s1" after "s1", or after nil or an
// empty text, does not. The comparison with true is strict, so a merely truthy listening value
// does not count.
bool is_session_handoff_required(const Value& session_id, const Value& last_session_id, const Value& listening) {
  return listening == Value(true) && is_non_empty_text(session_id) && is_non_empty_text(last_session_id) &&
         session_id != last_session_id;
}

// A nil run phase is neither :preparing nor :active, so a microphone that captures with no run and
// no hand-off is stale. During a hand-off the capture is let be, because the gap between two runs
// is expected then.
bool is_stale_capture(const Value& microphone_active, const Value& handoff, const Value& run_phase) {
  return microphone_active == Value(true) && !handoff.truthy() && run_phase != "preparing"_kw &&
         run_phase != "active"_kw;
}

// Works by exclusion: nil or a readiness added later counts as listening unless it is listed here.
bool is_listening_readiness(const Value& readiness) {
  return readiness != "off"_kw && readiness != "endpointLost"_kw && readiness != "failed"_kw;
}

Value listen_failure_message(const Value& result) {
  // The fallback applies when the message is nil or false, so the user gets a text even from a
  // reply without an error.
  const Value message = result.get("error"_kw).get("message"_kw);
  return message.truthy() ? message : Value("Failed to start listening.");
}

// Takes an action's reply, where the code is a keyword nested under :error. The capture error
// below holds its code as text at the top level, so the two tests cannot stand in for each other.
bool is_microphone_permission_denied_result(const Value& result) {
  return result.get("error"_kw).get("code"_kw) == "microphone-permission-denied"_kw;
}

bool is_microphone_permission_denied(const Value& error) {
  // The map check comes first because a capture error may have another shape; anything but a map
  // is simply not a refusal.
  return error.is_map() && error.get("code"_kw) == Value("microphone-permission-denied");
}

Value current_asr_platform() { return "linux"_kw; }

}  // namespace zorva::app::action::recording
