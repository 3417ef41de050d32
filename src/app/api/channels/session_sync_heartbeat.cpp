/*
 * Reports usage on the acknowledged session stream and notices when that stream has gone quiet. An
 * acknowledgement starts a periodic timer whose heartbeats carry the provider's fields and the
 * egress bytes not yet reported. Separately, a chain of one-shot timers measures the time since
 * something last arrived, pings a quiet socket, and at the limit drops the stream and schedules a
 * reconnect. Both timers and the held record live in cells(), and each silence check carries its
 * connection token, so one meant for a replaced record does nothing.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/usage/egress.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::api::channels::session_sync {

namespace egress = app::usage::egress;

Value default_heartbeat_fields() { return Value::map({{"playback-active?"_kw, false}}); }

void authenticated() {
  Cells& c = cells();
  if (!c.session_stream) return;
  // Must be set before start_heartbeat(), whose immediate heartbeat is skipped on a record that is
  // not yet authenticated.
  c.session_stream->authenticated = true;
  c.accepted_credential = auth::session::auth_session_credential();
  if (!c.authenticated.is_completed()) c.authenticated.complete(true);
  start_heartbeat();
}

void start_heartbeat() {
  stop_heartbeat();
  egress::clear();
  send_heartbeat();
  cells().heartbeat_timer = async::Loop::current().start_periodic(
      std::chrono::duration_cast<async::Duration>(kHeartbeatInterval), [] { send_heartbeat(); });
}

Value send_heartbeat() { return send_heartbeat(cells().session_stream); }

Value send_heartbeat(const std::shared_ptr<StreamRecord>& record) {
  if (!record || !record->authenticated) return Value();
  // Read before the provider runs: bytes counted from here on stay pending for the next one.
  const std::int64_t pending = egress::pending_bytes();
  const Value fields = heartbeat_fields_provider_slot().get()();
  Value frame = Value::map({{"message-type"_kw, "usage-heartbeat"_kw}, {"app-active?"_kw, true}});
  // The provider may override the two fields above, but not the byte count, which is added after
  // its fields. A result that is not a map adds nothing.
  if (fields.is_map())
    for (const MapEntry& e : fields.entries()) frame = std::move(frame).assoc(e.key, e.val);
  frame = std::move(frame).assoc("firebase-egress-bytes"_kw, pending);
  const Value sent = record->send(edn::print(frame));
  // A false or nil send leaves the bytes pending for the next heartbeat. Only the amount read is
  // drained: with 500 read and 200 more counted while the provider ran, the 200 remain.
  if (sent == Value(true)) egress::drain_pending_bytes(pending);
  return sent;
}

void stop_heartbeat() { cells().heartbeat_timer.cancel(); }

Value stop_heartbeat(const std::shared_ptr<StreamRecord>& record) {
  stop_heartbeat();
  return send_heartbeat(record);
}

Slot<HeartbeatFieldsProvider>& heartbeat_fields_provider_slot() {
  static Slot<HeartbeatFieldsProvider> slot(default_heartbeat_fields);
  return slot;
}

HeartbeatFieldsProvider set_heartbeat_fields_provider(HeartbeatFieldsProvider provider) {
  // An empty provider becomes the default, because send_heartbeat() calls whatever the slot holds
  // without testing it.
  return heartbeat_fields_provider_slot().install(provider ? std::move(provider) : default_heartbeat_fields);
}

// --- silence ---------------------------------------------------------------------------------------

namespace {

bool holds(const Cells& c, std::int64_t token) {
  return c.session_stream && c.session_stream->connection_token == token;
}

void arm(std::int64_t token, async::Duration delay) {
  cells().silence_timer = async::Loop::current().start_timer(delay, [token] { check_silence(token); });
}

}  // namespace

Slot<StreamLostHandler>& stream_lost_handler_slot() {
  static Slot<StreamLostHandler> slot;
  return slot;
}

void heard(std::int64_t token) {
  Cells& c = cells();
  if (holds(c, token)) c.last_heard = async::Loop::current().now();
}

void check_silence(std::int64_t token) {
  Cells& c = cells();
  // Returning without arming ends the chain for a stream that is gone.
  if (!holds(c, token)) return;
  const async::Duration limit = std::chrono::duration_cast<async::Duration>(kSilenceLimit);
  const async::Duration step = std::chrono::duration_cast<async::Duration>(kPingInterval);
  const async::Duration silent = async::Loop::current().now() - c.last_heard;
  if (silent >= limit) {
    log::line("[SESSION] nothing arrived on the session stream for a while: it is opened again",
              Value::map({{"silent-ms"_kw, std::chrono::duration_cast<std::chrono::milliseconds>(silent).count()}}));
    drop_stream(token);
    schedule_reconnect();
    if (const StreamLostHandler& lost = stream_lost_handler_slot().get()) lost();
    return;
  }
  // A quiet stream is asked for a word; its answer, like any frame, ends the silence.
  if (silent >= step && c.session_stream->connection) c.session_stream->connection->ping();
  // Wakes at the next whole step of silence or at the limit, whichever is first. With a step of 10
  // s and a limit of 25 s, 12 s of silence gives 20 - 12 = 8 s, and 20 s gives 25 - 20 = 5 s.
  // Silence is below the limit here, so the delay stays positive.
  const async::Duration next_step = step * (silent / step + 1);
  arm(token, std::min(next_step, limit) - silent);
}

}  // namespace zorva::api::channels::session_sync
