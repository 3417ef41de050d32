#include "app/action/session_hydration.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/action/session.h"
#include "app/api/auth/generation.h"
#include "app/api/client.h"
#include "app/sync/catalog_tx.h"
#include "app/sync/snapshot_tx.h"
#include "core/best_effort.h"
#include "core/flag_guard.h"
#include "core/log.h"

namespace zorva::app::action::session {

namespace {

struct Pending {
  Value result;      // nil when nothing is pending
  Value generation;  // the auth generation it was queued under
  int failures = 0;  // failed passes of the retry for this result
};

Pending pending;
bool retry_running = false;

Value playback_asset_ids(const Value& snapshot) {
  VectorBuilder ids;
  SetBuilder seen;
  for (const Value& attr : sync::reconcile::session_playback_asset_attrs().items()) {
    const Value id = sync::reconcile::asset_ref_id(snapshot.get(attr));
    if (id.is_nil()) continue;
    if (seen.conj_new(id)) ids.conj(id);
  }
  return std::move(ids).build();
}

void start_retry() {
  // Not awaited: the loop reports through the store; a failure ends in the loop's boundary.
  async::Task<void> loop = retry_pending_asset_hydration();
}

}  // namespace

async::Task<bool> hydrate_current_assets(Value action_result) {
  const Value snapshot = action_session_snapshot(action_result);
  if (snapshot.is_nil()) co_return true;
  const Value ids = playback_asset_ids(snapshot);
  if (ids.empty()) co_return true;
  try {
    const Value reply = co_await api::client::fetch_assets_by_ids(ids);
    if (reply.get("success"_kw) != Value(true)) co_return false;
    co_await sync::reconcile::apply_current_assets_async(reply);
    co_return true;
  } catch (const std::exception&) {
    best_effort::gave_up("the playback assets of the session's snapshot", "it counts as a failed fetch",
                         std::current_exception());
  }
  co_return false;
}

void queue_asset_hydration_retry(Value action_result) {
  pending = Pending{std::move(action_result), auth::generation::current()};
  start_retry();
}

async::Duration asset_hydration_retry_wait(int failures) {
  return kAssetHydrationRetryInterval * (1 << std::clamp(failures, 0, kAssetHydrationRetryAttempts - 1));
}

async::Task<void> retry_pending_asset_hydration() {
  FlagGuard running(retry_running);
  if (!running) co_return;
  try {
    while (!pending.result.is_nil()) {
      const Value result = pending.result;
      co_await async::delay(asset_hydration_retry_wait(pending.failures));
      if (!auth::generation::is_current(pending.generation)) {
        // Signed out or signed in anew: the assets belonged to a session of the ended sign-in.
        pending = Pending{};
        break;
      }
      if (pending.result != result) continue;
      const bool stored = co_await hydrate_current_assets(result);
      if (pending.result != result) continue;  // a newer result starts its own count
      if (stored) {
        pending = Pending{};
      } else if (++pending.failures >= kAssetHydrationRetryAttempts) {
        // A reply that keeps failing is not asked for for ever; the next session sync or action
        // that needs these assets fetches them again.
        log::line("[SESSION] gave up fetching the playback assets of a session action's reply",
                  Value::map({{"attempts"_kw, static_cast<std::int64_t>(pending.failures)}}));
        pending = Pending{};
      }
    }
  } catch (...) {
    running.release();
    if (!pending.result.is_nil()) start_retry();
    throw;
  }
  running.release();
  if (!pending.result.is_nil()) start_retry();
}

void install_into_session_actions() {
  asset_hydration_slot().install(AssetHydration{
      [](Value result) -> async::Future<bool> { return hydrate_current_assets(std::move(result)); },
      [](Value result) { queue_asset_hydration_retry(std::move(result)); },
  });
}

Value pending_asset_hydration() { return pending.result; }

bool is_asset_hydration_retry_running() { return retry_running; }

void reset_asset_hydration_for_testing() {
  pending = Pending{};
  retry_running = false;
}

}  // namespace zorva::app::action::session
