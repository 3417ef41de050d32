#include "devbackend/dev_backend.h"

#include <sys/socket.h>

#include <QAbstractHttpServer>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QHttpServerRequest>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocketServer>
#include <algorithm>

#include "app/api/intents_framework/registry.h"
#include "app/data/config.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/log.h"
#include "core/qtloop/qt_loop.h"
#include "core/text.h"
#include "devbackend/password_worker.h"
#include "devbackend/spec_check.h"
#include "devbackend/usage_report.h"
#include "devbackend/wire.h"

namespace zorva::devbackend {

namespace {

// A connection whose request head grows past this without ending is not a client of ours.
constexpr qsizetype kMaxHeadBytes = 64 * 1024;
// How long a connection may take over its request head, then over its body; and how long a
// refused one is read and dropped before it is closed, and how much of it.
constexpr async::Duration kHeadTime = std::chrono::seconds(10);
constexpr async::Duration kBodyTime = std::chrono::seconds(30);
constexpr async::Duration kDrainTime = std::chrono::seconds(10);
constexpr qint64 kMaxDrainBytes = qint64{16} << 20;
// Bodies and stream messages past these are refused: no request of the client comes near them.
constexpr std::size_t kMaxBodyBytes = std::size_t{1} << 20;
constexpr quint64 kMaxStreamMessageBytes = quint64{1} << 20;
// Handshakes finished but not yet taken: a burst of stream opens must not overflow the queue.
constexpr int kMaxPendingStreams = 4096;
// Frames a session stream may send: a burst, then a steady rate. What comes faster is dropped
// unread, so that a flood of transcript events costs no more than a talkative table.
constexpr double kStreamFrameBurst = 100;
constexpr double kStreamFramesPerSecond = 20;
const char* const kHeadTaken = "zorvaHeadTaken";
constexpr const char* kNotSavedMessage = "The change could not be saved, so nothing changed. Try again later.";
// The kind under which older backends kept each account's scenes, all in one row.
constexpr const char* kLegacyScenesKind = "user-scenes";
constexpr const char* kFailedMessage = "The development backend failed on this request, so nothing changed.";

// The state file refused a save: the change that needed it is undone and refused.
struct StateNotSaved : Error {
  explicit StateNotSaved(const std::string& why) : Error("The development backend could not save its state: " + why) {}
};

async::QtLoop& qt_loop() {
  auto* loop = dynamic_cast<async::QtLoop*>(async::Loop::current_or_null());
  if (!loop) throw Error("The development backend needs the Qt loop.");
  return *loop;
}

std::string method_name(QHttpServerRequest::Method m) {
  switch (m) {
    case QHttpServerRequest::Method::Get:
      return "GET";
    case QHttpServerRequest::Method::Put:
      return "PUT";
    case QHttpServerRequest::Method::Delete:
      return "DELETE";
    case QHttpServerRequest::Method::Post:
      return "POST";
    case QHttpServerRequest::Method::Head:
      return "HEAD";
    case QHttpServerRequest::Method::Options:
      return "OPTIONS";
    case QHttpServerRequest::Method::Patch:
      return "PATCH";
    default:
      return "UNKNOWN";
  }
}

Value error_reply(Value code, std::string message) {
  return Value::map({{"success"_kw, false},
                     {"error"_kw, Value::map({{"code"_kw, std::move(code)}, {"message"_kw, std::move(message)}})}});
}

Value identity_error(std::string_view message, int status) {
  return Value::map({{"error", Value::map({{"code", status}, {"message", message}})}});
}

bool is_json(std::string_view content_type) {
  return text::ascii_lower(text::trim(content_type.substr(0, content_type.find(';')))) == "application/json";
}

// Why a request head is refused before its body is read; nullopt when it is not.
std::optional<std::pair<int, std::string>> refuse_head(const wire::Head& head) {
  if (head.header("transfer-encoding")) return std::pair{411, std::string("A body needs a Content-Length.")};
  const std::optional<std::string> length = head.header("content-length");
  if (!length) return std::nullopt;
  std::size_t n = 0;
  for (const char c : *length) {
    if (c < '0' || c > '9') return std::pair{400, std::string("Bad Content-Length.")};
    n = n * 10 + static_cast<std::size_t>(c - '0');
    if (n > kMaxBodyBytes) return std::pair{413, "A body holds at most " + std::to_string(kMaxBodyBytes) + " bytes."};
  }
  if (length->empty()) return std::pair{400, std::string("Bad Content-Length.")};
  return std::nullopt;
}

std::string query_item(std::string_view query, const char* key) {
  const QUrlQuery q(QString::fromStdString(std::string(query)));
  return q.queryItemValue(key, QUrl::FullyDecoded).toStdString();
}

}  // namespace

Reply Reply::edn(const Value& body, int status) { return raw(edn::print(body), status, "application/edn"); }

Reply Reply::json(const Value& body, int status) { return raw(wire::write_json(body), status, "application/json"); }

Reply Reply::raw(std::string body, int status, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

Reply Reply::never() {
  Reply r;
  r.kind = Kind::no_answer;
  return r;
}

Reply Reply::dropped() {
  Reply r;
  r.kind = Kind::drop;
  return r;
}

Reply Reply::after(async::Duration d) && {
  delay = d;
  return std::move(*this);
}

Reply Reply::stalled_after(std::size_t bytes) && {
  stall_after = bytes;
  return std::move(*this);
}

Reply Reply::truncated_after(std::size_t bytes) && {
  truncate_after = bytes;
  return std::move(*this);
}

std::string default_models_dir() {
#ifdef ZORVA_DEVBACKEND_MODELS_DIR
  return ZORVA_DEVBACKEND_MODELS_DIR;
#else
  return {};
#endif
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  const std::string n = text::ascii_lower(name);
  for (const auto& [k, v] : headers)
    if (k == n) return v;
  return std::nullopt;
}

namespace {
// What the socket may hold before more is handed to it: a reader that keeps up never waits on
// this, and one that does not read holds little of ours.
constexpr qint64 kSocketWatermark = 64 * 1024;
// A frame costs its bookkeeping too, so that a backlog of tiny frames is bounded as well.
constexpr std::size_t kFrameOverhead = 256;
}  // namespace

void StreamConnection::send_text(const std::string& frame) {
  send_shared_text(std::make_shared<const std::string>(frame));
}

void StreamConnection::send_shared_text(std::shared_ptr<const std::string> frame) {
  enqueue({std::move(frame), false});
}

void StreamConnection::send_edn(const Value& message) { send_text(edn::print(message)); }

void StreamConnection::send_binary(const std::string& bytes) {
  enqueue({std::make_shared<const std::string>(bytes), true});
}

void StreamConnection::enqueue(Outgoing frame) {
  if (!socket_ || closed_) return;
  const std::size_t cost = frame.bytes->size() + kFrameOverhead;
  if (!unsent_.empty() && unsent_bytes_ + cost > kMaxUnsentBytes) {
    log::line("[DEVBACKEND] stream fell behind",
              Value::map({{"path"_kw, path_}, {"unsent-bytes"_kw, static_cast<std::int64_t>(unsent_bytes_)}}));
    unsent_.clear();
    unsent_bytes_ = 0;
    // Reset at once: a plain close would wait behind the unread bytes, holding them.
    if (descriptor_ >= 0 && socket_->state() == QAbstractSocket::ConnectedState) {
      const linger now{1, 0};
      ::setsockopt(static_cast<int>(descriptor_), SOL_SOCKET, SO_LINGER, &now, sizeof now);
    }
    socket_->abort();
    return;
  }
  unsent_bytes_ += cost;
  unsent_.push_back(std::move(frame));
  flush();
}

void StreamConnection::flush(bool all) {
  while (socket_ && !unsent_.empty() && (all || socket_->bytesToWrite() < kSocketWatermark)) {
    const Outgoing next = std::move(unsent_.front());
    unsent_.pop_front();
    unsent_bytes_ -= next.bytes->size() + kFrameOverhead;
    if (next.binary) {
      socket_->sendBinaryMessage(QByteArray(next.bytes->data(), static_cast<qsizetype>(next.bytes->size())));
    } else {
      socket_->sendTextMessage(QString::fromUtf8(next.bytes->data(), static_cast<qsizetype>(next.bytes->size())));
    }
  }
}

void StreamConnection::close() {
  if (!socket_) return;
  flush(true);  // what is waiting goes ahead of the close
  socket_->close();
}

// Accepts connections and reads each one's request head before anyone else does: WebSocket
// upgrades go to the stream server (or are refused), everything else to the HTTP server.
class Listener final : public QTcpServer {
 public:
  explicit Listener(DevBackend::Impl& impl) : impl_(impl) {}
  void hand_over(QTcpSocket* s) { addPendingConnection(s); }

 protected:
  void incomingConnection(qintptr descriptor) override;

 private:
  DevBackend::Impl& impl_;
};

class HttpServer final : public QAbstractHttpServer {
 public:
  explicit HttpServer(DevBackend::Impl& impl) : impl_(impl) {}

 protected:
  bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
  void missingHandler(const QHttpServerRequest&, QTcpSocket* socket) override { socket->abort(); }

 private:
  DevBackend::Impl& impl_;
};

// Failed sign-ins by key (an account or a peer's address): each key has an allowance that
// failures spend and time refills. A key whose allowance is whole again is the same as one never
// seen, and is dropped, so that the table holds only keys that failed lately.
class SignInFailures {
 public:
  struct Bound {
    double most;
    double per_second;
  };
  explicit SignInFailures(Bound bound) : bound_(bound) {}

  // Whether the key has failed too often to be tried now.
  bool spent(const std::string& key, async::TimePoint now) {
    auto it = by_key_.find(key);
    return it != by_key_.end() && left(it->second, now) < 1;
  }
  void fail(const std::string& key, async::TimePoint now) {
    auto [it, added] = by_key_.try_emplace(key, Allowance{bound_.most, now});
    it->second.left = left(it->second, now) - 1;
    it->second.at = now;
    // Swept whenever the table has doubled since it was last swept: each failure pays for a
    // bounded share of the sweep.
    if (added && by_key_.size() > std::max<std::size_t>(kSweepFrom, 2 * swept_size_)) {
      std::erase_if(by_key_, [&](const auto& e) { return left(e.second, now) >= bound_.most; });
      swept_size_ = by_key_.size();
    }
  }
  std::size_t size() const { return by_key_.size(); }

 private:
  static constexpr std::size_t kSweepFrom = 64;
  struct Allowance {
    double left;
    async::TimePoint at;
  };
  double left(const Allowance& a, async::TimePoint now) const {
    return std::min(bound_.most, a.left + bound_.per_second * std::chrono::duration<double>(now - a.at).count());
  }
  Bound bound_;
  std::map<std::string, Allowance, std::less<>> by_key_;
  std::size_t swept_size_ = 0;
};

class DevBackend::Impl {
 public:
  explicit Impl(Options o)
      : loop(qt_loop()),
        options(std::move(o)),
        sessions(identity, [this] { return session_streams(); }),
        storage(api::config::Config::built_in().storage_bucket, options.models_dir) {
    sessions.set_asset_fallback([this](std::string_view id) {
      return catalog.has_asset(id) ? catalog.assets(Value::vector({std::string(id)})).nth(0) : Value();
    });
    sessions.set_playback(&catalog, [this] {
      return std::chrono::duration_cast<std::chrono::milliseconds>(loop.clock().wall_now().time_since_epoch()).count();
    });
    identity.set_clock([this] { return now_seconds(); });
    if (!options.data_dir.empty()) {
      state_file = std::make_unique<StateFile>(options.data_dir);
      identity.set_signing_key(signing_key(options.data_dir));
      const Value kept = state_file->load();
      identity.restore(kept);
      sessions.restore(kept);
      // Scenes kept the older way are written as rows at once, and their old rows go.
      if (restore_scenes(kept)) {
        state_file->save(Value::map({{kLegacyScenesKind, Value::map()}}), catalog.scene_changes());
        catalog.scenes_kept();
      }
      note("[DEVBACKEND] state", Value::map({{"file"_kw, state_file->path()},
                                             {"sessions"_kw, static_cast<std::int64_t>(kept.get("session").count())}}));
    }
    // Listening only from here: a save of half-restored state would drop the rest.
    // Identity's changes are kept with the request or frame that made them (a reply made later,
    // a sign-in's, is kept before it goes out); a failed save here is tried again then.
    identity.on_changed([this] {
      identity_changed = true;
      try {
        persist();
      } catch (const StateNotSaved&) {
      }
    });
    sessions.on_changed([this] { persist(); });
    if (options.speech == Options::Speech::recognised) {
      if (options.whisper_model.empty()) {
        storage.withdraw_speech_model();
      } else {
        storage.serve_speech_model(options.whisper_model);
      }
      speech.recognise_with(options.whisper_model, options.models_dir + "/" + std::string(StorageServer::kVadFileName));
    }
  }

  ~Impl() {
    *alive = false;
    for (const auto& c : streams) c->socket_.clear();
    ws.reset();
    http.reset();  // owns the listener and the connections
  }

  async::QtLoop& loop;
  Options options;
  // Socket signals reach their handlers through the loop, possibly after this is gone; a
  // connection a test still holds must not lead them back into a destroyed backend.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  std::unique_ptr<StateFile> state_file;  // nil: in memory only
  bool identity_changed = true;           // since the last save
  Identity identity;
  SessionServer sessions;
  CatalogServer catalog;
  quint16 bound_port = 0;
  SpeechServer speech{sessions};
  StorageServer storage;
  std::vector<RecordedRequest> requests;
  std::map<std::string, Reply, std::less<>> set_replies;
  std::map<std::string, std::deque<Reply>, std::less<>> queued_replies;
  std::map<std::string, StreamScript, std::less<>> stream_scripts;
  std::vector<std::shared_ptr<StreamConnection>> streams;
  std::map<quint16, std::shared_ptr<StreamConnection>> awaiting_upgrade;  // by the client's port
  std::map<QTcpSocket*, wire::Head> heads;
  std::map<QTcpSocket*, async::Timer> deadlines;  // of connections whose request is not whole yet
  std::vector<async::Timer> timers;
  static constexpr SignInFailures::Bound kAccountFailures{10, 1.0 / 6};
  static constexpr SignInFailures::Bound kPeerFailures{30, 1.0 / 2};

  LoadTestServer load_tests;
  PasswordWorker passwords;
  SignInFailures account_failures{kAccountFailures};  // by e-mail
  SignInFailures peer_failures{kPeerFailures};        // by the peer's address
  std::unique_ptr<HttpServer> http;
  Listener* listener = nullptr;  // owned by `http`
  std::unique_ptr<QWebSocketServer> ws;
  std::deque<QPointer<QWebSocket>> opened;  // accepted, not yet handled

  void start() {
    http = std::make_unique<HttpServer>(*this);
    auto* l = new Listener(*this);
    l->setListenBacklogSize(kMaxPendingStreams);
    if (!l->listen(QHostAddress::LocalHost, options.port)) {
      const std::string why = l->errorString().toStdString();
      delete l;
      throw Error("The development backend cannot listen on port " + std::to_string(options.port) + ": " + why);
    }
    listener = l;
    l->setMaxPendingConnections(kMaxPendingStreams);
    bound_port = l->serverPort();
    catalog.set_origin("http://127.0.0.1:" + std::to_string(bound_port));
    http->bind(l);
    ws = std::make_unique<QWebSocketServer>(QStringLiteral("zorva-devbackend"), QWebSocketServer::NonSecureMode);
    ws->setMaxPendingConnections(kMaxPendingStreams);
    // Taken at once, so that the size limits hold from the first frame; handled on the loop.
    QObject::connect(
        ws.get(), &QWebSocketServer::newConnection, ws.get(),
        [this] {
          while (QWebSocket* w = ws->nextPendingConnection()) {
            w->setMaxAllowedIncomingMessageSize(kMaxStreamMessageBytes);
            w->setMaxAllowedIncomingFrameSize(kMaxStreamMessageBytes);
            opened.emplace_back(w);
          }
        },
        Qt::DirectConnection);
    loop.connect(ws.get(), &QWebSocketServer::newConnection, [this] { on_stream_sockets(); });
  }

  void stop() {
    listener->close();
    const std::vector<std::shared_ptr<StreamConnection>> open = streams;  // an abort may drop one
    for (const auto& c : open)
      if (c->socket_) c->socket_->abort();
    awaiting_upgrade.clear();
    note("[DEVBACKEND] stopped", Value::map({{"port"_kw, static_cast<std::int64_t>(bound_port)}}));
  }

  void restart() {
    if (listener->isListening()) return;
    if (!listener->listen(QHostAddress::LocalHost, bound_port))
      throw Error("The development backend cannot listen again on port " + std::to_string(bound_port) + ": " +
                  listener->errorString().toStdString());
    note("[DEVBACKEND] restarted", Value::map({{"port"_kw, static_cast<std::int64_t>(bound_port)}}));
  }

  // --- state kept across restarts ----------------------------------------------------------------

  // Writes what changed to the state file: the sessions' and scenes' changed entries, and the
  // identity whole when it changed (it changes with sign-ins, not with sessions). Called after
  // every request and stream frame and after each session change (before its pushes), so that a
  // killed backend loses nothing it acknowledged. Throws StateNotSaved when the file cannot be
  // written: the caller answers with an error and goes back to what the file holds (roll_back).
  void persist() {
    if (!state_file) return;
    MapBuilder changes;
    for (const Value& part : {sessions.changes(), catalog.scene_changes()})
      for (const MapEntry& e : part.entries()) changes.assoc(e.key, e.val);
    try {
      state_file->save(identity_changed ? identity.state() : Value(), std::move(changes).build());
    } catch (const Error& e) {
      log::line("[DEVBACKEND] state not saved", Value::map({{"cause"_kw, e.message()}}));
      throw StateNotSaved(e.message());
    }
    identity_changed = false;
    sessions.kept();
    catalog.scenes_kept();
  }

  // The sessions and scenes as the state file holds them, after a change that could not be
  // kept: nothing of it was told to anyone, so nothing of it stays. (Identity keeps what it
  // issued: a token nobody received opens nothing.)
  void roll_back() {
    if (!state_file) return;
    const Value kept = state_file->load();
    sessions.restore(kept);
    restore_scenes(kept);
    note("[DEVBACKEND] change rolled back", Value::map());
  }

  // Runs `work` (which changes state) and keeps what it changed; when that cannot be kept, rolls
  // back and returns false. Any other error is thrown on, after the same roll back: what the
  // work had done is not kept.
  bool kept(const std::function<void()>& work) {
    try {
      work();
      persist();
      return true;
    } catch (const StateNotSaved&) {
      roll_back();
      return false;
    } catch (...) {
      roll_back();
      throw;
    }
  }

  // Each account's own scenes, a row each; an older file kept them as one row per account.
  // Returns whether it held those.
  bool restore_scenes(const Value& kept) {
    const Value legacy = kept.get(kLegacyScenesKind);
    catalog.restore_scenes(kept.get("scene"), legacy,
                           [this](std::string_view user_id) { return identity.find_by_id(user_id) != nullptr; });
    return legacy.count() > 0;
  }
  std::vector<std::shared_ptr<StreamConnection>> session_streams() const {
    std::vector<std::shared_ptr<StreamConnection>> out;
    for (const auto& c : streams)
      if (c->path_ == DevBackend::kSessionStreamPath && c->is_open()) out.push_back(c);
    return out;
  }

  std::int64_t now_seconds() const {
    return std::chrono::duration_cast<std::chrono::seconds>(loop.clock().wall_now().time_since_epoch()).count();
  }

  // Tests read every request and frame; the program keeps none of them.
  bool recording() const { return options.speech == Options::Speech::scripted; }

  void note(std::string_view head, Value data) {
    if (options.log_requests) log::line(head, data);
  }

  // --- connections and heads --------------------------------------------------------------------

  void await_head(QTcpSocket* socket) {
    QPointer<QTcpSocket> s(socket);
    loop.connect(socket, &QTcpSocket::readyRead, [this, s] { on_head_bytes(s); });
    QObject::connect(socket, &QObject::destroyed, listener, [this, socket] { deadlines.erase(socket); });
    expire(s, kHeadTime);
  }

  // Cuts the connection when it is still there after `after` ("no time": it is kept). A socket
  // not handed to a server yet is `ours` to delete.
  void expire(const QPointer<QTcpSocket>& s, std::optional<async::Duration> after, bool ours = true) {
    if (!s) return;
    if (!after) {
      deadlines.erase(s.data());
      return;
    }
    deadlines[s.data()] = loop.start_timer(*after, [s, ours] {
      if (!s) return;
      s->abort();
      if (ours) s->deleteLater();
    });
  }

  // Answers before the body is read. A client that sends its whole body before it reads would
  // see its connection reset instead of the answer, so what it sends is read and dropped, up to
  // a bound, before the connection closes.
  void refuse(const QPointer<QTcpSocket>& s, int status, const std::string& why, qint64 head_bytes,
              const std::optional<wire::Head>& head) {
    s->write(wire::response(status, "text/plain", why));
    qint64 body = 0;
    if (const std::optional<std::string> length = head ? head->header("content-length") : std::nullopt) {
      for (const char c : *length) {
        if (c < '0' || c > '9' || body > kMaxDrainBytes) break;
        body = body * 10 + (c - '0');
      }
    }
    auto left = std::make_shared<qint64>(head_bytes + std::min(body, kMaxDrainBytes));
    auto drain = [s, left] {
      while (s && *left > 0 && s->bytesAvailable() > 0) {
        const QByteArray dropped = s->read(std::min<qint64>(*left, 64 * 1024));
        if (dropped.isEmpty()) break;
        *left -= dropped.size();
      }
      if (s && *left <= 0 && s->state() == QAbstractSocket::ConnectedState) s->disconnectFromHost();
    };
    loop.connect(s.data(), &QTcpSocket::readyRead, drain);
    QObject::connect(s.data(), &QAbstractSocket::disconnected, s.data(), &QObject::deleteLater);
    expire(s, kDrainTime);
    drain();
  }

  void on_head_bytes(const QPointer<QTcpSocket>& s) {
    if (!s || s->property(kHeadTaken).toBool()) return;
    const QByteArray bytes = s->peek(s->bytesAvailable());
    if (!wire::head_complete(bytes)) {
      if (bytes.size() > kMaxHeadBytes) {
        s->abort();
        s->deleteLater();
      }
      return;
    }
    s->setProperty(kHeadTaken, true);
    QObject::disconnect(s, &QTcpSocket::readyRead, nullptr, nullptr);
    const qint64 head_bytes = bytes.indexOf("\r\n\r\n") + 4;
    const std::optional<wire::Head> head = wire::parse_head(bytes);
    if (!head) {
      refuse(s, 400, "Bad request head.", head_bytes, head);
      return;
    }
    if (head->is_websocket_upgrade()) {
      // The stream server times out its own handshakes; an open stream stays.
      expire(s, std::nullopt);
      upgrade(s, *head);
      return;
    }
    if (const auto refusal = refuse_head(*head)) {
      note("[DEVBACKEND] request refused", Value::map({{"path"_kw, head->path()}, {"status"_kw, refusal->first}}));
      refuse(s, refusal->first, refusal->second, head_bytes, head);
      return;
    }
    // The body follows soon or not at all.
    expire(s, kBodyTime, false);
    heads[s.data()] = *head;
    QObject::connect(s, &QObject::destroyed, listener, [this, raw = s.data()] { heads.erase(raw); });
    listener->hand_over(s);
    // The bytes were only peeked: tell the new reader they are there.
    QMetaObject::invokeMethod(
        s,
        [s] {
          if (s) Q_EMIT s->readyRead();
        },
        Qt::QueuedConnection);
  }

  // --- HTTP -------------------------------------------------------------------------------------

  void on_request(const QHttpServerRequest& request, QTcpSocket* socket) {
    expire(QPointer<QTcpSocket>(socket), std::nullopt);
    RecordedRequest r;
    auto it = heads.find(socket);
    if (it != heads.end()) {
      r.method = it->second.method;
      r.path = it->second.path();
      r.query = it->second.query();
      heads.erase(it);
    } else {
      r.method = method_name(request.method());
      r.path = request.url().path(QUrl::FullyEncoded).toStdString();
      r.query = request.url().query(QUrl::FullyEncoded).toStdString();
    }
    for (const auto& [name, value] : request.headers())
      r.headers.emplace_back(text::ascii_lower(name.toStdString()), value.toStdString());
    r.body = request.body().toStdString();
    const wire::Body body = wire::read_body(r.header("content-type").value_or(""), r.body);
    r.parsed_body = body.value;
    if (recording()) requests.push_back(r);
    note("[DEVBACKEND] request", Value::map({{"method"_kw, r.method}, {"path"_kw, r.path}}));
    r.peer = socket->peerAddress().toString().toStdString();
    Reply reply;
    try {
      if (!kept([&] { reply = body.ok() ? reply_for(r) : scripted_reply(r).value_or(unreadable(r, body.error)); }))
        reply = not_saved(r);
    } catch (...) {
      reply = failed(r, std::current_exception());
    }
    const bool head_only = r.method == "HEAD";
    if (reply.later) {
      reply.later([this, s = QPointer<QTcpSocket>(socket), head_only, live = std::weak_ptr<bool>(alive),
                   refused = not_saved(r), r](Reply made) {
        if (live.expired()) return;
        try {
          if (!kept([] {})) made = refused;
        } catch (...) {
          made = failed(r, std::current_exception());
        }
        deliver(s, std::move(made), head_only);
      });
      return;
    }
    deliver(QPointer<QTcpSocket>(socket), std::move(reply), head_only);
  }

  Reply reply_for(const RecordedRequest& r) {
    if (std::optional<Reply> scripted = scripted_reply(r)) return std::move(*scripted);
    return default_reply(r);
  }

  std::optional<Reply> scripted_reply(const RecordedRequest& r) {
    if (auto q = queued_replies.find(r.path); q != queued_replies.end() && !q->second.empty()) {
      Reply reply = std::move(q->second.front());
      q->second.pop_front();
      return reply;
    }
    if (auto s = set_replies.find(r.path); s != set_replies.end()) return s->second;
    return std::nullopt;
  }

  // A body that does not read runs nothing: the identity routes answer as the identity service
  // does, the rest with the backend's error.
  static Reply unreadable(const RecordedRequest& r, const std::string& why) {
    if (is_json(r.header("content-type").value_or("")))
      return Reply::json(identity_error("INVALID_JSON: " + why, 400), 400);
    return Reply::edn(error_reply("invalid-body"_kw, why), 400);
  }

  // A request whose change the state file could not keep changed nothing.
  static Reply not_saved(const RecordedRequest& r) {
    if (is_json(r.header("content-type").value_or("")))
      return Reply::json(identity_error("UNAVAILABLE: the change could not be saved", 503), 503);
    return Reply::edn(error_reply("state-not-saved"_kw, kNotSavedMessage), 503);
  }

  // A request that failed where nobody expected it: logged, and answered all the same.
  static Reply failed(const RecordedRequest& r, const std::exception_ptr& error) {
    log::line("[DEVBACKEND] request failed", Value::map({{"path"_kw, r.path}, {"cause"_kw, log::describe(error)}}));
    if (is_json(r.header("content-type").value_or("")))
      return Reply::json(identity_error("INTERNAL: the request failed", 500), 500);
    return Reply::edn(error_reply("internal-error"_kw, kFailedMessage), 500);
  }

  // A HEAD request gets the head the same GET would get, without its body.
  void deliver(QPointer<QTcpSocket> s, Reply reply, bool head_only = false) {
    if (reply.kind == Reply::Kind::no_answer) return;
    auto act = [this, s, reply, head_only] {
      if (!s) return;
      if (reply.kind == Reply::Kind::drop) {
        s->abort();
        return;
      }
      if (head_only) {
        std::optional<std::size_t> length;
        if (reply.declares_length) {
          length = reply.body_file.empty()
                       ? reply.body.size()
                       : static_cast<std::size_t>(QFileInfo(QString::fromStdString(reply.body_file)).size());
        }
        s->write(wire::response_head(reply.status, reply.content_type, length, reply.headers));
        s->disconnectFromHost();
        return;
      }
      if (!reply.body_file.empty() || reply.stall_after || reply.truncate_after) {
        stream(s, reply);
        return;
      }
      if (!reply.declares_length) {
        s->write(wire::response_head(reply.status, reply.content_type, std::nullopt, reply.headers));
        s->write(QByteArray::fromStdString(reply.body));
      } else {
        s->write(wire::response(reply.status, reply.content_type, reply.body, reply.headers));
      }
      s->disconnectFromHost();
    };
    if (reply.delay <= async::Duration{0}) {
      act();
      return;
    }
    std::erase_if(timers, [](const async::Timer& t) { return !t.is_active(); });
    timers.push_back(loop.start_timer(reply.delay, act));
  }

  // Writes the head, then the body as the connection drains, so that a large file is never
  // held in memory whole; a stalled reply stops after its bytes and holds the connection.
  void stream(const QPointer<QTcpSocket>& s, const Reply& reply) {
    struct Outgoing {
      std::unique_ptr<QFile> file;
      std::string bytes;
      qint64 sent = 0;
      qint64 limit = 0;
      bool hold = false;
    };
    auto out = std::make_shared<Outgoing>();
    qint64 size = static_cast<qint64>(reply.body.size());
    if (!reply.body_file.empty()) {
      out->file = std::make_unique<QFile>(QString::fromStdString(reply.body_file));
      if (!out->file->open(QIODevice::ReadOnly)) {
        s->write(wire::response(500, "text/plain", "The object cannot be read."));
        s->disconnectFromHost();
        return;
      }
      size = out->file->size();
    } else {
      out->bytes = reply.body;
    }
    const std::optional<std::size_t> cut = reply.stall_after ? reply.stall_after : reply.truncate_after;
    out->limit = cut ? std::min<qint64>(size, static_cast<qint64>(*cut)) : size;
    out->hold = reply.stall_after.has_value();
    s->write(wire::response_head(reply.status, reply.content_type, static_cast<std::size_t>(size), reply.headers));
    auto pump = [s, out] {
      constexpr qint64 kChunk = 1 << 20;
      constexpr qint64 kQueued = 4 << 20;
      while (s && out->sent < out->limit && s->bytesToWrite() < kQueued) {
        const qint64 n = std::min(kChunk, out->limit - out->sent);
        QByteArray chunk =
            out->file ? out->file->read(n) : QByteArray(out->bytes.data() + out->sent, static_cast<qsizetype>(n));
        if (chunk.isEmpty()) {
          s->abort();
          return;
        }
        out->sent += chunk.size();
        s->write(chunk);
      }
      if (s && out->sent >= out->limit && !out->hold && s->state() == QAbstractSocket::ConnectedState) {
        out->hold = true;  // disconnect once
        s->disconnectFromHost();
      }
    };
    loop.connect(s.data(), &QTcpSocket::bytesWritten, pump);
    pump();
  }

  const Account* bearer_account(const RecordedRequest& r) const {
    const std::string auth = r.header("authorization").value_or("");
    if (auth.rfind("Bearer ", 0) != 0) return nullptr;
    return identity.account_of_token(std::string_view(auth).substr(7));
  }

  Reply default_reply(const RecordedRequest& r) {
    const std::string& p = r.path;
    if (p == "/v1/accounts:signInWithPassword") return sign_in(r);
    if (p == "/v1/accounts:lookup") return lookup(r);
    if (p == "/v1/token") return refresh_token(r);
    if (p == "/v1/auth/session") return auth_session(r);
    if (p == "/v1/assets/by-ids") {
      Value found = sessions.assets_by_ids(r.parsed_body);
      if (const Account* a = bearer_account(r))
        found = found.assoc("asset-catalog"_kw, catalog.own_copies(*a, found.get("asset-catalog"_kw)));
      return Reply::edn(std::move(found));
    }
    if (p == "/v1/assets/catalog") return Reply::edn(catalog.public_catalog());
    if (p == "/v1/assets/catalog/manifest") return Reply::edn(catalog.manifest());
    if (p == "/v1/user-assets/catalog")
      return account_only(r, [&](const Account& a) { return Reply::edn(catalog.user_catalog(a)); });
    if (p == "/v1/user-assets/scenes")
      return account_only(r, [&](const Account& a) { return Reply::edn(catalog.user_scenes(a)); });
    if (std::optional<CatalogServer::File> f = catalog.file(p)) {
      Reply reply = Reply::raw({}, 200, f->content_type);
      reply.body_file = std::move(f->path);
      reply.delay = catalog.copy_delay(r.query);
      return reply;
    }
    if (std::optional<StorageServer::Served> o = storage.serve(p, r.query)) {
      Reply reply = Reply::raw(std::move(o->bytes), o->status, o->content_type);
      reply.body_file = std::move(o->file);
      return reply;
    }
    if (p == "/v1/asr/policy")
      return Reply::edn(
          Value::map({{"success"_kw, true}, {"asr-policy"_kw, Value::map()}, {"source"_kw, "devbackend"_kw}}));
    if (p == "/v1/admin/usage") return admin_usage(r);
    if (p == "/v1/admin/asr/load-test") return load_test(r);
    const Value intent = intent_of_route(p);
    if (!intent.is_nil()) return intent_reply(r, intent);
    return Reply::edn(error_reply("not-found"_kw, "No route for " + p + "."), 404);
  }

  Reply intent_reply(const RecordedRequest& r, const Value& intent) {
    if (r.method != "POST") return Reply::edn(error_reply("method-not-allowed"_kw, "Intents are posted."), 405);
    const Account* a = bearer_account(r);
    if (!a) return unauthenticated();
    // Once the account has opened an auth session, its intents name the current one, as its
    // streams do: a newer sign-in elsewhere ends the older one here too.
    if (identity.has_auth_session(*a)) {
      const std::optional<std::string> credential = r.header("x-zorva-auth-session");
      if (!credential)
        return Reply::edn(error_reply("auth-session-invalid"_kw, "A signed-in auth session is required."), 401);
      if (identity.account_of_credential(*credential) != a)
        return Reply::edn(error_reply("auth-session-replaced"_kw, "This account signed in elsewhere."), 401);
    }
    const Value spec = intents_framework::registry::registry().get(intent).get("spec"_kw);
    std::vector<SpecProblem> problems = spec_problems(spec, checked_as(intent, r.parsed_body));
    if (problems.empty() && (intent == "create-scene"_kw || intent == "update-scene"_kw))
      for (std::string& words : CatalogServer::definition_problems(r.parsed_body.get("definition"_kw)))
        problems.push_back({words, words});
    if (!problems.empty()) {
      VectorBuilder list;
      for (const SpecProblem& p : problems) list.conj(p.log);
      note("[DEVBACKEND] payload refused",
           Value::map({{"intent"_kw, intent}, {"problems"_kw, std::move(list).build()}}));
      return Reply::edn(error_reply("invalid-request"_kw, refusal_words(problems)), 400);
    }
    Value answer = sessions.session_intents() ? catalog.answer_scene_intent(*a, intent, r.parsed_body) : Value();
    if (answer.is_nil()) answer = sessions.answer_intent(*a, intent, r.parsed_body);
    if (answer.is_nil()) return Reply::edn(Value::map({{"success"_kw, true}}));
    return Reply::edn(answer, answer.get("success"_kw) == Value(false) ? refusal_status(answer) : 200);
  }

  // The payload as its request spec is checked on: two payloads the app's own flows send are
  // taken. The app deletes a session's history events alone with an empty list of lines, which
  // the list's check refuses: that list counts as given without a value. Its analysis-details
  // switch sends a setting the request's rule does not name among the settings: it counts as one
  // (a flag, as the first of them is; the session keeps it).
  static Value checked_as(const Value& intent, const Value& payload) {
    if (!payload.is_map()) return payload;
    if (intent == "delete-session-transcripts"_kw) {
      const Value ids = payload.get("transcript-ids"_kw);
      return ids.is_sequential() && ids.count() == 0 ? payload.assoc("transcript-ids"_kw, Value()) : payload;
    }
    if (intent == "update-session-settings"_kw) {
      const Value* details = payload.find("show-transcript-analysis-details?"_kw);
      if (details && !payload.contains("prompt-scene-changes?"_kw))
        return payload.dissoc("show-transcript-analysis-details?"_kw).assoc("prompt-scene-changes?"_kw, *details);
    }
    return payload;
  }

  // A refusal is answered as one: the status its error code stands for.
  static int refusal_status(const Value& answer) {
    const Value code = answer.get("error"_kw).get("code"_kw);
    const std::string_view name = code.is_keyword() ? code.name() : std::string_view();
    if (name == "forbidden") return 403;
    if (name.ends_with("-not-found")) return 404;
    if (name == "scene-exists" || name == "session-closed" || name == "no-pending-context-changes") return 409;
    return 400;
  }

  static Reply unauthenticated() {
    return Reply::edn(error_reply("unauthenticated"_kw, "A valid ID token is required."), 401);
  }

  // Logs what a stream frame's payload breaks of its request spec: a frame has no reply to refuse it with.
  void check_payload(const Value& intent, const Value& payload) {
    const Value spec = intents_framework::registry::registry().get(intent).get("spec"_kw);
    const std::vector<SpecProblem> problems = spec_problems(spec, payload);
    if (problems.empty()) return;
    VectorBuilder list;
    for (const SpecProblem& p : problems) list.conj(p.log);
    note("[DEVBACKEND] payload breaks its request spec",
         Value::map({{"intent"_kw, intent}, {"problems"_kw, std::move(list).build()}}));
  }

  // The account whose ID token and auth-session credential the request carries, both valid.
  const Account* session_account(const RecordedRequest& r) const {
    const Account* a = bearer_account(r);
    if (!a || a != identity.account_of_credential(r.header("x-zorva-auth-session").value_or(""))) return nullptr;
    return a;
  }

  Reply account_only(const RecordedRequest& r, const std::function<Reply(const Account&)>& serve) {
    const Account* a = session_account(r);
    if (!a) return Reply::edn(error_reply("unauthenticated"_kw, "A signed-in auth session is required."), 401);
    return serve(*a);
  }

  Reply admin_only(const RecordedRequest& r, const std::function<Reply()>& serve) {
    const Account* a = bearer_account(r);
    if (!a) return unauthenticated();
    if (!a->admin) return Reply::edn(error_reply("forbidden"_kw, "Administrator access is required."), 403);
    return serve();
  }

  Reply admin_usage(const RecordedRequest& r) {
    return admin_only(r, [&] {
      const QUrlQuery q(QString::fromStdString(r.query));
      const auto item = [&](const char* key) -> std::optional<std::string> {
        if (!q.hasQueryItem(key)) return std::nullopt;
        return q.queryItemValue(key, QUrl::FullyDecoded).toStdString();
      };
      const usage_report::Query query{item("period").value_or(""), item("date").value_or(""), item("from"), item("to"),
                                      item("amount").value_or(""), item("unit").value_or("")};
      Value body = usage_report::reply(query, now_seconds());
      const Value status = body.get("http/status"_kw);
      if (status.is_nil()) return Reply::edn(body);
      return Reply::edn(body.dissoc("http/status"_kw), static_cast<int>(status.as_int()));
    });
  }

  Reply load_test(const RecordedRequest& r) {
    return admin_only(r, [&] {
      const Value reply = load_tests.handle(r.method, r.parsed_body, loop.now());
      return Reply::edn(reply, reply.get("success"_kw).truthy() ? 200 : 409);
    });
  }

  // --- identity ---------------------------------------------------------------------------------

  Reply tokens_for(const Account& a, const std::string& refresh) {
    const std::int64_t now = now_seconds();
    const std::int64_t exp = now + identity.token_lifetime().count();
    return Reply::json(Value::map({{"localId", a.user_id},
                                   {"email", a.email},
                                   {"displayName", ""},
                                   {"idToken", identity.mint_id_token(a, now, exp)},
                                   {"registered", true},
                                   {"refreshToken", refresh},
                                   {"expiresIn", std::to_string(identity.token_lifetime().count())}}));
  }

  // The password is checked off the loop. Failures are bounded per account and per peer: past
  // the bound, a try is refused unchecked until the allowance grows back. Only finished failures
  // count, so that tries still being checked keep nobody out; and a check that ends past the
  // bound (failures finished meanwhile) is refused whatever it found, so that a burst of guesses
  // learns no more than the bound allows.
  Reply sign_in(const RecordedRequest& r) {
    const Value body = r.parsed_body;
    const std::string email = text::trim(to_text(body.get("email")));
    const Account* a = identity.find_by_email(email);
    const async::TimePoint now = loop.now();
    if (peer_failures.spent(r.peer, now) || (a && account_failures.spent(email, now))) return too_many_attempts();
    if (!a) {
      peer_failures.fail(r.peer, now);
      return Reply::json(identity_error("EMAIL_NOT_FOUND", 400), 400);
    }
    const auto answer = [this, email, peer = r.peer](bool matches) {
      const async::TimePoint at = loop.now();
      if (peer_failures.spent(peer, at) || account_failures.spent(email, at)) return too_many_attempts();
      const Account* account = identity.find_by_email(email);
      if (!matches || !account) {
        peer_failures.fail(peer, at);
        account_failures.fail(email, at);
        return Reply::json(identity_error("INVALID_PASSWORD", 400), 400);
      }
      return tokens_for(*account, identity.issue_refresh_token(*account));
    };
    // In the test process the backend shares its loop with the app under test, whose tests step
    // that loop turn by turn: there the check runs in place.
    if (recording()) return answer(identity.password_matches(*a, to_text(body.get("password"))));
    Reply reply;
    reply.later = [this, answer, check = identity.password_check(*a, to_text(body.get("password")))](
                      std::function<void(Reply)> deliver) mutable {
      passwords.check(std::move(check),
                      [answer, deliver = std::move(deliver)](bool matches) { deliver(answer(matches)); });
    };
    return reply;
  }

  static Reply too_many_attempts() { return Reply::json(identity_error("TOO_MANY_ATTEMPTS_TRY_LATER", 400), 400); }

  Reply refresh_token(const RecordedRequest& r) {
    const Value form = r.parsed_body;
    if (to_text(form.get("grant_type")) != "refresh_token")
      return Reply::json(identity_error("INVALID_GRANT_TYPE", 400), 400);
    const std::string refresh = to_text(form.get("refresh_token"));
    const Account* a = identity.account_of_refresh_token(refresh);
    if (!a) return Reply::json(identity_error("INVALID_REFRESH_TOKEN", 400), 400);
    const std::int64_t now = now_seconds();
    const std::string id_token = identity.mint_id_token(*a, now, now + identity.token_lifetime().count());
    return Reply::json(Value::map({{"access_token", id_token},
                                   {"expires_in", std::to_string(identity.token_lifetime().count())},
                                   {"token_type", "Bearer"},
                                   {"refresh_token", refresh},
                                   {"id_token", id_token},
                                   {"user_id", a->user_id}}));
  }

  Reply lookup(const RecordedRequest& r) {
    const Account* a = identity.account_of_token(to_text(r.parsed_body.get("idToken")));
    if (!a) return Reply::json(identity_error("INVALID_ID_TOKEN", 400), 400);
    return Reply::json(
        Value::map({{"users", Value::vector({Value::map({{"localId", a->user_id}, {"email", a->email}})})}}));
  }

  Reply auth_session(const RecordedRequest& r) {
    if (r.method != "POST")
      return Reply::edn(error_reply("method-not-allowed"_kw, "Auth sessions are opened with a POST."), 405);
    const Account* a = bearer_account(r);
    if (!a) return unauthenticated();
    return Reply::edn(Value::map({{"success"_kw, true},
                                  {"auth-session"_kw, Value::map({{"credential"_kw, identity.open_auth_session(*a)},
                                                                  {"admin?"_kw, a->admin},
                                                                  {"user-id"_kw, a->user_id}})}}));
  }

  // --- streams ----------------------------------------------------------------------------------

  void upgrade(const QPointer<QTcpSocket>& s, const wire::Head& head) {
    RecordedRequest r;
    r.method = head.method;
    r.path = head.path();
    r.query = head.query();
    r.headers = head.headers;
    if (recording()) requests.push_back(r);
    note("[DEVBACKEND] stream", Value::map({{"path"_kw, r.path}}));

    const bool known = r.path == kSessionStreamPath || r.path == kAsrStreamPath;
    const StreamScript script = stream_script(r.path);
    if (!known || script.refuse_status != 0) {
      const int status = known ? script.refuse_status : 404;
      s->write(wire::response(status, "text/plain", ""));
      s->disconnectFromHost();
      return;
    }
    auto conn = std::make_shared<StreamConnection>();
    conn->path_ = r.path;
    conn->query_ = r.query;
    conn->account_ = stream_account(r.query);
    conn->descriptor_ = s->socketDescriptor();
    if (recording()) streams.push_back(conn);
    const quint16 peer = s->peerPort();
    awaiting_upgrade[peer] = conn;
    // A handshake that fails leaves nothing behind.
    QObject::connect(s, &QObject::destroyed, listener, [this, peer, weak = std::weak_ptr<StreamConnection>(conn)] {
      auto it = awaiting_upgrade.find(peer);
      if (it != awaiting_upgrade.end() && it->second == weak.lock()) awaiting_upgrade.erase(it);
    });
    ws->handleConnection(s);
    QMetaObject::invokeMethod(
        s,
        [s] {
          if (s) Q_EMIT s->readyRead();
        },
        Qt::QueuedConnection);
  }

  StreamScript stream_script(std::string_view path) const {
    auto it = stream_scripts.find(path);
    return it == stream_scripts.end() ? StreamScript{} : it->second;
  }

  const Account* stream_account(std::string_view query) const {
    const Account* by_token = identity.account_of_token(query_item(query, "access_token"));
    const Account* by_credential = identity.account_of_credential(query_item(query, "zorva_session"));
    return by_token && by_token == by_credential ? by_token : nullptr;
  }

  void on_stream_sockets() {
    while (!opened.empty()) {
      QWebSocket* w = opened.front();
      opened.pop_front();
      if (!w) continue;
      auto it = awaiting_upgrade.find(w->peerPort());
      if (it == awaiting_upgrade.end()) {
        w->abort();
        w->deleteLater();
        continue;
      }
      std::shared_ptr<StreamConnection> conn = it->second;
      awaiting_upgrade.erase(it);
      conn->socket_ = w;
      if (!recording()) streams.push_back(conn);
      std::weak_ptr<StreamConnection> weak = conn;
      std::weak_ptr<bool> live = alive;
      const auto here = [live] {
        const std::shared_ptr<bool> l = live.lock();
        return l && *l;
      };
      loop.connect(w, &QWebSocket::textMessageReceived, [this, weak, here](const QString& m) {
        if (!here()) return;
        if (auto c = weak.lock(); c && admit_frame(*c)) on_stream_text(*c, m.toStdString());
      });
      loop.connect(w, &QWebSocket::binaryMessageReceived, [this, weak, here](const QByteArray& m) {
        if (!here()) return;
        if (auto c = weak.lock()) {
          std::string bytes = m.toStdString();
          if (c->path_ == kAsrStreamPath) speech.on_binary(*c, bytes);
          // Kept for tests that read what arrived; a recognising program would grow without end.
          if (options.speech == Options::Speech::scripted) c->binaries_.push_back(std::move(bytes));
        }
      });
      loop.connect(w, &QWebSocket::bytesWritten, [weak, here] {
        if (!here()) return;
        if (auto c = weak.lock()) c->flush();
      });
      loop.connect(w, &QWebSocket::disconnected, [this, weak, w, here] {
        if (!here()) {
          w->deleteLater();
          return;
        }
        if (auto c = weak.lock()) {
          c->closed_ = true;
          c->unsent_.clear();
          c->unsent_bytes_ = 0;
          if (c->path_ == kAsrStreamPath) speech.on_closed(*c);
          if (!recording()) std::erase(streams, c);
        }
        w->deleteLater();
      });
      const StreamScript script = stream_script(conn->path_);
      std::vector<std::string> greeting;
      if (script.greeting) {
        greeting = *script.greeting;
      } else {
        greeting.push_back(edn::print(Value::map({{"stage"_kw, "request-authentication"_kw},
                                                  {"message-type"_kw, "authentication-ack"_kw},
                                                  {"authenticated?"_kw, conn->account_ != nullptr}})));
      }
      for (const std::string& frame : greeting) w->sendTextMessage(QString::fromStdString(frame));
      // A stream that did not authenticate gets nothing more, and holds nothing here.
      if (!script.greeting && !conn->account_) {
        w->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("Not authenticated."));
        continue;
      }
      // After the acknowledgement, the placement with the current snapshot.
      kept([&] {
        if (!script.greeting && conn->path_ == DevBackend::kSessionStreamPath && conn->account_)
          sessions.on_authenticated(conn);
      });
    }
  }

  // Whether the frame that just came is within its session stream's rate.
  bool admit_frame(StreamConnection& c) {
    if (c.path_ != DevBackend::kSessionStreamPath) return true;
    const async::TimePoint now = loop.now();
    if (c.frame_allowance_ < 0) {
      c.frame_allowance_ = kStreamFrameBurst;
    } else {
      const double seconds = std::chrono::duration<double>(now - c.allowance_at_).count();
      c.frame_allowance_ = std::min(kStreamFrameBurst, c.frame_allowance_ + seconds * kStreamFramesPerSecond);
    }
    c.allowance_at_ = now;
    if (c.frame_allowance_ < 1) {
      if (!c.over_rate_) note("[DEVBACKEND] stream frames over their rate are dropped", Value::map());
      c.over_rate_ = true;
      return false;
    }
    c.over_rate_ = false;
    c.frame_allowance_ -= 1;
    return true;
  }

  void on_stream_text(StreamConnection& c, std::string text) {
    if (recording()) c.texts_.push_back(text);
    Value message;
    try {
      message = edn::read_first(text);
    } catch (const Error&) {
      return;
    }
    const Value intent = message.get("intent-key"_kw);
    const Value entry = intents_framework::registry::registry().get(intent);
    if (!entry.is_nil() && entry.get("transports"_kw).contains("websocket"_kw)) check_payload(intent, message);
    try {
      kept([&] {
        if (c.path_ == kAsrStreamPath) speech.on_text(c, message);
        if (c.path_ == kSessionStreamPath && c.account_) sessions.on_stream_message(*c.account_, message);
      });
    } catch (...) {
      log::line("[DEVBACKEND] stream frame failed",
                Value::map({{"path"_kw, c.path_}, {"cause"_kw, log::describe(std::current_exception())}}));
    }
  }
};

void Listener::incomingConnection(qintptr descriptor) {
  auto* s = new QTcpSocket(this);
  if (!s->setSocketDescriptor(descriptor)) {
    delete s;
    return;
  }
  impl_.await_head(s);
}

bool HttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
  // Called by Qt's own socket handling: go through the loop's boundary and drain.
  impl_.loop.run_callback("devbackend request", async::Settings{}, [&] { impl_.on_request(request, socket); });
  return true;
}

