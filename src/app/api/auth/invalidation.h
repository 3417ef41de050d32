// Turns the backend's report that the account's auth session was replaced, became invalid or
// expired into a forced sign-out. Loop thread only.
//
// A report is a map, normally the very result or stream message in which it was found. Reports
// that arrive before the sign-out handler is registered wait in a queue and are replayed, in
// arrival order, when it is.
//
// Invariants:
// (1) A report whose :auth-generation is present and no longer current reaches no handler: the
//     work that raised it belonged to a sign-in that has ended.
// (2) register_handler() sets the handler before it takes the queue, in one step without
//     yielding, so no report is queued after the replay and none is replayed twice.
#pragma once

#include <functional>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::auth::invalidation {

// The forced sign-out: called with the report, completes with an action result.
using Handler = std::function<async::Future<Value>(Value reason)>;

// True when the map's [:error :code] (or, when that is nil or false, its :message-type) is
// :auth-session-replaced, :auth-session-invalid or :auth-session-expired. A present error code
// decides alone.
bool is_replacement_error(const Value& m);

inline constexpr const char* kReplacedMessage = "This account signed in elsewhere.";

// The text the sign-in screen shows after the forced sign-out a report leads to: its [:error
// :message], else its own :message (a reply of the backend may carry one at its top), when either
// is a text that is not blank; else kReplacedMessage.
Value replacement_message(const Value& report);

// Hands a report on. Completes with {:success true :stale? true} for a stale report, with the
// handler's result once it has run, or with {:success true :queued? true} before a handler is
// registered. A failure of the handler fails the future.
async::Task<Value> request(Value reason);

// Installs the sign-out handler (replacing any earlier one), then replays every queued report
// to it, each in its own call, without waiting for any; their results are dropped. Returns true.
bool register_handler(Handler handler);

}  // namespace zorva::app::auth::invalidation
