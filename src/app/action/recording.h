// The listening actions as sign-out and the session lifecycle reach them. The listening layer
// installs its actions at start-up; until it does, nothing listens: a start fails with
// :listening-unavailable and every stop succeeds at once. Loop thread only.
#pragma once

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
};

// The seam, holding the idle actions until the listening layer installs its own. Never empty.
Slot<std::shared_ptr<ListeningActions>>& listening_actions_slot();
ListeningActions& installed();

async::Future<Value> start_listening(Value session_id);
async::Future<Value> toggle_listening();
async::Future<Value> respond_to_input_endpoint_loss(std::int64_t generation, bool accept);
async::Future<Value> stop_listening_for_control();
async::Future<Value> stop_listening();
// Awaits stop_listening_for_control(), then stop_listening() whatever the first gave, and
// completes with the second's result.
async::Task<Value> stop_listening_for_sign_out();

// The listening error stored while the microphone may not be used.
inline constexpr const char* kMicrophonePermissionMessage = "Zorva cannot use the microphone: access was refused.";
// The error text is the microphone-permission message and the readiness (a readiness keyword, or
// nil) is not :active. Pure.
bool is_microphone_permission_required(const Value& error_text, const Value& readiness);

}  // namespace zorva::app::action::recording
