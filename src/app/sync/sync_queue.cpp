/*
 * Applies incoming session snapshots to the store one at a time and reports each outcome as a
 * status map. apply_session_sync() queues an update and drains the queue unless a drain is already
 * running; apply_session_sync_now() filters by session and version and writes through
 * transact_session_snapshot(). A snapshot naming assets the store lacks is written without them
 * and kept whole as the single pending update, until retry_pending_session_sync() sends it through
 * the queue again. The queue, the pending update and the playback event type are shared through
 * cells().
 */
#include "app/sync/sync_queue.h"

#include <cmath>
#include <deque>
#include <exception>
#include <memory>
#include <utility>

#include "app/data/data_structures/session_sync.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"
#include "app/sync/snapshot_tx.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/flag_guard.h"

namespace zorva::app::sync::reconcile {

namespace connection = state::connection;

namespace {

struct Entry {
  Value update;
  std::int64_t generation = 0;
  std::shared_ptr<Value> result;
};

struct Cells {
  std::deque<Entry> queue;
  std::int64_t generation = 0;
  bool applying = false;
  Value pending;  // {:session-snapshot :sync-metadata} or nil
  Value playback_event_type;
};

// Allocated once and not freed, so the state outlives the destruction of other statics at exit.
Cells& cells() {
  static Cells* c = new Cells();
  return *c;
}

Value result(Value status) { return Value::map({{"status"_kw, std::move(status)}}); }

Value failed(std::exception_ptr e) {
  // The error as a value: its message, and its data map when it carries one.
  Value error = Value::map({{"message"_kw, std::string()}});
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    error = Value::map({{"message"_kw, std::string(err.what())}, {"data"_kw, err.data()}});
  } catch (const std::exception& err) {
    error = Value::map({{"message"_kw, std::string(err.what())}});
  } catch (...) {
  }
  return Value::map({{"error"_kw, std::move(error)}, {"status"_kw, "failed"_kw}});
}

Value current_session_id(const Value& db) { return db.is_nil() ? Value() : state::queries::db_current_session_id(db); }

// NaN has no order against other numbers, so it does not count as a version.
bool is_version(const Value& v) { return v.is_int() || (v.is_double() && !std::isnan(v.as_double())); }

Value stored_version(const Value& db, const Value& session_id) {
  if (session_id.is_nil() || db.is_nil()) return Value();
  static const Value pattern = edn::read("[:session/version]");
  try {
    return state::db_api::pull(db, pattern, Value::vector({"session/id"_kw, session_id})).get("session/version"_kw);
  } catch (const std::exception&) {
    return Value();
  }
}

}  // namespace

// The shared cell lets the drain fill in the status after the entry has left the queue. When this
// is called during a drain, the inner drain returns at once, the caller gets :queued, and the
// outer loop reaches the entry in its turn.
Value apply_session_sync(Value update) {
  auto cell = std::make_shared<Value>(result("queued"_kw));
  cells().queue.push_back(Entry{std::move(update), cells().generation, cell});
  drain_session_sync_queue();
  return *cell;
}

Value apply_session_placed(Value snapshot) {
  return apply_session_sync(Value::map({{"placement?"_kw, true}, {"session-snapshot"_kw, std::move(snapshot)}}));
}

Value drain_session_sync_queue() {
  // Lowered however the drain ends.
  FlagGuard applying(cells().applying);
  if (!applying) return Value();
  Value last;
  while (!cells().queue.empty()) {
    Entry entry = std::move(cells().queue.front());
    cells().queue.pop_front();
    if (entry.generation == cells().generation) {
      // A throw leaves this entry :queued and the rest waiting for the next call.
      last = apply_session_sync_now(entry.update);
    } else {
      last = Value::map({{"status"_kw, "discarded"_kw}, {"reason"_kw, "session-sync-reset"_kw}});
    }
    *entry.result = last;
  }
  return last;
}

bool is_transcript_sync_update(const Value& sync_metadata) {
  const Value event = sync_metadata.get("event"_kw);
  return event == "transcript-final"_kw || event == "transcript-partial"_kw;
}

// The snapshot is measured against the higher of the stored and the deferred version. With 4
// stored and 6 deferred for the same session, an incoming 5 is compared with 6, so it cannot pass
// as newer than the update that is waiting.
Value session_snapshot_order(const Value& db, const Value& snapshot) {
  const Value session_id = snapshot.get("session/id"_kw);
  Value stored = stored_version(db, session_id);
  // A deferred update of this session holds a version the store does not show yet.
  const Value waiting = cells().pending.get("session-snapshot"_kw);
  if (!session_id.is_nil() && waiting.get("session/id"_kw) == session_id) {
    const Value deferred = waiting.get("session/version"_kw);
    if (is_version(deferred) && (!is_version(stored) || compare(deferred, stored) > 0)) stored = deferred;
  }
  return data_structures::session_sync::snapshot_order(stored, snapshot.get("session/version"_kw));
}

bool is_asset_present(const Value& db, const Value& asset_id) {
  if (db.is_nil() || asset_id.is_nil()) return false;
  static const Value pattern = edn::read("[:asset/id]");
  try {
    return !state::db_api::pull(db, pattern, Value::vector({"asset/id"_kw, asset_id})).get("asset/id"_kw).is_nil();
  } catch (const std::exception&) {
    return false;
  }
}

