// The playback assets that a session action's reply needs: fetched by id and stored before the
// reply's snapshot is applied, and, when the fetch fails, fetched again in the background after
// 2, 4, 8, 16 and 32 seconds, then given up. Loop thread only.
//
// Invariants:
// (1) At most one retry loop runs (its running flag is taken by compare-and-set); a result queued
//     while it runs is picked up by its next pass, and only the latest queued result is retried.
// (2) A queued result belongs to the sign-in (auth generation) under which it was queued: once
//     that generation has ended, the retry drops it and stops instead of fetching.
#pragma once

#include <chrono>

#include "core/async_clock.h"
#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::action::session {

inline constexpr std::chrono::seconds kAssetHydrationRetryInterval{2};
// Failed passes of the retry for one result before it is dropped.
inline constexpr int kAssetHydrationRetryAttempts = 5;
// The wait before a pass after `failures` failed ones: the interval, doubled for each.
async::Duration asset_hydration_retry_wait(int failures);

// The snapshot's song, ambience and image assets (ids from texts or asset maps, each once, in
// that order) fetched and stored, which also retries a sync waiting for them. True when there was
// nothing to fetch or the assets were stored; false when the fetch failed or anything threw.
// The ids are fetched whether or not the store has them.
async::Task<bool> hydrate_current_assets(Value action_result);

// Keeps the result as the pending hydration (replacing an earlier one) and starts the retry loop.
void queue_asset_hydration_retry(Value action_result);

// The retry loop: while a result is pending, waits asset_hydration_retry_wait() and hydrates it
// when it is still the pending one and its sign-in is current; after kAssetHydrationRetryAttempts
// failures the result is dropped. Returns at once when a loop runs.
async::Task<void> retry_pending_asset_hydration();

// Installs the two operations above as the session actions' asset hydration (start-up).
void install_into_session_actions();

// The pending result, or nil; whether the loop runs (tests and diagnostics).
Value pending_asset_hydration();
bool is_asset_hydration_retry_running();
// Forgets the pending result and the running flag, as at start-up (tests).
void reset_asset_hydration_for_testing();

}  // namespace zorva::app::action::session
