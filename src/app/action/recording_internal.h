// The real listening actions' state, their neighbours and their inner operations, shared by the
// sources of the listening actions and their tests. Loop thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/action/recording.h"
#include "audio/contracts/audio_input_runtime.h"
#include "core/async_future.h"
#include "core/async_stream.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::action::recording {

// What the listening actions call beyond the store and the run controller. The default holds the
// application's own: the speech stream, the microphone, the session stream, the backend's
// policy, the wake-up detector, the background owner, the identity client and the local
// recognizer. Tests install scripted ones.
struct Neighbours {
  // The speech stream's adapter as the run controller keeps it (a map of functions).
  std::function<Value()> stream_adapter;
  std::function<std::shared_ptr<zorva::audio::AudioInputRuntime>()> input_runtime;
  std::function<bool()> is_microphone_active;
  // The microphone's start with its options map, and its stop.
  std::function<async::Future<Value>(Value options)> start_microphone;
  std::function<async::Future<Value>()> stop_microphone;
  std::function<async::Future<bool>()> is_microphone_permission_granted;
  // The backend's recognition policy reply.
  std::function<async::Future<Value>()> fetch_asr_policy;
  std::function<async::Future<Value>()> connect_session_stream;
  std::function<async::Future<bool>()> wait_for_authentication;
  // The wake-up detector: start with an event callback, stop, the held detector (or nil).
  std::function<async::Future<Value>(Value on_event)> initialize_wake_vad;
  std::function<async::Future<Value>()> stop_wake_vad;
  std::function<Value()> wake_vad;
  // The background owner's listening switch and the inactivity notifier's start notice.
  std::function<async::Future<bool>(bool active)> set_listening_active;
  std::function<void()> note_listening_started;
  std::function<async::Future<bool>()> ensure_identity_initialized;
  std::function<async::Future<Value>()> initialize_local_recognizer;
  // The run controller's hosted reconnect, started without waiting.
  std::function<async::Future<Value>(Value error)> reconnect_hosted;
};
Neighbours application_neighbours();
Slot<Neighbours>& neighbours_slot();

namespace detail {

// The module's cells.
struct Cells {
  Value last_session_id;
  struct Observer {
    std::shared_ptr<zorva::audio::AudioInputRuntime> runtime;
    async::Subscription subscription;
  };
  std::unique_ptr<Observer> listening_observer;
  bool listening_start_in_flight = false;
  bool listening_transition_in_flight = false;
  bool resume_after_microphone_permission = false;
};
Cells& cells();
// Fresh cells (the observer's subscription cancelled).
void reset_for_testing();

}  // namespace detail

// --- listening actions ----------------------------------------------------------------------------

using Operation = std::function<async::Future<Value>()>;

async::Task<Value> run_listening_transition(Operation f);
async::Task<Value> run_listening_transition_after_current(Operation f, int attempt = 1);
async::Task<Value> toggle_listening_now();
// Starts for the current session, else the last one.
async::Task<Value> start_listening_current();
async::Task<Value> start_listening_now(Value session_id);
async::Task<Value> start_listening_body(Value session_id);
async::Task<Value> stop_listening_now();
async::Task<Value> stop_listening_for_control_now(int attempt = 1);
void observe_listening();
void register_stream_adapter();
async::Task<Value> refresh_asr_policy();
Value listening_run_context(const Value& session_id, const Value& participant_id, const Value& requested_provider,
                            const Value& wake_vad);
async::Task<Value> initialize_local_runtime();
Value report_listen_failure(const Value& result);
// The capture-error handler given to the microphone.
void handle_capture_error(const Value& error);

// --- setting changes ----------------------------------------------------------------------------------

// The answer of a change that stored its setting and restarted nothing: {:restarted? false key
// value :success true}.
Value unchanged(const Value& key, const Value& value);

async::Task<Value> change_microphone_now(Value target_key, Value label, bool persist, int attempt = 1);
async::Task<Value> change_microphone_once(Value target_key, Value label, bool persist);
async::Task<Value> change_speech_language_now(Value code);
async::Task<Value> change_attempt_local_asr_now(bool enabled);
async::Task<Value> respond_to_input_endpoint_loss_now(std::int64_t generation, bool choice);

// --- microphone-permission gate -----------------------------------------------------------------------

async::Task<Value> stop_for_microphone_permission(Value result);
void show_microphone_permission_gate();
// Nil at once while a poll runs, else the poll's outcome.
async::Task<Value> resume_when_microphone_permitted();
async::Task<Value> resume_microphone_permission_loop();
// The start's future when `granted` claims the resume, else nullopt.
std::optional<async::Future<Value>> begin_permission_resume(bool granted, const Operation& start);
bool is_idle_permission_gate();
void end_idle_permission_gate(bool granted);
async::Task<void> recheck_microphone_permission_now();

}  // namespace zorva::app::action::recording
