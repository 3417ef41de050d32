// Opening the speech stream of a hosted listening run, and the adapter the run controller drives
// it through.
#include <exception>
#include <utility>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/api/intents_framework/request_specs/requests.h"
#include "app/data/config.h"
#include "app/data/data_structures/asr_lifecycle.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::api::channels::asr_stream {

namespace {

namespace websocket = transport::websocket;

// Distinguishes a sign-in that was replaced, which concerns the whole session, from a failure of
// this one connection. In the second case the record stays, in phase :failed, so the stream still
// counts as connected but not as active until it is closed or its socket ends.
void on_socket_error(std::int64_t generation, std::int64_t auth_generation,
                     const std::function<void(const Value&)>& on_error, const Value& error) {
  // Checked before the stream generation, so even a superseded connection can report it. The auth
  // generation of the connection goes along, and neither the record nor the caller's handler is
  // involved.
  if (app::auth::invalidation::is_replacement_error(error)) {
    app::auth::invalidation::request(error.assoc("auth-generation"_kw, auth_generation));
    return;
  }
  // Empty for a superseded connection, and also before connect_asr_stream has stored its record; a
  // failure that early reaches the caller through the connect result instead.
  std::optional<StreamRecord> s = current_stream(generation);
  if (!s) return;
  const std::string text = error_text(error);
  // Ends a connect that is still waiting with this failure, instead of leaving it to run into its
  // 30 second limit.
  complete_start(*s, action_result::failure("asr-stream-connection-failed"_kw, text));
  s->phase = "failed"_kw;
  state().asr_stream = *s;
  run_controller().handle_stream_event(
      Value::map({{"event-type"_kw, "failed"_kw},
                  {"transport-generation"_kw, generation},
                  {"recoverable?"_kw, true},
                  {"error"_kw, Value::map({{"code"_kw, "asr-stream-connection-failed"_kw}, {"message"_kw, text}})}}));
  if (on_error) on_error(error);
}

// An orderly close clears the record before it closes the socket, so the socket's end finds no
// current stream here and no second "closed" event is sent. Only an end that nobody on this side
// asked for gets past the check.
void on_socket_done(std::int64_t generation, const std::function<void()>& on_done) {
  std::optional<StreamRecord> s = current_stream(generation);
  if (!s) return;
  complete_start(*s, action_result::failure("asr-stream-closed"_kw, "ASR stream closed before startup completed."));
  state().asr_stream.reset();
  run_controller().handle_stream_event(Value::map(
      {{"event-type"_kw, "closed"_kw},
       {"transport-generation"_kw, generation},
       {"recoverable?"_kw, true},
       {"error"_kw, Value::map({{"code"_kw, "asr-stream-closed"_kw}, {"message"_kw, "ASR stream closed."}})}}));
  if (on_done) on_done();
}

}  // namespace

