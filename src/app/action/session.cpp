/*
 * Sends a session intent to the backend and brings the loading flags and the local store in line
 * with the reply. submit() wraps submit_operation() with the loading action, the error text and
 * the cleanup after a raised error; submit_operation() posts the intent and works through a
 * successful reply. There the order matters: the playback assets are fetched before the snapshot
 * is handed to the sync queue, and a failed fetch is queued for retry without holding the snapshot
 * back. What fetches assets and what reacts to a lost session sit in slots, so other code can
 * install its own.
 */
#include "app/action/session.h"

#include <exception>
#include <utility>

#include "app/action/session_hydration.h"
#include "app/action/transient.h"
#include "app/api/auth/invalidation.h"
#include "app/api/client.h"
#include "app/state/queries_session.h"
#include "app/sync/join_requests.h"
#include "app/sync/sync_queue.h"
#include "core/best_effort.h"

namespace zorva::app::action::session {

// Starts out empty, which submit() tests before it calls.
Slot<SessionGone>& session_gone_slot() {
  static Slot<SessionGone> slot;
  return slot;
}

Slot<AssetHydration>& asset_hydration_slot() {
  static Slot<AssetHydration> slot(
      AssetHydration{[](Value result) -> async::Future<bool> { return hydrate_current_assets(std::move(result)); },
                     [](Value result) { queue_asset_hydration_retry(std::move(result)); }});
  return slot;
}

namespace {

// Turns each outcome of the fetch into a bool. Without an installed fetcher it answers true, so
// submit_operation() queues no retry.
async::Task<bool> hydrate(Value result) {
  const AssetHydration& h = asset_hydration_slot().get();
  if (!h.hydrate_current_assets) co_return true;
  // Copied out of the slot, so installing another fetcher while this one is suspended does not
  // destroy the function being run.
  auto fetch = h.hydrate_current_assets;
  try {
    co_return co_await fetch(std::move(result));
  } catch (...) {
    best_effort::gave_up("the session's asset hydration",
                         "it counts as a failed fetch; the snapshot is applied all the same", std::current_exception());
  }
  co_return false;
}

void queue_retry(Value result) {
  const AssetHydration& h = asset_hydration_slot().get();
  if (h.queue_asset_hydration_retry) h.queue_asset_hydration_retry(std::move(result));
}

// Only nil counts as absent, so a false value ends the search. The order of the paths is the
// precedence: a reply with a snapshot under both :action-result :data and the top level yields the
// first.
Value first_present(const Value& result, std::initializer_list<std::initializer_list<Value>> paths) {
  for (const auto& path : paths) {
    Value v = get_in(result, path);
    if (!v.is_nil()) return v;
  }
  return Value();
}

}  // namespace

Value action_session_snapshot(const Value& result) {
  return first_present(result, {{"action-result"_kw, "data"_kw, "session-snapshot"_kw},
                                {"action-result"_kw, "data"_kw, "tx-result"_kw, "session-snapshot"_kw},
                                {"action-result"_kw, "tx-result"_kw, "session-snapshot"_kw},
                                {"session-snapshot"_kw}});
}

Value action_sync_metadata(const Value& result) {
  return first_present(result, {{"action-result"_kw, "data"_kw, "tx-result"_kw, "sync-metadata"_kw},
                                {"action-result"_kw, "tx-result"_kw, "sync-metadata"_kw},
                                {"sync-metadata"_kw}});
}

Value apply_session_snapshot(const Value& result) {
  Value snapshot = action_session_snapshot(result);
  // The status is :missing and not :failed, so submit_operation() does not mark a reply without a
  // snapshot as a failed local sync.
  if (snapshot.is_nil()) return Value::map({{"status"_kw, "missing"_kw}, {"reason"_kw, "missing-session-snapshot"_kw}});
  return sync::reconcile::apply_session_sync(
      Value::map({{"session-snapshot"_kw, std::move(snapshot)}, {"sync-metadata"_kw, action_sync_metadata(result)}}));
}

async::Task<Value> submit_operation(Value intent, Value payload, bool moving) {
  if (moving) transient::begin_move(intent);
  Value result = co_await api::client::submit_intent(intent, std::move(payload));
  // Anything but true is a failure, a missing :success included; such a reply returns before its
  // assets or snapshot are looked at.
  if (result.get("success"_kw) != Value(true)) {
    if (moving) transient::settle_move(intent);
    co_return result;
  }
  if (result.get("status"_kw) == "pending"_kw) {
    sync::reconcile::set_pending_join_request(result.get("join-request"_kw));
    // The backend has the request and waits for the host, who may take any time or decline: the
    // move is over, so no watchdog later calls the server unreachable. The pending request keeps
    // the join busy until its answer; an approval places the user.
    if (moving) transient::settle_move(intent);
  }
  const bool hydrated = co_await hydrate(result);
  if (!hydrated) queue_retry(result);
  Value applied = apply_session_snapshot(result);
  // The backend has already acted, so a snapshot the store could not take is noted beside :success
  // and does not turn it into a failure.
  if (applied.get("status"_kw) == "failed"_kw) {
    result = std::move(result)
                 .assoc("local-session-sync-failed?"_kw, true)
                 .assoc("local-session-sync-error"_kw, std::move(applied));
  }
  co_return result;
}

// The transport codes are tested first, so a timeout that carries a technical message still shows
// kUnreachableMessage. An error that is not a map, or whose message is missing or only spaces,
// tabs and newlines, gives kFailedMessage.
Value failure_message(const Value& result) {
  const Value error = result.get("error"_kw);
  const Value code = error.is_map() ? error.get("code"_kw) : Value();
  if (code == "http-request-timeout"_kw || code == "http-request-failed"_kw || code == "invalid-edn-response"_kw)
    return Value(kUnreachableMessage);
  const Value message = error.is_map() ? error.get("message"_kw) : Value();
  if (message.is_string() && message.as_string().find_first_not_of(" \t\n") != std::string_view::npos) return message;
  return Value(kFailedMessage);
}

async::Task<Value> submit(Value intent, Value payload, SubmitOptions options) {
  // Read before the payload is moved into the request; the session check at the end needs it.
  const Value session_id = payload.get("session-id"_kw);
  if (!options.preserve_loading) options.keep_message ? transient::begin_quietly(intent) : transient::begin(intent);
  // Held until after the cleanup below, so a raised error and an ordinary result settle the
  // loading action in the same place.
  std::exception_ptr error;
  Value result;
  try {
    result = co_await submit_operation(intent, std::move(payload), options.moving);
  } catch (...) {
    error = std::current_exception();
  }
  if (!options.preserve_loading) {
    if (options.keep_message)
      transient::settle();
    else if (error)
      transient::settle_with_error(Value(kFailedMessage));
    else if (result.get("success"_kw) != Value(true) && !auth::invalidation::is_replacement_error(result))
      transient::settle_with_error(failure_message(result));
    else
      transient::settle();
  }
  if (error) {
    // The raise skipped the places where submit_operation() settles the move, so it is done here.
    if (options.moving) transient::settle_move(intent);
    std::rethrow_exception(error);
  }
  // The current session is read now and not at sending. If the request named session A and the
  // user has since moved to B, the answer about A does not report B as gone.
  if (get_in(result, {"error"_kw, "code"_kw}) == "session-not-found"_kw && !session_id.is_nil() &&
      session_id == state::queries::current_session_id())
    if (const SessionGone& gone = session_gone_slot().get()) gone(session_id);
  co_return result;
}

}  // namespace zorva::app::action::session
