// The one door through which the write side sends a session intent: it posts the intent through
// the client facade, keeps the loading and moving flags of the UI entity, records a pending join
// request, has the reply's playback assets fetched, and hands the reply's session snapshot to the
// session-sync queue so that the store shows the backend's view without waiting for the stream.
// Loop thread only.
//
// Invariants:
// (1) Unless the options preserve it, :ui/loading-action holds the intent from the start of a
//     submission until it settles, on success, failure and raised error alike.
// (2) :ui/moving is set by a moving submission and cleared by it only on failure or error, and only
//     while it still holds that intent; a successful move leaves it for the placement to clear.
// (3) Unless the options preserve the loading action or keep the message, a submission that fails
//     ends with the failure's text (failure_message()) in :ui/api-error-message, so the user sees
//     why; a replaced or expired auth session is left to the sign-out, which shows its own message.
// (4) A result is returned as the client gave it, except that a snapshot the store could not take
//     adds :local-session-sync-failed? true and :local-session-sync-error <the queue's answer>.
#pragma once

#include <functional>
#include <string_view>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::action::session {

struct SubmitOptions {
  // The loading action and error message are left alone (background work).
  bool preserve_loading = false;
  // :ui/moving holds the intent while the request runs.
  bool moving = false;
  // Work the user did not ask for: the loading action is kept as usual, but the error message on
  // screen is neither cleared nor replaced, so what a form says stays while it is open.
  bool keep_message = false;
};

inline constexpr std::string_view kUnreachableMessage =
    "Couldn't reach the server. Check your connection and try again.";
inline constexpr std::string_view kFailedMessage = "That did not work. Please try again.";

// The text a failed result shows: kUnreachableMessage when the request got no usable reply, else
// the error's message, else kFailedMessage.
Value failure_message(const Value& result);

// Completes with the action result of the intent (see the invariants). An error raised on the
// way reaches the caller after the flags were cleaned up.
async::Task<Value> submit(Value intent, Value payload, SubmitOptions options = {});

// The backend no longer knows the session: a write naming the current session was answered
// :session-not-found. Called after the submission settled; installed by the session lifecycle.
using SessionGone = std::function<void(Value session_id)>;
Slot<SessionGone>& session_gone_slot();

// The request and the reply's application, without the loading action.
async::Task<Value> submit_operation(Value intent, Value payload, bool moving);

// The queue's answer for the reply's snapshot, or {:status :missing :reason
// :missing-session-snapshot} when the reply carries none.
Value apply_session_snapshot(const Value& result);

// The first present of [:action-result :data :session-snapshot], [:action-result :data :tx-result
// :session-snapshot], [:action-result :tx-result :session-snapshot] and [:session-snapshot]; nil.
Value action_session_snapshot(const Value& result);
// The first present of [:action-result :data :tx-result :sync-metadata], [:action-result
// :tx-result :sync-metadata] and [:sync-metadata]; nil.
Value action_sync_metadata(const Value& result);

// Fetching the playback assets a reply's snapshot names: `hydrate_current_assets` completes with
// true when there was nothing to fetch or the assets were stored, false when fetching failed;
// `queue_asset_hydration_retry` keeps a failed reply for a later retry. By default the ones of
// session_hydration.h; tests install their own.
struct AssetHydration {
  std::function<async::Future<bool>(Value action_result)> hydrate_current_assets;
  std::function<void(Value action_result)> queue_asset_hydration_retry;
};
// The hydration in force (an empty member fetches nothing or retries nothing).
Slot<AssetHydration>& asset_hydration_slot();

}  // namespace zorva::app::action::session
