// The rows of a session's member list: one per present member, with the member's name in their
// display colour and the one action the current user has for them, and one per pending join
// request with "Approve" and "Reject". Stateless: the caller owns the members, the requests and
// the edit state, rebuilds the rows when they change and acts on every report. Loop thread only.
//
// Every callback is called with the map the row was built from (all its keys), and its result
// is ignored. A callback that is absent or no function leaves its control inert.
//
// Invariants:
// (1) The end control sits in a 48 × 48 slot, so the names of all rows end at one place; a long
//     name stays on one line and is clipped, never pushing the slot.
// (2) The manage menu's entries are made at each opening, from the row's latest member map.
#pragma once

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::components::general {

inline constexpr double kMemberSlotSize = 48;
inline constexpr double kMemberRowGap = 8;

// :display-name if truthy, else :name if truthy, else :id if truthy, else "Unknown member"; the
// value found is returned as it is (an empty display name counts as present).
Value member_label(const Value& member);

// Options: :member (a member view map), :label (the name to show; nil shows an empty name),
// :on-begin-edit [member], :on-grant-collaborative-control [member],
// :on-revoke-collaborative-control [member], :on-kick-member [member], :editor (an element shown
// under the name across the row's width). The end control, by the first rule that holds: the
// member's own row (:self?) an edit button; a member the user cannot manage a person icon; else
// the manage menu.
Element member_list_row(const Value& options);

// A gear button that opens the toolkit's popup menu under it: "Revoke collaborative control" when
// the member holds it, else "Grant collaborative control", then "Kick member" (never confirmed).
// A choice calls its callback with the member map; closing the menu reports nothing.
Element member_action_menu(const Value& options);

// `control` centred in a 48 × 48 box.
Element member_action_slot(Element control);

// Options: :member (a join-request view map), :on-approve [request], :on-reject [request]. Shows
// the request's :display-name ("Unknown member" when not truthy), then the words "Approve" and
// "Reject", each calling its callback on every tap.
Element pending_member_list_row(const Value& options);

}  // namespace zorva::ui::components::general
