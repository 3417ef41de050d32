// The session stream: the one long-lived WebSocket between the application and the backend for the
// signed-in account. Loop thread only.
//
// It opens the socket with the account's credentials in the query, waits for the backend's
// authentication acknowledgement, reports usage in heartbeats while authenticated, reconnects by
// itself with back-off, and hands every inbound message, one at a time and in arrival order, to
// its handler. An account-replacement message or socket error goes to the forced sign-out
// (app::auth::invalidation::request) and never into the inbox.
//
// A connection attempt is identified by the triple it captures when it starts: its connection
// token, the reconnect generation and the auth generation. Every socket callback and every queued
// inbox entry checks that its attempt is still current first, so a newer attempt, a disconnect or
// a change of the signed-in auth session silences everything an older socket still delivers.
//
// Invariants:
// (1) A stream record is held from a successful connect until the stream is dropped or
//     disconnected; its authenticated flag turns true at most once.
// (2) At most one reconnect is pending, and only while a stream is wanted.
// (3) At most one inbox drain runs; entries are handled strictly one after another.
// (4) The heartbeat timer runs only between an acknowledgement and the next drop, disconnect or
//     acknowledgement.
// (5) The silence timer runs only while a record is held, and belongs to that record.
// (6) None of these operations throws to its caller, except receive() on a frame that is not EDN
//     (the socket callback's boundary logs it; the socket stays open).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::api::channels::session_sync {

inline constexpr std::int64_t kReconnectBaseDelayMs = 1000;
inline constexpr std::int64_t kReconnectMaxDelayMs = 30000;
inline constexpr std::chrono::milliseconds kAuthenticationWait{2000};
inline constexpr std::chrono::milliseconds kHeartbeatInterval{30000};
// A stream on which nothing arrives for kSilenceLimit (no frame, no answer to a ping) is taken for
// lost, as a link that went down leaves a socket that never says so: it is closed and opened
// again. While nothing arrives, a ping goes out after every kPingInterval of the silence.
inline constexpr std::chrono::milliseconds kSilenceLimit{30000};
inline constexpr std::chrono::milliseconds kPingInterval{10000};
// How long a snapshot waits for its missing playback assets before it is applied without them;
// well inside sign-in's placement wait.
inline constexpr std::chrono::milliseconds kCurrentAssetsWait{5000};
// A failed fetch of those assets is asked for again 2 s later, then after a wait that doubles up
// to 30 s (2, 4, 8, 16, 30, 30 … seconds), for as long as the newest snapshot names the asset and
// the store lacks it: by a kit timer, and by no sync that comes earlier.
inline constexpr std::chrono::milliseconds kCurrentAssetsRetryInterval{2000};
inline constexpr std::chrono::milliseconds kCurrentAssetsMaxRetryInterval{30000};

// --- state ----------------------------------------------------------------------------------------
// True only when `token` and `reconnect_generation` are the current ones and `auth_generation` is
// the current auth generation.
bool is_current_connection_attempt(std::int64_t token, std::int64_t reconnect_generation, std::int64_t auth_generation);
// A record is held and has been acknowledged.
bool is_session_stream_authenticated();

// --- connection -----------------------------------------------------------------------------------
// Opens the stream unless one of the current auth generation is held. Completes with {:success
// true}, the transport's failure map (a reconnect is then scheduled), or {:success false :stale?
// true :error {:code :session-stream-stale ...}} when the attempt was superseded meanwhile.
async::Task<Value> connect_session_stream();
// Stops wanting a stream: discards unhandled messages, renews the placement and authentication
// completions, sends a last heartbeat on an authenticated stream and closes it. {:success true}.
Value disconnect_session_stream();
// True at once on an authenticated stream, else whether the acknowledgement comes within
// kAuthenticationWait.
async::Task<bool> wait_for_authentication();
// Drops the held record when it belongs to `token` (or none is held): last heartbeat, record
// cleared, authentication completion renewed, socket closed.
void drop_stream(std::int64_t token);
// Arms the one reconnect timer while a stream is wanted and none is pending.
void schedule_reconnect();
// Something arrived on the socket of `token` (a frame or a pong): its silence starts again.
void heard(std::int64_t token);
// The silence check of the held record of `token`: pings after each kPingInterval without a word,
// and after kSilenceLimit drops the stream, schedules its reconnect and calls the stream-lost
// handler. Re-arms itself while the record is held.
void check_silence(std::int64_t token);
// min(kReconnectMaxDelayMs, kReconnectBaseDelayMs * 2^min(attempt, 5)).
std::int64_t reconnect_delay_ms();

