/*
 * Opens, drops and reopens the session socket, and renews the auth session when the backend
 * refuses a credential it had accepted before. State lives in the shared cells; a connection
 * attempt captures its token and generations, and what arrives after a wait or through an error or
 * done callback is checked against them. A lost socket goes through drop_stream and then
 * schedule_reconnect, whose timer calls connect_session_stream again. A deliberate disconnect
 * instead raises both counters, which makes earlier attempts stale.
 */
#include <algorithm>
#include <chrono>
#include <memory>
#include <utility>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/async/within.h"
#include "app/data/action_result.h"
#include "app/data/config.h"
#include "core/log.h"

namespace zorva::api::channels::session_sync {

namespace websocket = transport::websocket;
namespace invalidation = app::auth::invalidation;

namespace {

Value stale_result() {
  return action_result::failure("session-stream-stale"_kw,
                                "Session stream connection completed after it was invalidated.",
                                Value::map({{"stale?"_kw, true}}));
}

void on_socket_error(std::int64_t t, std::int64_t r, std::int64_t g, const Value& error) {
  if (!is_current_connection_attempt(t, r, g)) return;
  if (invalidation::is_replacement_error(error)) {
    // The forced sign-out ends the stream; neither a drop nor a reconnect happens here.
    invalidation::request(error.assoc("auth-generation"_kw, g));
    return;
  }
  // The drop comes first, because the reconnect timer does nothing while a record is held.
  drop_stream(t);
  schedule_reconnect();
}

// A socket may report an error and then its end. The second call finds no record to close and a
// reconnect already pending, so only one is scheduled.
void on_socket_done(std::int64_t t, std::int64_t r, std::int64_t g) {
  if (!is_current_connection_attempt(t, r, g)) return;
  drop_stream(t);
  schedule_reconnect();
}

}  // namespace

async::Task<Value> connect_session_stream() {
  Cells& c = cells();
  const std::int64_t g = app::auth::generation::current();
  if (c.session_stream) {
    if (c.session_stream->auth_generation == g) co_return action_result::success();
    // A stream of an older auth generation is closed first. The nested call then finds no record
    // and opens a new one, so it goes no deeper.
    disconnect_session_stream();
    co_return co_await connect_session_stream();
  }
  // Set before the wait, since schedule_reconnect does nothing unless a stream is wanted.
  c.connect_wanted = true;
  // A new token makes earlier attempts stale, while the reconnect generation is only read here.
  const std::int64_t t = ++c.connection_token;
  const std::int64_t r = c.reconnect_generation;

  websocket::ConnectOptions options;
  options.url = config::session_stream_url();
  options.on_message = [t, r, g](const Value& raw) {
    heard(t);
    receive(t, r, g, raw);
  };
  options.on_pong = [t] { heard(t); };
  options.on_error = [t, r, g](const Value& error) { on_socket_error(t, r, g, error); };
  options.on_done = [t, r, g] { on_socket_done(t, r, g); };
  // Copied now because the options are moved into the connect call.
  const std::string url = options.url;
  websocket::ConnectResult result = co_await websocket::connect(std::move(options));

  // The cells may have been replaced meanwhile; always reach them afresh.
  Cells& now = cells();
  if (!is_current_connection_attempt(t, r, g)) {
    // This connection never reached the cells, so nobody else would close it.
    if (result.connection) result.connection->close();
    co_return stale_result();
  }
  if (result.result.get("success"_kw) != Value(true)) {
    schedule_reconnect();
    co_return result.result;
  }
  auto record = std::make_shared<StreamRecord>();
  record->connection = std::move(result.connection);
  record->url = url;
  record->connection_token = t;
  record->auth_generation = g;
  now.session_stream = std::move(record);
  // Success starts the back-off over, so the next loss waits the base delay again.
  now.reconnect_attempt = 0;
  now.reconnect_scheduled = false;
  // A handshake that hangs is silence too.
  now.last_heard = async::Loop::current().now();
  check_silence(t);
  co_return action_result::success();
}

Value disconnect_session_stream() {
  Cells& c = cells();
  // Raising both counters silences callbacks of the old socket, a connect still waiting and a
  // reconnect timer already set.
  ++c.reconnect_generation;
  ++c.connection_token;
  c.connect_wanted = false;
  c.reconnect_attempt = 0;
  c.reconnect_scheduled = false;
  c.reconnect_timer.cancel();
  c.inbox.clear();
  c.placed = async::Completer<bool>();
  c.authenticated = async::Completer<bool>();
  c.failed_assets.clear();
  c.named_snapshot = Value();
  c.asset_retry_timer.cancel();
  std::shared_ptr<StreamRecord> record = c.session_stream;
  stop_heartbeat(record);
  c.silence_timer.cancel();
  // The cell is emptied before the close, so code the close runs finds no held stream.
  c.session_stream = nullptr;
  if (record) record->close();
  return action_result::success();
}

namespace {

// The stream stays refused: the session cannot be followed through it any more.
void refusal_stands() {
  if (AuthenticationRefusedHandler h = authentication_refused_handler_slot().get()) h();
}

}  // namespace

async::Task<void> renew_refused_auth_session() {
  const Value credential = auth::session::auth_session_credential();
  // Only a credential that was accepted earlier is worth renewing; one never accepted would be
  // refused again.
  if (credential.is_nil() || credential != cells().accepted_credential) {
    refusal_stands();
    co_return;
  }
  // Taken before the wait, so a second refusal meanwhile opens no second auth session.
  cells().accepted_credential = Value();
  const std::int64_t g = app::auth::generation::current();
  // A disconnect meanwhile (a sign-out begins with one) means the stream is no longer wanted.
  const std::int64_t wanted = cells().reconnect_generation;
  const Value opened = co_await auth::session::establish_auth_session();
  // The auth session or the wish for a stream changed during the wait, so the outcome concerns
  // nobody and the handler is not called.
  if (app::auth::generation::current() != g || cells().reconnect_generation != wanted) co_return;
  if (opened.get("success"_kw) != Value(true) || auth::session::auth_session_credential() == credential) {
    // Not renewed: a later refusal of the same credential may try again.
    cells().accepted_credential = credential;
    refusal_stands();
    co_return;
  }
  log::line("[SESSION] the backend no longer knew the stream's auth session; a new one was opened",
            Value::map({{"auth-generation"_kw, g}}));
  // Needed before connecting: with a record of the same auth generation still held,
  // connect_session_stream would return success without opening anything.
  disconnect_session_stream();
  co_await connect_session_stream();
}

async::Task<bool> wait_for_authentication() {
  if (is_session_stream_authenticated()) co_return true;
  co_return co_await app::async_wait::value_within(
      cells().authenticated.future(), std::chrono::duration_cast<async::Duration>(kAuthenticationWait), false);
}

void drop_stream(std::int64_t token) {
  Cells& c = cells();
  std::shared_ptr<StreamRecord> record = c.session_stream;
  // A late drop for an older socket must not close the newer stream.
  if (record && record->connection_token != token) return;
  stop_heartbeat(record);
  c.silence_timer.cancel();
  c.session_stream = nullptr;
  // A new completer, so later waiters wait for the next acknowledgement rather than see the old
  // one.
  c.authenticated = async::Completer<bool>();
  if (record) record->close();
}

void schedule_reconnect() {
  Cells& c = cells();
  if (!c.connect_wanted || c.reconnect_scheduled) return;
  c.reconnect_scheduled = true;
  const std::int64_t r = c.reconnect_generation;
  // Read before the attempt count rises, so the first reconnect waits 1000 ms.
  const std::int64_t delay = reconnect_delay_ms();
  ++c.reconnect_attempt;
  c.reconnect_timer = async::Loop::current().start_timer(std::chrono::milliseconds(delay), [r] {
    Cells& now = cells();
    // A disconnect or a stream opened in the meantime makes this timer pointless.
    if (now.reconnect_generation != r || now.session_stream) return;
    now.reconnect_scheduled = false;
    // Schedules the next reconnect itself when it fails.
    connect_session_stream();
  });
}

std::int64_t reconnect_delay_ms() {
  // Attempts 0 to 4 give 1000, 2000, 4000, 8000 and 16000 ms; from 5 on, 32000 is cut to 30000.
  // The cap on n also keeps the shift small however long the backend stays away.
  const std::int64_t n = std::min<std::int64_t>(cells().reconnect_attempt, 5);
  return std::min(kReconnectMaxDelayMs, kReconnectBaseDelayMs * (std::int64_t{1} << n));
}

}  // namespace zorva::api::channels::session_sync
