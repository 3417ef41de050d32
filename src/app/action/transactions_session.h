// What a user does to sessions and the people in them: list, create, join, leave, end, rename,
// open or close, hide or delete a session; moderate join requests; kick members; grant or revoke
// collaborative control; change display colours and names; delete the session's history.
//
// Each operation checks what it can locally, builds its intent's payload and sends it through
// app::action::session::submit, whose reply snapshot brings the change into the store. A failed
// local check returns {:success false :error {:code :message}} without a request; the moderation
// operations (approve, reject, kick, grant, revoke) and the member name edit return nil instead.
// Only hiding, deleting and opening or closing write the store before the reply, and they undo
// that write when the request fails. The current session is read when an operation runs.
//
// Loop thread only; the operations interleave only at their awaits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// {:user-id :user-display-name :member-display-name :session-schema-version}, merged into the
// payloads of the intents that move the user into or out of a session.
Value current_user_payload();

// The sessions of a :list-sessions reply: the first truthy of [:action-result :data :sessions],
// [:action-result :data :tx-result :sessions], [:action-result :tx-result :sessions] and
// [:sessions], else []; as a vector.
Value action_sessions(const Value& reply);
// The stored :ui/session-list as a vector, [] when absent.
Value session_list();
// The number of the latest session-list refresh; only grows.
std::int64_t session_list_request_seq();

// Loads the list; only the most recently started refresh writes :ui/session-list and its status
// (:loading, then :loaded or :error). A raised error becomes {:success false :error {:code
// :session-list-failed :message <text>}}.
async::Task<Value> refresh_session_list();
async::Task<Value> create_hosted_session();
// The code trimmed and upper-cased; a failed join reopens the room-code entry.
async::Task<Value> join_session(Value code);
// A failed join refreshes the list (not awaited).
async::Task<Value> join_session_by_id(Value session_id);
async::Task<Value> leave_session();
async::Task<Value> end_session();
async::Task<Value> rename_session(Value session_id, Value name);
async::Task<Value> hide_session(Value session_id);
async::Task<Value> delete_session(Value session_id);
// Hide or delete: the entry leaves the stored list at once and comes back when the request fails
// (only that entry, so that an overlapping removal or refresh is not undone). After a successful
// removal of a session other than the current one the list is refreshed.
async::Task<Value> remove_listed_session(Value intent, Value session_id);

async::Task<Value> set_session_open(Value open);
using SendFn = std::function<async::Task<Value>(Value payload)>;
// Writes :session/joinable? open at once, sends {:session-id :open?} through `send`, and restores
// the previous value when the request fails or raises, unless a snapshot changed the flag since.
async::Task<Value> submit_session_open_optimistically(Value session_id, Value open, SendFn send);
// Writes `previous` only while the stored flag still equals `optimistic`: the report, or nil.
Value restore_session_joinable(const Value& session_id, const Value& optimistic, const Value& previous);
// The stored :session/joinable? is exactly true.
bool is_session_joinable(const Value& session_id);

async::Task<Value> approve_join_request(Value join_request_id);
async::Task<Value> reject_join_request(Value join_request_id);
// The member map's :member-id and :user-id.
async::Task<Value> kick_member(Value member);
async::Task<Value> grant_collaborative_control(Value member_id);
async::Task<Value> revoke_collaborative_control(Value member_id);

// The colour map's :hue, :saturation and :brightness for the member map's :id.
async::Task<Value> submit_current_user_display_color(Value member, Value color);
// The longest display name the backend takes, in characters (UTF-16 code units).
inline constexpr std::size_t kDisplayNameMaxLength = 40;
// "At most 40 characters.", the limit as a name field states it.
std::string display_name_limit_text();
// "A display name has at most 40 characters.", the refusal of a longer one.
std::string display_name_too_long_text();
// Whether `name`, as it would be sent, is longer than kDisplayNameMaxLength.
bool is_display_name_too_long(const Value& name);

// Closes the name editor after a success. A name longer than kDisplayNameMaxLength is refused
// before anything is sent: {:success false :error {:code :display-name-too-long :message
// display_name_too_long_text()}}.
async::Task<Value> submit_member_display_name_edit(Value member, Value name);
// The name trimmed; after a success it becomes the signed-in user's :user/display-name. Refused
// as above when the trimmed name is too long.
async::Task<Value> submit_current_user_display_name(Value name);

// Sends the distinct texts among the ids and, after a success, retracts those transcripts and
// every history event of the current session (the history screen passes all it shows).
async::Task<Value> delete_session_transcripts(Value transcript_ids);

}  // namespace zorva::app::state::transactions
