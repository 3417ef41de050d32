// The listening actions: turning listening on and off for a session, the stops for loss of
// control and sign-out, the setting changes that restart listening, the answer to a lost input
// endpoint and the microphone-permission gate. Callers reach them through the seam below, which
// start-up fills with the real actions (install()); until it does, nothing listens: a start fails
// with :listening-unavailable, every stop succeeds at once and a setting change only stores the
// setting. Loop thread only.
//
// Invariants of the real actions:
// (1) One transition at a time (toggle, stop for control, microphone change, endpoint-loss
//     restart) and one start body at a time, each guarded by a compare-and-set flag that is
//     lowered on every path, a throw included.
// (2) Every stop resets the permission-resume flag, the last session, the input level and the
//     listening flag, running each step even when an earlier one failed.
// (3) Every wait (retry pauses, the policy bound, the permission poll) is a kit timer.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::action::recording {

class ListeningActions {
 public:
  virtual ~ListeningActions() = default;
  // Starts listening for the session. While another start runs it does nothing and completes with
  // {:success true :already-starting? true :session-id <id>}; otherwise with the start's result.
  // By default nothing listens: {:success false :error {:code :listening-unavailable ...}}.
  virtual async::Future<Value> start_listening(Value session_id);
  // Stops listening through the listening transition, retrying while the transition ignores the
  // request; completes with the transition's result.
  virtual async::Future<Value> stop_listening_for_control() = 0;
  // Stops listening; completes with the run controller's result, or {:success false :error
  // {:code :asr-stop-failed :message …}}.
  virtual async::Future<Value> stop_listening() = 0;
  // One listening transition: stops when listening is on, else starts. While another transition
  // runs: {:success false :ignored? true :error {:code :transition-in-flight ...}}. By default
  // nothing listens: the :listening-unavailable failure, and nothing changes.
  virtual async::Future<Value> toggle_listening();
  // Answers the input runtime's pending endpoint-loss decision of `generation`: dismisses it and,
  // when `accept` and it proposes a route, listens on that route. By default the
  // :listening-unavailable failure, and nothing changes.
  virtual async::Future<Value> respond_to_input_endpoint_loss(std::int64_t generation, bool accept);
  // Stores the microphone (key, label; the account keeps it only when `persist`) and restarts
  // listening when it is on: {:restarted? :target-key ...}. By default it only stores.
  virtual async::Future<Value> change_microphone(Value target_key, Value label, bool persist);
  // The same for the speech language ({:restarted? :language ...}) and for the recognition mode
  // (:auto when `enabled`, else :backend; {:restarted? :requested-provider ...}).
  virtual async::Future<Value> change_speech_language(Value code);
  virtual async::Future<Value> change_attempt_local_asr(bool enabled);
  // Asks for the microphone permission again while the permission gate shows but does not poll,
  // and clears the gate when it is granted. By default nothing.
  virtual async::Future<void> recheck_microphone_permission();
};

// The seam, holding the idle actions until start-up installs the real ones. Never empty.
Slot<std::shared_ptr<ListeningActions>>& listening_actions_slot();
ListeningActions& installed();

async::Future<Value> start_listening(Value session_id);
async::Future<Value> toggle_listening();
async::Future<Value> respond_to_input_endpoint_loss(std::int64_t generation, bool accept);
async::Future<Value> stop_listening_for_control();
async::Future<Value> stop_listening();
async::Future<Value> change_microphone(Value target_key, Value label, bool persist);
async::Future<Value> change_speech_language(Value code);
async::Future<Value> change_attempt_local_asr(bool enabled);
async::Future<void> recheck_microphone_permission();
// Awaits stop_listening_for_control(), then stop_listening() whatever the first gave, and
// completes with the second's result.
async::Task<Value> stop_listening_for_sign_out();

// The real listening actions (one object; their state is process-wide).
std::shared_ptr<ListeningActions> listening_actions();
// Start-up: puts listening_actions() in the seam.
void install();

// --- constants -------------------------------------------------------------------------------

inline constexpr std::chrono::milliseconds kControlStopRetryDelay{100};
inline constexpr std::chrono::milliseconds kTransitionWaitDelay{100};
inline constexpr int kControlStopMaxAttempts = 50;
inline constexpr int kTransitionMaxAttempts = 50;
// The bound on the recognition-policy request of a start.
inline constexpr std::chrono::milliseconds kPolicyRefreshLimit{2000};
inline constexpr std::chrono::milliseconds kPermissionPollInterval{1000};

// The listening error stored while the microphone may not be used.
inline constexpr const char* kMicrophonePermissionMessage = "Zorva cannot use the microphone: access was refused.";

// --- pure rules --------------------------------------------------------------------------------

// The error text is the microphone-permission message and the readiness (a readiness keyword, or
// nil) is not :active.
bool is_microphone_permission_required(const Value& error_text, const Value& readiness);
// Listening is exactly true, both ids are non-empty texts and they differ.
bool is_session_handoff_required(const Value& session_id, const Value& last_session_id, const Value& listening);
// The microphone captures (exactly true) while no hand-off is due and the run phase is neither
// :preparing nor :active.
bool is_stale_capture(const Value& microphone_active, const Value& handoff, const Value& run_phase);
// Every readiness but :off, :endpointLost and :failed.
bool is_listening_readiness(const Value& readiness);
// The result's [:error :message], else "Failed to start listening.".
Value listen_failure_message(const Value& result);
// [:error :code] is :microphone-permission-denied.
bool is_microphone_permission_denied_result(const Value& result);
// A capture error as the microphone reports it ({:code <text> :message <text>} for a device
// error) whose code is "microphone-permission-denied".
bool is_microphone_permission_denied(const Value& error);
// :linux.
Value current_asr_platform();

}  // namespace zorva::app::action::recording
