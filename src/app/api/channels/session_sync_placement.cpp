#include <algorithm>
#include <chrono>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/api/client.h"
#include "app/async/within.h"
#include "app/state/connection.h"
#include "app/state/queries_session.h"
#include "app/sync/catalog_tx.h"
#include "app/sync/live_lines.h"
#include "app/sync/snapshot_tx.h"
#include "app/sync/sync_queue.h"
#include "core/async_loop.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::api::channels::session_sync {

namespace reconcile = app::sync::reconcile;

namespace {

Value current_session_id() {
  const Value db = app::state::connection::db();
  return db.is_nil() ? Value() : app::state::queries::db_current_session_id(db);
}

// Completes once the work queued on the loop so far has run.
async::Future<void> behind_queued_work() {
  async::Completer<void> turn;
  const async::Future<void> done = turn.future();
  if (!async::Loop::current().post([turn]() mutable { turn.complete(); })) turn.complete();
  return done;
}

async::Future<Value> observe(std::int64_t received_at_ms, const Value& metadata) {
  const SessionSyncObserver& observer = session_sync_observer_slot().get();
  if (!observer) return async::Future<Value>::ready(Value());
  return observer(received_at_ms, metadata);
}

// Takes the ids out of the in-flight set however the hydration ends, its frame destroyed included.
struct InFlight {
  std::vector<std::string> ids;
  void release() {
    for (const std::string& id : std::exchange(ids, {})) cells().priority_asset_ids.erase(id);
  }
  ~InFlight() { release(); }
};

}  // namespace

Value snapshot_asset_id(const Value& slot_value) { return reconcile::asset_ref_id(slot_value); }

Value missing_current_asset_ids(const Value& snapshot) {
  const Value db = app::state::connection::db();
  VectorBuilder out;
  if (db.is_nil()) return std::move(out).build();
  SetBuilder seen;
  for (const Value& slot : reconcile::session_playback_asset_attrs().items()) {
    const Value id = snapshot_asset_id(snapshot.get(slot));
    if (id.is_nil() || reconcile::is_asset_present(db, id)) continue;
    if (seen.conj_new(id)) out.conj(id);
  }
  return std::move(out).build();
}

namespace {

std::chrono::milliseconds retry_wait(int failures) {
  std::chrono::milliseconds wait = kCurrentAssetsRetryInterval;
  for (int i = 1; i < failures && wait < kCurrentAssetsMaxRetryInterval; ++i) wait *= 2;
  return std::min(wait, kCurrentAssetsMaxRetryInterval);
}

// A fetch of these ids failed: each waits twice as long as before it is asked for again, at most
// kCurrentAssetsMaxRetryInterval.
void note_failed_assets(const std::vector<std::string>& ids) {
  const async::TimePoint now = async::Loop::current().clock().now();
  for (const std::string& id : ids) {
    Cells::FailedAsset& f = cells().failed_assets[id];
    ++f.failures;
    f.retry_at = now + retry_wait(f.failures);
  }
}

// A reply of the backend came for these ids: the ones it stored are done, the ones it left out
// count as failed.
void settle_fetched(const std::vector<std::string>& ids) {
  const Value db = app::state::connection::db();
  std::vector<std::string> left_out;
  for (const std::string& id : ids) {
    if (!db.is_nil() && reconcile::is_asset_present(db, Value(id))) {
      cells().failed_assets.erase(id);
    } else {
      left_out.push_back(id);
    }
  }
  note_failed_assets(left_out);
}

bool may_fetch(const std::string& id) {
  const auto it = cells().failed_assets.find(id);
  return it == cells().failed_assets.end() || async::Loop::current().clock().now() >= it->second.retry_at;
}

// Arms the timer for the first failed asset that the newest snapshot names and the store lacks;
// with none, failures are forgotten and no timer runs.
void arm_asset_retry() {
  Cells& c = cells();
  std::optional<async::TimePoint> due;
  std::map<std::string, Cells::FailedAsset, std::less<>> named;
  for (const Value& id : missing_current_asset_ids(c.named_snapshot).items()) {
    const auto it = c.failed_assets.find(to_text(id));
    if (it == c.failed_assets.end()) continue;
    named.insert(*it);
    // One being fetched is timed again when its fetch ends; timed now, a retry already due would
    // fire at once, find it in flight and re-arm, again and again.
    if (c.priority_asset_ids.contains(it->first)) continue;
    if (!due || it->second.retry_at < *due) due = it->second.retry_at;
  }
  c.failed_assets = std::move(named);
  if (!due) {
    c.asset_retry_timer.cancel();
    return;
  }
  const async::TimePoint now = async::Loop::current().clock().now();
  c.asset_retry_timer = async::Timer::once(*due > now ? *due - now : async::Duration::zero(),
                                           [] { (void)hydrate_current_assets(cells().named_snapshot); });
}

// A reply that came after its wait was given up still stores what it brings.
async::Task<void> apply_late_assets(async::Future<Value> fetching, std::vector<std::string> ids) {
  try {
    const Value reply = co_await fetching;
    if (reply.get("success"_kw) != Value(true)) co_return;
    co_await reconcile::apply_current_assets_async(reply);
    settle_fetched(ids);
    arm_asset_retry();
  } catch (const std::exception&) {
    best_effort::gave_up("the snapshot's missing current assets, after their wait", "the reconcile keeps deferring",
                         std::current_exception());
  }
}

}  // namespace

