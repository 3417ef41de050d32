// One accepted session snapshot as one store transaction: what the stored copy of the session has
// and the snapshot no longer has is retracted first (the snapshot's own upsert data only asserts),
// the snapshot's context and settings are mirrored into the UI entity, and the upsert follows.
// Also the UI data that places the application in a session, and a chunked transaction that
// yields to the screen before each chunk (asset data). Loop thread only.
//
// Invariants:
// (1) A snapshot is always written in one transaction, with its retractions, its UI data and the
//     caller's extra data; nothing here catches the store's errors.
// (2) Each retraction rule reads the current database value and yields nothing without one or
//     without a :session/id in the snapshot.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::sync::reconcile {

// [:session-playback/current-song-asset :session-playback/current-ambience-asset
//  :session-playback/current-image-asset]
const Value& session_playback_asset_attrs();

// The asset id a playback slot names: its :asset/id when a map, the value when text, else nil.
Value asset_ref_id(const Value& v);

// Builds the snapshot's transaction data and transacts it (existing identities resolved). Options:
// :extra-tx (appended last) and :skip-playback-assets? (keeps every stored playback asset).
// Returns the store's report, or nil when there was nothing to transact.
Value transact_session_snapshot(const Value& snapshot, const Value& options = Value());

// The session's scene, once the store knows it, as the UI's selected scene: a snapshot names a scene
// that only a later catalog brings (the account's own scenes come after the placement at sign-in),
// and only the snapshot mirrors the session's context into the UI. Nothing while a scene is
// selected or a context choice is on its way. The report, or nil when nothing was written.
Value select_session_scene_when_resolved();

// The data that places the application in the session `session_id`, read against `db` (nil
// allowed): the current session id, :ui/moving retracted, and the first-placement, move and
// pending-join-request changes.
Value placement_tx(const Value& db, const Value& session_id);

// Transacts each item of `tx_data` on its own, each after a yield to the screen. An item's
// failure stops the sequence (earlier ones stay written) and fails the future.
async::Task<void> transact_chunks(Value tx_data);

// --- the builders, each (snapshot) → a vector of transaction data ----------------------------------
// A room code names one session: a stored session other than the snapshot's that holds the
// snapshot's code (the backend gave it to a new session) gives it up.
Value session_code_handover_retractions(const Value& snapshot);
Value stale_session_member_retractions(const Value& snapshot);
Value stale_transcript_analysis_retractions(const Value& snapshot);
Value stale_pending_context_change_retractions(const Value& snapshot);
Value stale_session_scene_retractions(const Value& snapshot);
Value stale_playback_asset_retractions(const Value& snapshot);
Value session_context_ui_retractions(const Value& snapshot);
// One entity map on the UI entity.
Value session_context_ui_tx(const Value& snapshot);
// No :session-context/scene key, or a nil one.
bool is_scene_cleared_in_snapshot(const Value& snapshot);
// [:db/retractEntity [id_attr id]] per id, in order.
Value retract_entity_txs(const Value& id_attr, const Value& ids);

}  // namespace zorva::app::sync::reconcile
