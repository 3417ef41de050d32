/*
 * Carries frames from the session socket to the code that applies them, one at a time and in order
 * of arrival. A frame of the current connection attempt is decoded and queued in the inbox, and a
 * single drain awaits each entry before it takes the next, so a slow handler holds back those
 * behind it. The attempt is checked on arrival and again when the entry's turn comes, since a
 * reconnect may fall in between. Outgoing frames skip the queue and need an authenticated stream.
 */
#include <exception>
#include <utility>

#include "app/api/auth/invalidation.h"
#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/data/util/edn.h"
#include "app/sync/join_requests.h"
#include "app/sync/live_lines.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::api::channels::session_sync {

namespace invalidation = app::auth::invalidation;
namespace reconcile = app::sync::reconcile;

namespace {

// Every inbound frame is read as text; a binary frame's bytes are taken as its text.
Value frame_text(const Value& raw) {
  if (raw.is_bytes()) {
    const auto b = raw.as_bytes();
    return Value(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  }
  return raw;
}

// Clears the drain flag however the drain ends, its frame destroyed included (a handler whose
// future can never complete destroys the waiting drain), so that the inbox is never wedged. It
// finds the flag when it ends rather than holding it as FlagGuard does: a test's reset replaces
// (and frees) the cells a suspended drain started on.
struct DrainFlag {
  DrainFlag() { cells().draining_inbox = true; }
  ~DrainFlag() { cells().draining_inbox = false; }
  DrainFlag(const DrainFlag&) = delete;
  DrainFlag& operator=(const DrainFlag&) = delete;
};

}  // namespace

void receive(std::int64_t t, std::int64_t r, std::int64_t g, const Value& raw) {
  if (!is_current_connection_attempt(t, r, g)) return;
  // Taken on arrival, so time spent waiting in the inbox does not shift it.
  const std::int64_t received_at_ms = auth::session::now_ms();
  const Value message = util::edn::decode_edn_object(frame_text(raw));
  // A replacement error bypasses the inbox; queued, it would wait behind a handler that is still
  // suspended.
  if (invalidation::is_replacement_error(message)) {
    const Value text = invalidation::replacement_message(message);
    invalidation::request(message.assoc("auth-generation"_kw, g).assoc("message"_kw, text));
    return;
  }
  // The three numbers are stored as fields for is_superseded_in_inbox() and captured again for the
  // check inside `run`.
  cells().inbox.push_back(InboxEntry{message, t, r, g, [t, r, g, received_at_ms, message]() -> async::Future<void> {
                                       if (!is_current_connection_attempt(t, r, g)) return async::Future<void>::ready();
                                       return handle_message(received_at_ms, message);
                                     }});
  // When a drain is already running this returns at once, and the running one picks up the new
  // entry.
  drain_inbox();
}

async::Task<void> drain_inbox() {
  if (cells().draining_inbox) co_return;
  {
    DrainFlag flag;
    // cells() is called afresh on each pass because a reset during the await frees the old cells;
    // a reference kept across it would dangle.
    while (!cells().inbox.empty()) {
      InboxEntry entry = std::move(cells().inbox.front());
      // Removed before it runs, so that is_superseded_in_inbox() sees only later entries and a
      // sync cannot supersede itself.
      cells().inbox.pop_front();
      std::exception_ptr failure;
      // A failure is logged and the loop goes on. If it escaped, the entries left would sit in the
      // inbox until another frame started a drain.
      try {
        co_await entry.run();
      } catch (...) {
        failure = std::current_exception();
      }
      if (failure) {
        log::line("[SESSION] session message failed", Value::map({{"cause"_kw, log::describe(failure)}}));
      }
    }
  }
}

// The order of the tests matters: a placement is recognised by its type before the session-sync
// stage is looked at, so one that carries that stage is still handled as a placement. A message
// that matches no branch is dropped silently.
async::Task<void> handle_message(std::int64_t received_at_ms, Value message) {
  const Value type = message.get("message-type"_kw);
  const Value stage = message.get("stage"_kw);
  if (type == "websocket-heartbeat"_kw) co_return;
  if (stage == "request-authentication"_kw && type == "authentication-ack"_kw) {
    if (message.get("authenticated?"_kw) == Value(true)) {
      // Runs before the handler, which can therefore already send on the stream.
      authenticated();
      if (AuthenticatedHandler h = authenticated_handler_slot().get()) h();
      co_return;
    }
    // Anything but a literal true counts as a refusal, a missing field included.
    co_await renew_refused_auth_session();
    co_return;
  }
  if (type == "session-inactivity-closed"_kw) {
    // The handler is copied out of its slot, so installing another one during the await does not
    // destroy the one that is running.
    if (SessionInactivityClosedHandler h = session_inactivity_closed_handler_slot().get()) co_await h(message);
    co_return;
  }
  if (type == "session-placed"_kw) {
    co_await apply_session_placed(message);
    co_return;
  }
  if (stage == "session-sync"_kw) {
    co_await apply_session_sync(received_at_ms, message);
    co_return;
  }
  if (type == "transcript-mini-sync"_kw) {
    reconcile::apply_transcript_mini_sync(message);
    co_return;
  }
  if (type == "join-requests"_kw) {
    reconcile::apply_join_requests(message);
    co_return;
  }
  if (type == "join-request-changed"_kw) {
    reconcile::apply_join_request_changed(message.get("join-request"_kw));
    co_return;
  }
  if (type == "session-list-changed"_kw) {
    if (SessionListChangedHandler h = session_list_changed_handler_slot().get()) co_await h();
    co_return;
  }
}

bool is_superseded_in_inbox(const Value& message) {
  const Value session_id = message.get("session-id"_kw);
  const Value version = message.get("session-snapshot"_kw).get("session/version"_kw);
  for (const InboxEntry& e : cells().inbox) {
    const Value& later = e.message;
    // An entry that would not be applied itself must not displace this message: a placement,
    // another session, one without a snapshot map, or one from an outdated attempt.
    if (later.get("stage"_kw) != "session-sync"_kw || later.get("message-type"_kw) == "session-placed"_kw ||
        later.get("session-id"_kw) != session_id || !later.get("session-snapshot"_kw).is_map() ||
        !is_current_connection_attempt(e.connection_token, e.reconnect_generation, e.auth_generation))
      continue;
    const Value later_version = later.get("session-snapshot"_kw).get("session/version"_kw);
    // Version 6 gives way to a waiting 7, and 7 to another 7, but 7 does not give way to a late 5.
    // If either version is not a number, the later arrival wins.
    if (version.is_number() && later_version.is_number() && later_version.as_number() < version.as_number()) continue;
    return true;
  }
  return false;
}

bool send_frame(const std::string& text) {
  const std::shared_ptr<StreamRecord>& record = cells().session_stream;
  if (!record || !record->authenticated || !record->connection) return false;
  // Both false (the write failed) and nil (already closed) come back as false, so true means that
  // the socket took the frame.
  return record->send(text) == Value(true);
}

bool resync() { return send_frame(edn::print(Value::map({{"intent-key"_kw, "resync"_kw}}))); }

Slot<SessionListChangedHandler>& session_list_changed_handler_slot() {
  static Slot<SessionListChangedHandler> slot;
  return slot;
}

Slot<SessionInactivityClosedHandler>& session_inactivity_closed_handler_slot() {
  static Slot<SessionInactivityClosedHandler> slot;
  return slot;
}

Slot<AuthenticationRefusedHandler>& authentication_refused_handler_slot() {
  static Slot<AuthenticationRefusedHandler> slot;
  return slot;
}

Slot<AuthenticatedHandler>& authenticated_handler_slot() {
  static Slot<AuthenticatedHandler> slot;
  return slot;
}

// An empty handler is accepted here; handle_message() tests for one and then ignores the message.
SessionListChangedHandler set_session_list_changed_handler(SessionListChangedHandler handler) {
  return session_list_changed_handler_slot().install(std::move(handler));
}

SessionInactivityClosedHandler set_session_inactivity_closed_handler(SessionInactivityClosedHandler handler) {
  return session_inactivity_closed_handler_slot().install(std::move(handler));
}

}  // namespace zorva::api::channels::session_sync
