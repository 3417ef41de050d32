/*
 * Opens a QWebSocket on an address that carries the session's credentials and relays its events to
 * the caller's callbacks. connect() refreshes the token, makes a shared State and wires the
 * socket's signals to it; a Connection is a thin handle on that State. The handlers hold the State
 * only weakly, so dropping the last handle also silences events still queued. Frames sent before
 * the handshake completes wait in the State until on_open() writes them, and finish() marks the
 * end of the connection.
 */
#include "app/api/transport/websocket.h"

#include <QByteArray>
#include <QUrl>
#include <QWebSocket>
#include <utility>
#include <vector>

#include "app/api/auth/session.h"
#include "app/api/url_encoding.h"
#include "app/data/action_result.h"
#include "core/best_effort.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "core/qtloop/qt_loop.h"

namespace zorva::api::transport::websocket {

namespace {

// Incoming messages beyond this size are refused by the socket.
constexpr qint64 kMaxIncomingMessageBytes = static_cast<qint64>(edn::kDefaultMaxBytes);

// Deletion is left to the event loop because the last handle may be dropped while one of the
// socket's own signals is being delivered. abort() drops the connection at once, without a closing
// handshake.
struct DeleteLater {
  void operator()(QWebSocket* s) const {
    if (s) {
      s->abort();
      s->deleteLater();
    }
  }
};

Value failure(const Value& code, std::string message, const std::string& url) {
  return action_result::failure(code, std::move(message), Value::map({{"url"_kw, url}}));
}

}  // namespace

struct Connection::State : std::enable_shared_from_this<State> {
  std::string url;
  ConnectOptions callbacks;
  std::unique_ptr<QWebSocket, DeleteLater> socket;
  // Ends sending; done, set only by finish(), means the socket itself has ended. Between close()
  // and the disconnection, closed is true and done still false.
  bool closed = false;
  bool done = false;
  // Never reset after a disconnection, so it tells whether the handshake ever completed, not
  // whether the socket is connected now.
  bool open = false;
  bool failed_to_open = false;
  std::vector<Value> waiting;  // frames sent before the handshake completed
  async::Completer<void> finished;

  // Checks the live state because open stays true after a drop. Anything but a string is read as
  // bytes, so callers must pass only those two kinds, which send() ensures.
  bool write(const Value& frame) {
    if (socket->state() != QAbstractSocket::ConnectedState) return false;
    if (frame.is_string()) {
      const std::string_view t = frame.as_string();
      socket->sendTextMessage(QString::fromUtf8(t.data(), static_cast<qsizetype>(t.size())));
    } else {
      const auto b = frame.as_bytes();
      socket->sendBinaryMessage(QByteArray(reinterpret_cast<const char*>(b.data()), static_cast<qsizetype>(b.size())));
    }
    return true;
  }

  // A frame of another kind, such as a map, counts as refused just like one the socket cannot
  // take.
  Value send(const Value& frame) {
    if (closed) return Value();
    bool taken = false;
    if (frame.is_string() || frame.is_bytes()) {
      if (open) {
        taken = write(frame);
      } else if (socket->state() != QAbstractSocket::UnconnectedState) {
        // Also reached when the socket is connected but on_open() has not run yet, so a new frame
        // cannot overtake those already waiting.
        waiting.push_back(frame);
        taken = true;
      }
    }
    if (taken) return true;
    closed = true;
    waiting.clear();
    return false;
  }

  void on_open() {
    open = true;
    std::vector<Value> frames = std::exchange(waiting, {});
    for (const Value& f : frames) {
      if (closed) return;
      // The first refusal ends the flush: with three frames waiting and the second refused, the
      // third is dropped and later send() calls return nil.
      if (!write(f)) {
        closed = true;
        return;
      }
    }
  }

  void on_error() {
    // A failed connection or handshake is one failure, however many errors the socket raises
    // on its way down (the refusal, then the closed connection): it is reported once.
    if (!open && failed_to_open) return;
    if (!open) failed_to_open = true;
    // The socket's error text may quote the address, whose query holds the credentials, so it goes
    // through strip_url_secrets before the caller sees it.
    const Value error = Value::map(
        {{"error"_kw, Value::map({{"code"_kw, "websocket-error"_kw},
                                  {"message"_kw, log::strip_url_secrets(socket->errorString().toStdString())}})}});
    if (callbacks.on_error) callbacks.on_error(error);
    // A socket that never connected reports no disconnection: its failure is its end.
    if (socket->state() == QAbstractSocket::UnconnectedState) finish();
  }