DevBackend::DevBackend(Options options) : impl_(std::make_unique<Impl>(options)) {}
DevBackend::~DevBackend() = default;

void DevBackend::start() { impl_->start(); }

void DevBackend::stop() { impl_->stop(); }

void DevBackend::restart() { impl_->restart(); }

bool DevBackend::is_listening() const { return impl_->listener && impl_->listener->isListening(); }

SessionServer& DevBackend::sessions() { return impl_->sessions; }

CatalogServer& DevBackend::catalog() { return impl_->catalog; }

quint16 DevBackend::port() const { return impl_->bound_port; }

std::string DevBackend::origin() const { return "http://127.0.0.1:" + std::to_string(port()); }

void DevBackend::set_reply(std::string path, Reply reply) { impl_->set_replies[std::move(path)] = std::move(reply); }

void DevBackend::queue_reply(std::string path, Reply reply) {
  impl_->queued_replies[std::move(path)].push_back(std::move(reply));
}

void DevBackend::clear_replies() {
  impl_->set_replies.clear();
  impl_->queued_replies.clear();
}

void DevBackend::set_stream_script(std::string path, StreamScript script) {
  impl_->stream_scripts[std::move(path)] = std::move(script);
}

Identity& DevBackend::identity() { return impl_->identity; }

SpeechServer& DevBackend::speech() { return impl_->speech; }

