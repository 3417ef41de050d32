// Opens the authenticated WebSockets to the backend (the session stream and the speech stream).
// Loop thread only; the current loop must be a QtLoop.
//
// The credentials travel only in the address's query (client_platform, access_token,
// zorva_session); the handshake carries no authorization header, extra headers or subprotocol.
// Callers see the socket through three callbacks and a Connection whose send() and close() never
// throw. What travels over the socket, and when to reconnect, is the streams' business.
//
// Invariants:
// (1) A connection's closed flag turns true when close() closes it, when a send fails, or when
//     the socket is done, and never turns back; after it, send() sends nothing.
// (2) on_done is called exactly once, after the socket has closed for whatever reason (a refused
//     or failed handshake included, which is reported to on_error first).
// (3) close() asks the socket to close at most once, whoever calls it first.
// (4) Every socket event reaches the callbacks through the loop, never from inside a call of
//     the caller's.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/async_future.h"
#include "core/value.h"

class QWebSocket;

namespace zorva::api::transport::websocket {

struct ConnectOptions {
  std::string url;  // ws:// or wss://, possibly with a query of its own
  // Each incoming frame: a text Value for a text frame, a bytes Value for a binary one.
  std::function<void(const Value&)> on_message;
  // Each error the socket reports: {:error {:code :websocket-error :message <text>}}. A socket
  // that fails to open reports its failure once.
  std::function<void(const Value&)> on_error;
  std::function<void()> on_done;
  // Each answer to a ping() of the connection.
  std::function<void()> on_pong;
};

// An open (or opening) socket. Owned by the stream that opened it; dropping the last handle
// closes the socket without calling on_done. Not copyable.
class Connection {
 public:
  struct State;
  explicit Connection(std::shared_ptr<State> state);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The address as the caller gave it, without the credentials.
  const std::string& url() const;
  // The platform socket itself.
  QWebSocket* channel() const;
  bool is_closed() const;

  // Sends a text Value as a text frame and a bytes Value as a binary one (frames sent while the
  // handshake runs go out once it completes). nil when the connection is closed; true when the
  // socket took the frame; false, closing the connection for sending, when it refused it.
  Value send(const Value& frame);
  // Closes once: nullopt when already closed; else the completion of the close (the socket is
  // done), without a close code or reason.
  std::optional<async::Future<void>> close();
  // Asks the other side for a pong (a WebSocket ping frame), answered through on_pong. Nothing
  // unless the socket is open and not closed.
  void ping();

 private:
  std::shared_ptr<State> state_;
};

struct ConnectResult {
  // {:success true :url <url>}, or {:success false :error {:code ... :message ...} :url <url>}.
  Value result;
  std::shared_ptr<Connection> connection;  // set exactly when :success is true
};

// Refreshes the ID token when due; refuses with :auth-session-not-ready ("Authenticated
// WebSocket credentials are not ready.") while the auth session lacks its token or credential;
// else starts the socket on authenticated_url(url) and completes at once, before the handshake:
// a refused handshake arrives afterwards as on_error then on_done. An address that cannot be
// opened gives :websocket-connect-failed. Never fails.
async::Task<ConnectResult> connect(ConnectOptions options);

// `url`, then "?" (or "&" when it already holds a "?"), "client_platform=<platform>", then
// "&access_token=<ID token>" and "&zorva_session=<credential>" percent-encoded, each when present.
std::string authenticated_url(std::string_view url);

// "linux" on this build.
std::string client_platform();

}  // namespace zorva::api::transport::websocket