  // A refused handshake can arrive here from on_error() and again from the disconnected handler;
  // done lets only the first through. The flags are set before on_done runs, so a callback that
  // calls send() gets nil.
  void finish() {
    if (done) return;
    done = true;
    closed = true;
    waiting.clear();
    finished.complete();
    if (callbacks.on_done) callbacks.on_done();
  }
};

Connection::Connection(std::shared_ptr<State> state) : state_(std::move(state)) {}
Connection::~Connection() = default;

const std::string& Connection::url() const { return state_->url; }
QWebSocket* Connection::channel() const { return state_->socket.get(); }
bool Connection::is_closed() const { return state_->closed; }

Value Connection::send(const Value& frame) { return state_->send(frame); }

void Connection::ping() {
  State& s = *state_;
  if (s.closed || !s.open || s.socket->state() != QAbstractSocket::ConnectedState) return;
  s.socket->ping();
}

// The future completes when finish() runs, not when this call returns.
std::optional<async::Future<void>> Connection::close() {
  State& s = *state_;
  if (s.closed) return std::nullopt;
  // Set before the socket is touched, so the connection stays closed even if the socket's close()
  // throws.
  s.closed = true;
  s.waiting.clear();
  try {
    s.socket->close();
  } catch (...) {
    best_effort::gave_up("closing the socket", "the connection counts as closed", std::current_exception());
    return std::nullopt;
  }
  if (s.socket->state() == QAbstractSocket::UnconnectedState && !s.done) {
    // Closed before it ever connected: no disconnection will be reported.
    std::weak_ptr<State> weak = state_;
    // Calling finish() directly would run on_done inside the caller's close(). The weak pointer
    // lets a handle dropped meanwhile cancel it.
    async::Loop::current().schedule([weak] {
      if (std::shared_ptr<State> st = weak.lock()) st->finish();
    });
  }
  return s.finished.future();
}

std::string client_platform() { return "linux"; }

// An address ending in "/s" gains "?client_platform=linux", one ending in "/s?x=1" gains
// "&client_platform=linux". Either way a "?" is then present, so the credentials can follow with
// "&".
std::string authenticated_url(std::string_view url) {
  using url_encoding::encode_uri_component;
  std::string out(url);
  out += url.find('?') == std::string_view::npos ? "?" : "&";
  out += "client_platform=" + client_platform();
  const Value token = auth::session::id_token();
  const Value credential = auth::session::auth_session_credential();
  if (token.truthy()) out += "&access_token=" + encode_uri_component(to_text(token));
  if (credential.truthy()) out += "&zorva_session=" + encode_uri_component(to_text(credential));
  return out;
}

async::Task<ConnectResult> connect(ConnectOptions options) {
  co_await auth::session::refresh_id_token();
  // Copied because options is moved into the State below, while the results still need the
  // address.
  const std::string url = options.url;
  if (!auth::session::is_ready()) {
    co_return ConnectResult{
        failure("auth-session-not-ready"_kw, "Authenticated WebSocket credentials are not ready.", url), nullptr};
  }
  try {
    auto* loop = dynamic_cast<async::QtLoop*>(async::Loop::current_or_null());
    if (!loop) throw Error("The WebSocket connector needs the Qt loop.");
    // The query is already percent-encoded, so it is parsed as encoded text; strict mode rejects
    // malformed input instead of repairing it.
    const QUrl address = QUrl::fromEncoded(QByteArray::fromStdString(authenticated_url(url)), QUrl::StrictMode);
    if (!address.isValid() || address.host().isEmpty() || (address.scheme() != "ws" && address.scheme() != "wss"))
      throw Error("The WebSocket address is not a valid ws:// or wss:// URL.");

    auto state = std::make_shared<Connection::State>();
    state->url = url;
    state->callbacks = std::move(options);
    state->socket.reset(new QWebSocket());
    QWebSocket* ws = state->socket.get();
    ws->setMaxAllowedIncomingMessageSize(static_cast<quint64>(kMaxIncomingMessageBytes));
    // The State owns the socket, so handlers holding it strongly would keep both alive after the
    // last Connection is gone.
    std::weak_ptr<Connection::State> weak = state;
    loop->connect(ws, &QWebSocket::connected, [weak] {
      if (auto s = weak.lock()) s->on_open();
    });
    loop->connect(ws, &QWebSocket::textMessageReceived, [weak](const QString& m) {
      auto s = weak.lock();
      if (s && s->callbacks.on_message) s->callbacks.on_message(Value(m.toStdString()));
    });
    loop->connect(ws, &QWebSocket::binaryMessageReceived, [weak](const QByteArray& m) {
      auto s = weak.lock();
      if (s && s->callbacks.on_message)
        s->callbacks.on_message(Value::bytes(std::span<const std::uint8_t>(
            reinterpret_cast<const std::uint8_t*>(m.constData()), static_cast<std::size_t>(m.size()))));
    });
    loop->connect(ws, &QWebSocket::pong, [weak] {
      auto s = weak.lock();
      if (s && s->callbacks.on_pong) s->callbacks.on_pong();
    });
    // Qt 6.4 names the signal error(), overloaded with the getter.
    loop->connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), [weak] {
      if (auto s = weak.lock()) s->on_error();
    });
    loop->connect(ws, &QWebSocket::disconnected, [weak, loop] {
      auto s = weak.lock();
      if (!s) return;
      if (s->open) {
        s->finish();
        return;
      }
      // A socket that never opened reports its end before its error, both already queued: end
      // it after them, so that the error comes first.
      loop->post([weak] {
        if (auto st = weak.lock()) st->finish();
      });
    });
    // Opened only after the handlers are connected, so no event is missed.
    ws->open(address);
    co_return ConnectResult{action_result::success(Value::map({{"url"_kw, url}})),
                            std::make_shared<Connection>(std::move(state))};
  } catch (...) {
    co_return ConnectResult{failure("websocket-connect-failed"_kw, log::describe(std::current_exception()), url),
                            nullptr};
  }
}

}  // namespace zorva::api::transport::websocket
