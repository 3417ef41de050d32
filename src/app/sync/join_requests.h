// Join requests on the UI entity: the pending requests of the current session, the user's own
// outstanding request for another session, and the text shown when the host declines it. Every
// write goes through the transaction entry; a failing transaction propagates. Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::app::sync::reconcile {

inline constexpr const char* kJoinDeclinedMessage = "The host declined your request to join.";

// A :join-requests message ({:session-id :join-requests}): the whole list of the current session,
// an empty or absent one retracting it. The report, or nil when another session's list is dropped.
Value apply_join_requests(const Value& message);
// A change of one request: :pending keeps it as the user's own; another status of the user's own
// request clears it (:rejected with the declined text). The report, or nil when nothing is written.
Value apply_join_request_changed(const Value& join_request);
// Keeps the request as the user's own unless it is for the current session. The report or nil.
Value set_pending_join_request(const Value& join_request);

}  // namespace zorva::app::sync::reconcile
