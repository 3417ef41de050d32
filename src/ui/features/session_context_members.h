// The members of the current session and the requests to join it, as the Session tab lists them
// under its "Members:" heading. Stateless: the tab owns the members, the requests and which
// member's display editor is open, and rebuilds the list when one changes. Loop thread only.
//
// Invariants:
// (1) Rows keep the order given; nothing is sorted or filtered.
// (2) At most one display editor shows: under the row whose :id equals :editing-member-id.
// (3) The "Waiting for approval:" heading and the gap before it exist only with requests.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::features::session_context {

inline constexpr const char* kWaitingForApproval = "Waiting for approval:";
inline constexpr double kPendingGap = 12;

// Props: :members, :pending-members, :editing-member-id, :editor [member] → element,
// :on-begin-edit, :on-grant-collaborative-control, :on-revoke-collaborative-control,
// :on-kick-member (each [member]), :on-approve-pending, :on-reject-pending (each [request]).
Element members_list(const Value& props);

}  // namespace zorva::ui::features::session_context