// --- messages -------------------------------------------------------------------------------------
// The socket's message callback: decodes the frame (text or bytes) and queues it for handling.
void receive(std::int64_t token, std::int64_t reconnect_generation, std::int64_t auth_generation, const Value& raw);
// Handles queued messages until none is left; completes at once when another drain owns the inbox.
async::Task<void> drain_inbox();
// Dispatches one decoded message and completes when its handler has.
async::Task<void> handle_message(std::int64_t received_at_ms, Value message);
// Hands one text frame to an authenticated socket; false when there is none or writing failed.
bool send_frame(const std::string& text);
// Asks the backend to send the session state again ({:intent-key :resync}).
bool resync();

using SessionListChangedHandler = std::function<async::Future<void>()>;
using SessionInactivityClosedHandler = std::function<async::Future<void>(Value message)>;
// An acknowledgement refused the stream's authentication (:authenticated? not true) and no new
// auth session mends it: the credential was never accepted, or opening a new one failed. A
// refusal that a new auth session answers (the backend forgot the old one, or a sign-in elsewhere
// replaced it) says nothing about the session and does not reach the handler.
using AuthenticationRefusedHandler = std::function<void()>;
// An acknowledgement that accepted it: the backend is reached again.
using AuthenticatedHandler = std::function<void()>;
// The held stream was taken for lost after kSilenceLimit without a word; its reconnect is
// scheduled. Called once per lost stream.
using StreamLostHandler = std::function<void()>;
// The session lifecycle installs these at start; until then (empty) the messages are dropped.
// The setters install into the slots and return the handler they replace.
Slot<SessionListChangedHandler>& session_list_changed_handler_slot();
Slot<SessionInactivityClosedHandler>& session_inactivity_closed_handler_slot();
SessionListChangedHandler set_session_list_changed_handler(SessionListChangedHandler handler);
SessionInactivityClosedHandler set_session_inactivity_closed_handler(SessionInactivityClosedHandler handler);
Slot<AuthenticationRefusedHandler>& authentication_refused_handler_slot();
Slot<AuthenticatedHandler>& authenticated_handler_slot();
Slot<StreamLostHandler>& stream_lost_handler_slot();

// --- placement and session syncs ------------------------------------------------------------------
// A :session-placed message: fetches the snapshot's missing playback assets, applies it as a
// placement and, unless that failed, resolves the placement completion.
async::Task<void> apply_session_placed(Value message);
// Resolves the placement completion unless it is resolved already.
void placed();
// True at once with a current session, else whether a placement comes within `ms`.
async::Task<bool> wait_for_placement(std::int64_t ms);
// A :stage :session-sync message. A snapshot of the current session goes to the run controller's
// observer, then (unless a later sync of the session already waits in the inbox, which supersedes
// it: {:status :superseded}) fetches its missing playback assets, then reaches the reconcile; a
// message without a snapshot but with a recovery state goes to the observer alone (its result);
// anything else is dropped here (nil).
async::Task<Value> apply_session_sync(std::int64_t received_at_ms, Value message);
// Fetches the snapshot's playback assets that the store lacks and no other hydration is fetching,
// stores them and retries the update waiting for assets. Failures are swallowed. Completes true,
// at the latest after kCurrentAssetsWait (a reply after that is still stored when it comes). An id
// whose fetch failed, or whose reply did not bring it, is left out until its back-off has passed
// and is then fetched again by a timer while this snapshot is the newest and names it.
async::Task<bool> hydrate_current_assets(Value snapshot);
// The asset ids the snapshot's playback slots name and the store lacks, first occurrence kept;
// empty without a database value.
Value missing_current_asset_ids(const Value& snapshot);
// The asset id a playback slot names: a text itself, a map's :asset/id, else nil.
Value snapshot_asset_id(const Value& slot_value);

// The speech-recognition run controller's observer of session syncs (receive time in epoch
// milliseconds, sync metadata). The run controller installs it at start; until then (empty) an
// observation completes with nil at once.
using SessionSyncObserver = std::function<async::Future<Value>(std::int64_t received_at_ms, Value sync_metadata)>;
Slot<SessionSyncObserver>& session_sync_observer_slot();

// --- acknowledgement and heartbeat -----------------------------------------------------------------
// The backend acknowledged the held stream: marks it authenticated, resolves the authentication
// completion and starts the heartbeat. Nothing without a record.
void authenticated();
void start_heartbeat();
// Sends a usage heartbeat on the held record; nil when there is none or it is not authenticated,
// else what the socket's send returned (true, false, or nil when already closed).
Value send_heartbeat();
// Cancels the heartbeat timer.
void stop_heartbeat();

// The activity fields of the next heartbeat; the default gives {:playback-active? false}.
// Playback control's activity tracker installs its provider at start; the setter installs into
// the slot and returns the provider it replaces.
using HeartbeatFieldsProvider = std::function<Value()>;
Slot<HeartbeatFieldsProvider>& heartbeat_fields_provider_slot();
HeartbeatFieldsProvider set_heartbeat_fields_provider(HeartbeatFieldsProvider provider);

}  // namespace zorva::api::channels::session_sync
