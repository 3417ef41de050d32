// The Session tab: its root, which watches 21 store values and rebuilds the body when one changes
// by value; the body, which lays out the current session's card with its room code and members or,
// while the session is not open, the user's other sessions and the join and create controls; and
// the handlers through which the controls change the tab's cells and call the session write side.
// Loop thread only.
//
// Invariants:
// (1) Handlers change the tab's cells through the local rebuild operation, which always applies
//     its step and only skips the rebuild once the tab has left the screen.
// (2) No control awaits a handler; the session loading action disables the session controls while
//     an operation runs.
// (3) Texts from the backend or users are shown as plain text.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "core/async_future.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui {
class RenderNode;
}

namespace zorva::ui::features::session_context {

inline constexpr std::chrono::milliseconds kInviteCodeCopiedFor{2500};
inline constexpr unsigned kInviteCodeOutline = 0xFF9A9A9A;
inline constexpr unsigned kInviteCodeOutlineHovered = 0xFFC8C8C8;
inline constexpr double kActionWidth = 280;

// The names of the 21 watched values, in watch order, as keywords (:invite-code ... :session-location).
const std::vector<Value>& watched_value_names();

// The tab for `authority` ({:host? :can-control? ...}); `mobile` chooses the narrow arrangement:
// no list beside a closed session, and a join page of its own while the room code is asked for.
Element in_session_tab(const Value& authority, bool mobile);

// A step of no arguments applied at once; the tab body is rebuilt afterwards while it is shown.
using LocalRebuild = std::function<void(const std::function<void()>& step)>;

// pill_button with :variant :primary, :bg accent-primary and :fg bg-primary over `props`.
Element zorva_blue_button(const Value& props);

// Props: :card-state (a card model), :loading-action, :joining-session-id, :pending-session-id,
// :on-join [session-id], :label ("Join Session"), :compact?.
Element other_session_join_button(const Value& props);
// One listed session on the narrow layout: its name over its host's, a compact "Join" button (the
// join button's props), the delete-or-hide button when the model is deletable and :on-delete is
// given (:delete-armed? :delete-loading? :delete-confirm-seq :on-delete-timeout), and the
// :error-message under the line.
Element mobile_join_session_row(const Value& props);
// Props: :status, :has-sessions?, :on-retry [].
Element session_list_status_message(const Value& props);
Element session_group_heading(const std::string& text);

// Joins a listed session; on a :session-closed refusal while `context` is still on screen, clears
// the joining id and shows the not-open dialog.
async::Task<Value> join_listed_session(RenderNode& context, Value session_id, LocalRebuild rebuild);
// "Session is not open" with "OK"; completes when it closes. Never a nested event loop.
async::Future<Value> show_session_not_open_dialog(RenderNode& context);

// Builds of the tab body and subscriptions the tab's watches opened, over the life of the process
// (tests read the difference).
std::uint64_t session_tab_body_builds();
std::uint64_t session_tab_subscriptions();

}  // namespace zorva::ui::features::session_context
