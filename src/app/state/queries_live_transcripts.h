// The live transcript lines that no stored transcript has replaced yet: the local user's own
// lines and other members' lines, each in a process-wide cell, and their overlay on the stored
// transcript rows for display. The cells are not part of the store: publishing does not pass
// through the transaction listener, and the cells' watchers are told by the cells themselves.
//
// A live-line state is a map {:session-id <text or nil> :lines <map>}; both cells start as
// {:session-id nil :lines {}}, and publishing nil (or false) puts that back.
//   own line (keyed by the trimmed segment id):
//     {:server-transcript-id <text, once known> :started-at <instant> :text :local-final? :server-final?}
//   remote line (keyed by "<user id>:<segment id>"):
//     {:started-at <instant> :text :user-id :segment-id :final?}
//
// A live row is a transcript row built from a live line, with exactly the keys :session-transcript/id
// ("live-<key>" or "remote-<user id>-<segment id>"), /text, /stable-prefix (the text again),
// /started-at (in the stored rows' form, see live_started_at), /final? and /speaker-member.
//
// The overlay never changes the cells and never raises for missing data: without a database
// value, a current session, a user or a member it falls back to the rows unchanged, a nil
// speaker member or the guest member, a hidden line, or no time match.
//
// Loop thread only.
#pragma once

#include <cstdint>

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// How long after a live line's start a stored final transcript may start and still count as
// the same utterance; it may also start up to kEarlyStartMs before the line.
inline constexpr std::int64_t kFinalMatchWindowMs = 45000;
inline constexpr std::int64_t kEarlyStartMs = 2000;

// The cells themselves, for watching.
const Ref<Cell>& live_user_transcripts_cell();
const Ref<Cell>& remote_live_transcripts_cell();

// The current content of the own-lines cell.
Value live_user_transcripts();
// The current content of the remote-lines cell.
Value remote_live_transcripts();

// Replace a cell's content whole; nil or false stores the initial value.
void publish_live_user_transcripts(const Value& state);
void publish_remote_live_transcripts(const Value& state);

// {:session-id nil :lines {}}
Value initial_live_line_state();

// The stored rows (a vector) with the live lines merged in, over the connection's current
// database value: the kept stored rows in their order, then the own live rows, then the remote
// ones. The rows unchanged without a database value or a current session.
Value overlay_live_transcripts(const Value& rows, const Value& own_state, const Value& remote_state);

// --- parts of the overlay (pure over the database value given) -----------------------------

// Own lines of `session_id` (the current one) merged: lines retired by an own final row are
// left out, and an own provisional row that a visible line continues gives way to it. Applies
// only while the state's :session-id is nil or that session.
Value with_live_user_transcripts(const Value& db, const Value& session_id, const Value& rows, const Value& own_state);
// Remote lines of the current session appended, except the current user's own and those that a
// row of the same speaker already overlaps. A nil :session-id never matches.
Value with_remote_live_transcripts(const Value& db, const Value& rows, const Value& remote_state);
// {:session-membership/id /display-name /display-color-h /display-color-s /display-color-v} of
// the current user's membership in the session, or nil.
Value current_user_speaker_member(const Value& db, const Value& session_id);
// The same for the user's membership, with :session-membership/user {:user/id}; nil when none.
Value speaker_member_for_user(const Value& db, const Value& session_id, const Value& user_id);
// The row's speaker is the member (when member_id is not nil) or the user (when user_id is not nil).
bool is_own_transcript(const Value& row, const Value& user_id, const Value& member_id);
// The line's :server-transcript-id names an own final row, or an own final row of the same
// utterance time overlaps its text.
bool is_live_line_retired(const Value& line, const Value& own_final_ids, const Value& own_final_rows);
// Some row of that speaker, final or not, overlaps the text.
bool is_durable_speaker_text(const Value& rows, const Value& user_id, const Value& text);
// Both non-empty once trimmed, and equal or one a prefix of the other (case-sensitive).
bool is_overlapping_text(const Value& a, const Value& b);
// nil as "", else the text without Unicode white space at either end.
Value normalized_transcript_text(const Value& text);
// The live time in the form of the first stored start among the rows: ISO-8601 text, whole epoch
// milliseconds, or the instant itself. A time that is no instant is returned unchanged.
Value live_started_at(const Value& time, const Value& rows);
// The row's start lies within [line start - kEarlyStartMs, line start + window].
bool is_utterance_time_within(const Value& row, const Value& line, std::int64_t window_ms);
bool is_same_final_time(const Value& row, const Value& line);
// Milliseconds since the epoch of an instant, an ISO-8601 text or a number above 10^11 (a real
// truncated); nil for anything else.
Value epoch_ms(const Value& v);

}  // namespace zorva::app::state::queries
