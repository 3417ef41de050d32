// The people present in the current session, with what the signed-in user may do to each, and
// the join requests: the other users' requests to join the current session (a vector the
// reconcile keeps in :ui/join-requests) and the signed-in user's own outstanding request to join
// another session (:ui/pending-join-request).
//
// Member view: {:id :user-id :display-name (the name shown in this session) :display-color
// (normalized {:hue :saturation :brightness}) :status :host? :self? :can-manage?
// :collaborative-control? (as stored)}. Join-request view: {:id :user-id :display-name}.
//
// Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// [:db/id :session-membership/id :session-membership/status :session-membership/display-name
//  the three colour components :session-membership/collaborative-control?
//  {:session-membership/user <the data layer's user_pull()>}]
const Value& session_member_pull();
// [:find ?member :in $ ?session-id :where [?session :session/id ?session-id]
//  [?session :session/members ?member]]
const Value& session_members_by_session_id();

// The views of the current session's present members, in the query's order; [] without a
// current session.
Value session_members(const Value& db);
Ref<Cell> subscribe_to_session_members();  // [:session/members]

// The signed-in user's membership status in the session as last synced (:present while in it;
// another keyword once removed from it), nil when the store holds no membership of theirs there.
Value own_membership_status(const Value& db, const Value& session_id);

// The views of :ui/join-requests, in stored order ([] when absent).
Value session_pending_join_requests(const Value& db);
Ref<Cell> subscribe_to_pending_join_requests();  // [:session/pending-join-requests]

// :ui/pending-join-request, nil when none; raises without a connection.
Value pending_join_request();
Ref<Cell> subscribe_to_pending_join_request();  // [:ui/value :ui/pending-join-request nil]

}  // namespace zorva::app::state::queries
