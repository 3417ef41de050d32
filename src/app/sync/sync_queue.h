// The one way a session snapshot enters the store: session-sync messages and placements of the
// session stream, snapshots in the replies of session actions, and the retry of a snapshot that
// waited for playback assets all pass through this queue and are applied one at a time, in
// arrival order. Loop thread only.
//
// A session-sync update is a map {:session-snapshot :sync-metadata :placement? :reason} (all
// optional); its result a map with :status :queued, :discarded, :failed, :ignored, :duplicate,
// :stale, :deferred or :applied (and :reason, :session-id, :version, :sync-metadata or :error by
// status).
//
// Invariants:
// (1) No path moves a stored session to an older :session/version. A snapshot without a numeric
//     version is stale against a stored one; while a deferred update waits, later snapshots of its
//     session are classed against the larger of the stored and the deferred version.
// (2) At most one drain runs; an update queued while it runs (by a transaction's listeners, say)
//     is applied by that drain before it returns.
// (3) At most one update waits for assets; a later deferral replaces it, an applied update of any
//     session clears it.
// (4) A store transaction that fails never escapes as an exception: it is a :failed result.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::sync::reconcile {

// Queues the update and drains the queue: the update's own result when this call drained it,
// {:status :queued} when a drain was already running.
Value apply_session_sync(Value update);
// A placement: {:placement? true :session-snapshot snapshot}, applied whatever the current session.
Value apply_session_placed(Value snapshot);
// Applies the update that waited for assets again (queued like any other); completes with true.
async::Task<bool> retry_pending_session_sync();
// Forgets queued and waiting updates: entries queued before are never applied. Returns true.
bool reset_session_sync_state();
// The playback event type noted with the last update handed to the store, once; then nil.
Value consume_playback_event_type();

// --- the steps -----------------------------------------------------------------------------------
Value drain_session_sync_queue();
Value apply_session_sync_now(const Value& update);
// :new, :duplicate or :stale of the snapshot against the stored session (see invariant (1)).
Value session_snapshot_order(const Value& db, const Value& snapshot);
// The metadata's :event is :transcript-final or :transcript-partial.
bool is_transcript_sync_update(const Value& sync_metadata);
// The snapshot with every playback slot that names an asset missing from the store set to nil.
Value strip_missing_playback_assets(const Value& snapshot);
// Pulling [:asset/id] of [:asset/id id] finds it; false when it does not or the pull fails.
bool is_asset_present(const Value& db, const Value& asset_id);
void note_playback_event(const Value& sync_metadata);

// The update that waits for assets, or nil (tests).
Value pending_session_sync();

}  // namespace zorva::app::sync::reconcile
