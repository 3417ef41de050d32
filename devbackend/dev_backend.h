// The development backend: a local stand-in for the hosted backend and the identity service,
// serving HTTP and both WebSocket streams on one loopback port. It runs in the test process on
// the test's QtLoop (fake or real time) or as the zorva-devbackend program. Loop thread only;
// the current loop must be a QtLoop.
//
// It serves the identity REST endpoints (sign-in with password, account lookup, token refresh)
// for its test accounts, the auth session route, every HTTP route of the intents catalogue, the
// client facade's fixed routes (the asset catalog from its catalog fixture, whose audio and image
// files it serves too), and the session and speech streams. Each HTTP route answers with
// its default reply unless a test scripts another (status, body, delay, no answer, dropped
// connection); each stream greets an opened socket with the authentication acknowledgement unless
// scripted otherwise (other frames, a refused handshake). With scripted speech (the tests) it
// records every request and every frame it receives; the program keeps none of them.
//
// Any process on the machine can reach its port, so it lets no one in where they do not belong:
// ID tokens are signed and expire (Identity); an intent needs a valid token (401), and a session
// intent a member's or the host's (SessionServer); a stream that does not authenticate is closed
// after its acknowledgement. It stays bounded: a body over 1 MiB is refused from its head (413),
// a stream message over 1 MiB closes the stream, a body that does not read as its content type
// runs nothing (400 with the reader's reason), and an intent whose payload its request spec
// refuses (not a map, a key missing, a value its check refuses, the spec's rule, a number that is
// not finite, values nested past a bound) or, for a scene, whose definition is not a scene's
// shape runs nothing either (400, the refusal in words; nil counts as no value, as the client
// clears a scene with one). An intent its rules refuse is answered with the refusal's status
// (403, 404, 409 or 400), and an error nobody expected with 500 and a log line: every request is
// answered.
//
// Nor can a client hold it up: a request head has 10 s and its body 30 s; a stream's output waits
// in a queue of its own and a client more than StreamConnection::kMaxUnsentBytes behind is cut
// off; a session stream's frames beyond a burst of 100 and 20 a second are dropped unread;
// passwords are checked on a worker thread (in place in the test process, which shares its loop
// with the app under test), and failed sign-ins are bounded per account and per peer
// (TOO_MANY_ATTEMPTS_TRY_LATER; only finished failures count, and the table keeps only the
// accounts and peers that failed lately); an account that opened an auth session must name its
// current one on every intent, as on its streams (401 :auth-session-replaced otherwise).
//
// With a data folder, it keeps a change before anyone hears of it, writing only what the change
// touched (a session's row and its new lines, a member's placement, a scene): a request or stream
// frame whose change cannot be written (a full disk) changes nothing and is answered with an
// error (503, :state-not-saved).
//
// Nothing it logs holds a token, a password, a credential or a query string.
#pragma once

#include <QPointer>
#include <QWebSocket>
#include <QtGlobal>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async_clock.h"
#include "core/value.h"
#include "devbackend/catalog.h"
#include "devbackend/identity.h"
#include "devbackend/load_test_server.h"
#include "devbackend/persistence.h"
#include "devbackend/session_server.h"
#include "devbackend/speech_server.h"
#include "devbackend/storage.h"

namespace zorva::devbackend {

// What the backend does with one request.
struct Reply {
  enum class Kind {
    answer,     // writes the status and body, then closes the connection
    no_answer,  // keeps the connection open and never answers
    drop,       // closes the connection without a reply
  };
  Kind kind = Kind::answer;
  int status = 200;
  std::string content_type = "application/edn";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // extra response headers
  async::Duration delay{0};                                  // kit time before answering or dropping
  // Served from this file instead of `body`, streamed as the connection drains.
  std::string body_file;
  // Declares the whole body, sends only this many bytes of it, and then holds the connection
  // open without a further byte.
  std::optional<std::size_t> stall_after;
  // Declares the whole body, sends only this many bytes of it, and then closes the connection.
  std::optional<std::size_t> truncate_after;
  // False: the reply's head carries no Content-Length (for HEAD requests; a body is then sent
  // until the connection closes).
  bool declares_length = true;
  // Set: the reply is made later, by this, which hands it to the function it is given (at most
  // once; never: no answer). The rest of this reply is then not used.
  std::function<void(std::function<void(Reply)>)> later;

  static Reply edn(const Value& body, int status = 200);
  static Reply json(const Value& body, int status = 200);
  static Reply raw(std::string body, int status = 200, std::string content_type = "application/edn");
  static Reply never();
  static Reply dropped();
  Reply after(async::Duration d) &&;
  Reply stalled_after(std::size_t bytes) &&;
  Reply truncated_after(std::size_t bytes) &&;
};

struct RecordedRequest {
  std::string method;  // "GET", "POST", ...
  std::string path;
  std::string query;                                         // exactly as sent; "" when none
  std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
  std::string body;
  Value parsed_body;  // EDN, JSON or form fields as a Value; nil when none parses
  std::string peer;   // the client's address
  std::optional<std::string> header(std::string_view name) const;
};

// One socket opened on a stream path.
class StreamConnection {
 public:
  const std::string& path() const { return path_; }
  const std::string& query() const { return query_; }  // exactly as sent
  const std::vector<std::string>& texts() const { return texts_; }
  const std::vector<std::string>& binaries() const { return binaries_; }
  bool is_open() const { return !socket_.isNull() && !closed_; }
  bool is_closed() const { return closed_; }
  // The account and auth session the query's credentials name (nil when they name none).
  const Account* account() const { return account_; }