// A slot whose asset is not stored is set to nil; the caller recognises a deferral by comparing
// the result with the snapshot. Without a database nothing is stripped.
Value strip_missing_playback_assets(const Value& snapshot) {
  const Value db = connection::db();
  if (db.is_nil()) return snapshot;
  Value out = snapshot;
  for (const Value& slot : session_playback_asset_attrs().items()) {
    const Value id = asset_ref_id(snapshot.get(slot));
    if (!id.is_nil() && !is_asset_present(db, id)) out = std::move(out).assoc(slot, Value());
  }
  // The anchor is where the new song stands: until that song arrives, the stored song keeps its
  // own, or it would be moved to the new song's position.
  if (out.get("session-playback/current-song-asset"_kw) != snapshot.get("session-playback/current-song-asset"_kw)) {
    out = std::move(out)
              .dissoc("session-playback/anchor-position-ms"_kw)
              .dissoc("session-playback/anchor-started-at-ms"_kw);
  }
  return out;
}

// The latest type wins, and an update without one leaves the earlier type in place until it is
// consumed.
void note_playback_event(const Value& sync_metadata) {
  const Value type = sync_metadata.get("playback-event"_kw).get("type"_kw);
  if (!type.is_nil()) cells().playback_event_type = type;
}

Value consume_playback_event_type() { return std::exchange(cells().playback_event_type, Value()); }

Value apply_session_sync_now(const Value& update) {
  const Value db = connection::db();
  const Value snapshot = update.get("session-snapshot"_kw);
  const Value metadata = update.get("sync-metadata"_kw);
  if (!snapshot.is_map()) return Value::map({{"status"_kw, "failed"_kw}, {"reason"_kw, "missing-session-snapshot"_kw}});
  const bool placement = update.get("placement?"_kw).truthy();
  const Value session_id = snapshot.get("session/id"_kw);
  // A placement is let through because it is what makes its session the current one.
  if (!placement && session_id != current_session_id(db))
    return Value::map({{"status"_kw, "ignored"_kw}, {"reason"_kw, "not-current-session"_kw}});
  const Value placement_data = placement ? placement_tx(db, session_id) : Value();

  Value order = db.is_nil() ? "new"_kw : session_snapshot_order(db, snapshot);
  // A transcript event that counts as a duplicate is still written; a stale one is dropped like
  // the rest.
  if (order == "duplicate"_kw && is_transcript_sync_update(metadata)) order = "new"_kw;
  if (order == "duplicate"_kw || order == "stale"_kw) {
    // The session data needs no write, but the application must still move into the session, so
    // the placement data goes in alone.
    if (placement) {
      try {
        connection::app_transact(placement_data);
      } catch (...) {
        return failed(std::current_exception());
      }
    }
    return Value::map({{"session-id"_kw, session_id}, {"status"_kw, order}});
  }

  const Value stripped = strip_missing_playback_assets(snapshot);
  const Value waiting = Value::map({{"session-snapshot"_kw, snapshot}, {"sync-metadata"_kw, metadata}});
  if (stripped != snapshot) {
    note_playback_event(metadata);
    try {
      // Without its version the partial write leaves the stored one as it was: when 6 arrives over
      // 5, the store still says 5 and the retry of 6 is not taken for a duplicate. The stripped
      // slots are nil, so the rule that retracts cleared assets is skipped.
      transact_session_snapshot(stripped.dissoc("session/version"_kw),
                                Value::map({{"extra-tx"_kw, placement_data}, {"skip-playback-assets?"_kw, true}}));
    } catch (...) {
      return failed(std::current_exception());
    }
    // The whole snapshot waits, with its version and asset ids. It needs no placement flag, since
    // the placement data has just been written.
    cells().pending = waiting;
    return Value::map({{"status"_kw, "deferred"_kw}, {"reason"_kw, "missing-assets"_kw}});
  }

  note_playback_event(metadata);
  try {
    transact_session_snapshot(snapshot, Value::map({{"extra-tx"_kw, placement_data}}));
  } catch (...) {
    cells().pending = waiting;
    return failed(std::current_exception());
  }
  cells().pending = Value();
  return Value::map({{"session-id"_kw, session_id},
                     {"status"_kw, "applied"_kw},
                     {"version"_kw, snapshot.get("session/version"_kw)},
                     {"sync-metadata"_kw, metadata}});
}

async::Task<bool> retry_pending_session_sync() {
  // Taken out first: left in place, the update would be measured against its own version in
  // session_snapshot_order(). If assets are still missing, it becomes the pending update again.
  Value waiting = std::exchange(cells().pending, Value());
  if (!waiting.is_nil()) apply_session_sync(std::move(waiting));
  co_return true;
}

// Callers whose entries are cleared here keep the :queued status they were given. The noted
// playback event type is left in place.
bool reset_session_sync_state() {
  ++cells().generation;
  cells().pending = Value();
  cells().queue.clear();
  return true;
}

Value pending_session_sync() { return cells().pending; }

void reset_for_testing() {
  reset_session_sync_state();
  cells().playback_event_type = Value();
}

}  // namespace zorva::app::sync::reconcile