LoadTestServer& DevBackend::load_tests() { return impl_->load_tests; }

StorageServer& DevBackend::storage() { return impl_->storage; }

void DevBackend::add_account(Account account) { impl_->identity.add_account(std::move(account)); }

std::string DevBackend::mint_id_token(const Account& account, std::int64_t exp_seconds) const {
  return impl_->identity.mint_id_token(account, impl_->now_seconds(), exp_seconds);
}

const std::vector<RecordedRequest>& DevBackend::requests() const { return impl_->requests; }

std::vector<RecordedRequest> DevBackend::requests_to(std::string_view path) const {
  std::vector<RecordedRequest> out;
  for (const RecordedRequest& r : impl_->requests)
    if (r.path == path) out.push_back(r);
  return out;
}

void DevBackend::clear_requests() { impl_->requests.clear(); }

std::size_t DevBackend::failed_sign_in_keys() const {
  return impl_->account_failures.size() + impl_->peer_failures.size();
}

std::vector<std::shared_ptr<StreamConnection>> DevBackend::streams(std::string_view path) const {
  std::vector<std::shared_ptr<StreamConnection>> out;
  for (const auto& c : impl_->streams)
    if (c->path_ == path) out.push_back(c);
  return out;
}

}  // namespace zorva::devbackend