  // Frames go out as the socket drains. A client that falls more than kMaxUnsentBytes behind is
  // cut off (it reconnects and resyncs); the first frame waiting always goes, however large.
  static constexpr std::size_t kMaxUnsentBytes = std::size_t{4} << 20;
  void send_text(const std::string& frame);
  // The same frame for several streams is kept once.
  void send_shared_text(std::shared_ptr<const std::string> frame);
  void send_edn(const Value& message);
  void send_binary(const std::string& bytes);
  void close();
  // Bytes waiting here for the socket (not those the socket holds already).
  std::size_t unsent_bytes() const { return unsent_bytes_; }

 private:
  friend class DevBackend;
  struct Outgoing {
    std::shared_ptr<const std::string> bytes;
    bool binary = false;
  };
  void enqueue(Outgoing frame);
  // Hands waiting frames to the socket while it holds little (all of them, for a close).
  void flush(bool all = false);
  std::string path_;
  std::string query_;
  const Account* account_ = nullptr;
  QPointer<QWebSocket> socket_;
  qintptr descriptor_ = -1;  // of its TCP socket
  bool closed_ = false;
  std::vector<std::string> texts_;
  std::vector<std::string> binaries_;
  std::deque<Outgoing> unsent_;
  std::size_t unsent_bytes_ = 0;
  // The frames this stream may still send now (refilled with time), and when it was last refilled.
  double frame_allowance_ = -1;
  async::TimePoint allowance_at_{};
  bool over_rate_ = false;
};

struct StreamScript {
  // Non-zero: the handshake is answered with this status and the socket never opens.
  int refuse_status = 0;
  // Frames sent as soon as a socket opens; nullopt sends the authentication acknowledgement
  // (:authenticated? true when the query's token and auth-session credential are valid).
  std::optional<std::vector<std::string>> greeting;
};

// The shared models folder of the source tree ("" when the build does not name one).
std::string default_models_dir();

class DevBackend {
 public:
  static constexpr std::string_view kSessionStreamPath = "/v1/sessions/stream";
  static constexpr std::string_view kAsrStreamPath = "/v1/asr/stream";

  struct Options {
    quint16 port = 0;  // 0 picks a free one
    bool log_requests = true;
    // The folder whose voice-activity model the object storage serves ("" for a stand-in); by
    // default the shared models folder of the source tree.
    std::string models_dir = default_models_dir();
    // The folder whose state file keeps accounts, auth sessions and hosted sessions across
    // restarts; "" keeps everything in memory only.
    std::string data_dir;
    // The speech stream answers by its script (tests) or recognises (the program): with the
    // whisper.cpp model `whisper_model`, which the object storage then serves as the on-device
    // speech model, or, when it is "", refusing every start while the manifest is withheld.
    enum class Speech { scripted, recognised };
    Speech speech = Speech::scripted;
    std::string whisper_model;
  };

  // With a data folder, starts from the state kept there. Throws zorva::Error when the state file
  // cannot be opened.
  explicit DevBackend(Options options);
  DevBackend() : DevBackend(Options{}) {}
  ~DevBackend();
  DevBackend(const DevBackend&) = delete;
  DevBackend& operator=(const DevBackend&) = delete;

  // Listens on 127.0.0.1. Throws zorva::Error when the port cannot be had.
  void start();
  // Kills the server: stops listening and cuts every open stream, keeping all state (accounts,
  // auth sessions, hosted sessions). REQUIRES: started.
  void stop();
  // Listens again on the same port. Throws zorva::Error when the port cannot be had.
  void restart();
  bool is_listening() const;
  quint16 port() const;
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // --- scripting ---------------------------------------------------------------------------------
  // Every later request to `path` gets `reply` (whatever the method).
  void set_reply(std::string path, Reply reply);
  // The next request to `path` gets `reply`; queued replies come before a set one.
  void queue_reply(std::string path, Reply reply);
  // Back to the default replies.
  void clear_replies();
  void set_stream_script(std::string path, StreamScript script);

  // --- hosted sessions and the session stream's pushes -----------------------------------------
  SessionServer& sessions();

  // --- the asset catalog (its routes, the assets by id and the files under its prefix) ---------
  CatalogServer& catalog();

  // --- the speech stream's replies ---------------------------------------------------------------
  SpeechServer& speech();

  // --- the speech load test of /v1/admin/asr/load-test (administrators only) ---------------------
  LoadTestServer& load_tests();

  // --- object storage: the model files and their manifest ----------------------------------------
  StorageServer& storage();

  // --- identity ----------------------------------------------------------------------------------
  Identity& identity();
  void add_account(Account account);
  // An ID token for the account with the chosen expiry, as the identity endpoints would mint one.
  std::string mint_id_token(const Account& account, std::int64_t exp_seconds) const;

  // --- records (scripted speech only; the program records nothing) --------------------------------
  const std::vector<RecordedRequest>& requests() const;
  std::vector<RecordedRequest> requests_to(std::string_view path) const;
  void clear_requests();
  std::vector<std::shared_ptr<StreamConnection>> streams(std::string_view path) const;

  // The accounts and addresses whose failed sign-ins still count against them.
  std::size_t failed_sign_in_keys() const;

  class Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace zorva::devbackend
