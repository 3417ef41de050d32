// The listening actions as sign-out and the session lifecycle reach them. The listening layer
// installs its actions at start-up; until it does, nothing listens: a start fails with
// :listening-unavailable and every stop succeeds at once. Loop thread only.
#pragma once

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
};

// The seam, holding the idle actions until the listening layer installs its own. Never empty.
Slot<std::shared_ptr<ListeningActions>>& listening_actions_slot();
ListeningActions& installed();

async::Future<Value> start_listening(Value session_id);
async::Future<Value> stop_listening_for_control();
async::Future<Value> stop_listening();
// Awaits stop_listening_for_control(), then stop_listening() whatever the first gave, and
// completes with the second's result.
async::Task<Value> stop_listening_for_sign_out();

}  // namespace zorva::app::action::recording