// Closes the previous stream, opens the socket, stores the record and waits for the start reply.
// Other work can run during each wait, so after each one the generation is checked again before
// shared state is touched.
async::Task<Value> connect_asr_stream(ConnectOptions options) {
  State& st = state();
  Value previous;
  if (st.asr_stream) {
    const async::Task<Value> closing = close_asr_stream(Value::map());
    previous = co_await closing;
  } else {
    previous =
        data_structures::asr_lifecycle::atomic_shutdown_result(Value::map({{"fence-status"_kw, "already-closed"_kw}}));
  }
  // No new socket is opened after a failed close. The close result is returned with its own error
  // if it has one, else with a general one, so the caller finds an :error either way.
  if (!previous.get("success"_kw).truthy()) {
    Value error = previous.get("error"_kw);
    if (!error.truthy())
      error = Value::map({{"code"_kw, "asr-previous-stream-close-failed"_kw},
                          {"message"_kw, "The previous ASR stream did not close cleanly."}});
    co_return previous.assoc("error"_kw, error);
  }

  const std::string url = config::asr_stream_url();
  // Taken only after the previous close, which advances the counter too: if stream 4 is closed,
  // the counter goes to 5 and this stream gets 6. It also supersedes an earlier connect still
  // waiting for its socket.
  const std::int64_t generation = ++st.asr_stream_generation;
  const std::int64_t auth_generation = app::auth::generation::current();
  // Registered before the socket opens, so the controller already accepts this generation when the
  // first event arrives and ignores late events of the previous stream.
  run_controller().register_transport_generation(generation);
  async::Completer<Value> start;

  websocket::ConnectOptions socket;
  socket.url = url;
  // The callbacks hold copies of the numbers and handlers, because they can run after this
  // coroutine has ended.
  socket.on_message = [generation, auth_generation, handler = options.on_message](const Value& text) {
    handle_message(generation, auth_generation, handler, text);
  };
  socket.on_error = [generation, auth_generation, handler = options.on_error](const Value& error) {
    on_socket_error(generation, auth_generation, handler, error);
  };
  socket.on_done = [generation, handler = options.on_done] { on_socket_done(generation, handler); };

  websocket::ConnectResult connection;
  // A thrown connect error becomes an ordinary failure result, as callers are promised that
  // nothing is thrown.
  try {
    const async::Task<websocket::ConnectResult> connecting = websocket::connect(std::move(socket));
    connection = co_await connecting;
  } catch (...) {
    connection.result = action_result::failure("websocket-connect-failed"_kw, log::describe(std::current_exception()),
                                               Value::map({{"url"_kw, url}}));
    connection.connection = nullptr;
  }

  // A close, a discard or a newer connect ran during the wait. No record refers to this socket
  // yet, so it must be closed here or it would stay open with no owner.
  if (st.asr_stream_generation != generation) {
    if (connection.connection) connection.connection->close();
    co_return action_result::failure("asr-stream-stale"_kw,
                                     "ASR stream connection completed after it was invalidated.");
  }
  if (!connection.result.get("success"_kw).truthy() || !connection.connection) co_return connection.result;

  const Value payload = options.payload.is_map() ? options.payload : Value::map();
  const Value message =
      intents_framework::specs::requests::asr_stream_wire_body(payload.assoc("transport-generation"_kw, generation));

  StreamRecord record;
  record.channel = connection.connection;
  record.url = connection.connection->url();
  const std::shared_ptr<websocket::Connection> channel = connection.connection;
  // Both functions share ownership of the connection, so a copy of the record taken by a waiting
  // operation can still send or close after the shared record is gone.
  record.send = [channel](const Value& frame) { return channel->send(frame); };
  record.close = [channel] { channel->close(); };
  record.generation = generation;
  // Audio, control requests and wake frames are refused in this phase. The start message is only
  // stored on the record here, not sent.
  record.phase = "authenticating"_kw;
  record.authenticated = false;
  record.pending_start_payload = edn::print(message);
  // Kept on the record so that a socket error, a socket end or a close can finish the wait below.
  record.start_completer = start;
  st.asr_stream = std::move(record);

  Value result;
  std::string failure;
  // The exception is only noted in the handler, because C++ does not allow co_await inside a catch
  // block and the timeout path has to await a close.
  bool started = false;
  try {
    const async::Future<Value> reply = within(start.future(), kStartTimeout, "no start reply within 30 seconds");
    result = co_await reply;
    started = true;
  } catch (...) {
    failure = log::describe(std::current_exception());
  }
  if (started) {
    // Looked up afresh, so that changes made to the record during the wait, such as its phase, are
    // kept. The result may also be a failure; it is returned unchanged.
    if (std::optional<StreamRecord> s = current_stream(generation)) {
      const Value data = response_data(result);
      s->start_completer.reset();
      s->stream_id = data.get("stream-id"_kw);
      s->provider_generation = data.get("provider-generation"_kw);
      st.asr_stream = std::move(*s);
    }
    co_return result;
  }
  // close_asr_stream closes whatever stream is current, so it is called only while that is still
  // this one. Its result is dropped, as the caller is told of the timeout.
  if (current_stream(generation)) {
    const async::Task<Value> closing = close_asr_stream(Value::map());
    co_await closing;
  }
  co_return action_result::failure("asr-stream-start-timeout"_kw,
                                   "Timed out waiting for the ASR stream to start: " + failure);
}

// The lambdas turn the tasks of the stream's coroutines into the futures the adapter promises. The
// other operations already have the right type and are stored directly.
Adapter adapter() {
  Adapter a;
  a.connect = [](ConnectOptions o) -> async::Future<Value> { return connect_asr_stream(std::move(o)); };
  a.close = [](Value o) -> async::Future<Value> { return close_asr_stream(std::move(o)); };
  a.send_audio = [](Value f) -> async::Future<Value> { return send_audio_chunk(std::move(f)); };
  a.send_control = [](Value k, Value p) -> async::Future<Value> {
    return send_control_command(std::move(k), std::move(p));
  };
  a.send_wake_hint = [](Value h) -> async::Future<Value> { return send_wake_hint(std::move(h)); };
  a.send_transcript_candidate = &submit_transcript_candidate;
  a.send_local_event = &submit_transcript_candidate;
  a.report_vad_activity = &report_vad_activity;
  a.is_active = &is_asr_stream_active;
  a.is_connected = &is_asr_stream_connected;
  return a;
}

}  // namespace zorva::api::channels::asr_stream