async::Task<bool> hydrate_current_assets(Value snapshot) {
  cells().named_snapshot = snapshot;
  InFlight flight;
  VectorBuilder fetch;
  for (const Value& id : missing_current_asset_ids(snapshot).items()) {
    const std::string key = to_text(id);
    if (cells().priority_asset_ids.contains(key) || !may_fetch(key)) continue;
    fetch.conj(id);
    flight.ids.push_back(key);
  }
  if (flight.ids.empty()) {
    arm_asset_retry();
    co_return true;
  }
  for (const std::string& id : flight.ids) cells().priority_asset_ids.insert(id);
  try {
    async::Future<Value> fetching = client::fetch_assets_by_ids(std::move(fetch).build()).future();
    // A slow reply holds the snapshot back only so long: without the assets it is applied
    // stripped and waits for them, while the packaged catalog's pictures and sounds serve.
    const Value timed_out = "timed-out"_kw;
    auto within = app::async_wait::value_within(fetching, kCurrentAssetsWait, timed_out);
    const Value reply = co_await within;
    if (reply == timed_out) {
      log::line("[SESSION] the snapshot's assets did not arrive in time; applying it without them",
                Value::map({{"wait-ms"_kw,
                             static_cast<std::int64_t>(
                                 std::chrono::duration_cast<std::chrono::milliseconds>(kCurrentAssetsWait).count())}}));
      // Counted as a failure, so that the next syncs do not start one slow fetch each.
      note_failed_assets(flight.ids);
      (void)apply_late_assets(std::move(fetching), flight.ids);
    } else if (reply.get("success"_kw) == Value(true)) {
      co_await reconcile::apply_current_assets_async(reply);
      settle_fetched(flight.ids);
    } else {
      note_failed_assets(flight.ids);
    }
  } catch (const std::exception&) {
    note_failed_assets(flight.ids);
    best_effort::gave_up("the snapshot's missing current assets", "the reconcile defers the snapshot instead",
                         std::current_exception());
  }
  flight.release();
  arm_asset_retry();
  co_return true;
}

async::Task<void> apply_session_placed(Value message) {
  const Value snapshot = message.get("session-snapshot"_kw);
  co_await hydrate_current_assets(snapshot);
  const Value result = reconcile::apply_session_placed(snapshot);
  if (result.get("status"_kw) == "failed"_kw) {
    const Value error = result.get("error"_kw);
    const std::string text = error.is_map() ? to_text(error.get("message"_kw)) : to_text(error);
    log::line("[SESSION] placement could not be applied",
              Value::map({{"error"_kw, text}, {"session-id"_kw, message.get("session-id"_kw)}}));
    co_return;
  }
  placed();
}

void placed() {
  Cells& c = cells();
  if (!c.placed.is_completed()) c.placed.complete(true);
}

async::Task<bool> wait_for_placement(std::int64_t ms) {
  if (!current_session_id().is_nil()) co_return true;
  co_return co_await app::async_wait::value_within(
      cells().placed.future(), std::chrono::duration_cast<async::Duration>(std::chrono::milliseconds(ms)), false);
}

async::Task<Value> apply_session_sync(std::int64_t received_at_ms, Value message) {
  const Value snapshot = message.get("session-snapshot"_kw);
  const Value metadata = message.get("sync-metadata"_kw);
  if (!snapshot.is_nil() && message.get("session-id"_kw) == current_session_id()) {
    co_await observe(received_at_ms, metadata);
    // An app that stalled finds the syncs it missed arriving one behind the other. Each is the
    // whole session, so it goes to the newest at once: the screen and the channels never pass
    // through the states in between. The frames already read wait as queued work of the loop;
    // one turn behind them lets them into the inbox.
    co_await behind_queued_work();
    if (is_superseded_in_inbox(message)) co_return Value::map({{"status"_kw, "superseded"_kw}});
    co_await hydrate_current_assets(snapshot);
    Value applied = reconcile::apply_session_sync(Value::map(
        {{"reason"_kw, message.get("reason"_kw)}, {"session-snapshot"_kw, snapshot}, {"sync-metadata"_kw, metadata}}));
    // Live lines the snapshot's transcripts now stand for are no longer kept.
    if (applied.get("status"_kw) == "applied"_kw) reconcile::prune_replaced_live_lines();
    co_return applied;
  }
  if (snapshot.is_nil() && metadata.get("asr-recovery-state"_kw).truthy())
    co_return co_await observe(received_at_ms, metadata);
  co_return Value();
}

Slot<SessionSyncObserver>& session_sync_observer_slot() {
  static Slot<SessionSyncObserver> slot;
  return slot;
}

}  // namespace zorva::api::channels::session_sync
