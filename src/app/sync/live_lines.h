// Short transcript updates of the session stream as live transcript lines: the local user's own
// speech coming back from the hosted recognizer, and other members' speech of the current
// session. Nothing here writes to the store, sends, logs or starts a timer; updates that cannot be
// shown are dropped without a trace. Loop thread only.
//
// Invariants:
// (1) One line per segment key for the local user, one per speaker and segment key for others; a
//     repeated update replaces the text in place and keeps the time the line was first recorded.
// (2) Finality only grows, and a known server transcript id is never lost.
// (3) A cell's lines all belong to its session; an update for another session starts it afresh.
// (4) A cell holds at most kMaxLiveLines lines: a new line beyond them drops the oldest, which the
//     transcript could not show anyway. Lines a stored transcript has replaced are pruned when a
//     session sync has been applied.
#pragma once

#include <cstddef>

#include "core/value.h"

namespace zorva::app::sync::reconcile {

// More than the live transcript and the history show of lines still being spoken.
inline constexpr std::size_t kMaxLiveLines = 24;

// One :transcript-mini-sync message, whole.
void apply_transcript_mini_sync(const Value& message);
// {:session-id :text :segment-id :final? :transcript-id}
void show_own_live_line(const Value& update);
// {:session-id :speaker-user-id :text :segment-id :final?}
void show_remote_live_line(const Value& update);

// Drops from both cells the lines of the current session that its stored transcripts have
// replaced (those the overlay no longer shows for that reason).
void prune_replaced_live_lines();

// The text form of a segment id without surrounding white space; nil when absent or empty.
Value segment_key(const Value& segment_id);

}  // namespace zorva::app::sync::reconcile
