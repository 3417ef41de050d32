// The development backend as the hardening tests probe it: in the test process (HardeningTest)
// and as the program `make run` starts (ProgramTest), whose memory is read from /proc; and the
// raw sockets a hostile local process would use.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>
#include <QWebSocket>
#include <fstream>
#include <regex>
#include <sstream>

#include "app/api/intents_framework/registry.h"
#include "core/edn.h"
#include "devbackend/dev_backend.h"
#include "devbackend/session_server.h"
#include "devbackend/wire.h"
#include "net/http_exchange.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::devbackend::probe {

using namespace std::chrono_literals;
using net::HttpExchange;
using net::HttpRequest;
using net::HttpResponse;

// The encoding JWT segments use: the URL alphabet and no padding, so the single byte "a" becomes
// YQ and not YQ==. The length is passed along, so the bytes need no terminator.
inline std::string base64url(std::string_view bytes) {
  return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size()))
      .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)
      .toStdString();
}

// Takes the address from the client's registry, so the tests post exactly where the client would.
inline std::string route_of(const char* intent) {
  return std::string(intents_framework::registry::registry()
                         .get(Value::keyword(intent))
                         .get("transports"_kw)
                         .get("http"_kw)
                         .get("endpoint"_kw)
                         .get("uri"_kw)
                         .as_string());
}

// A raw loopback connection to `port` (a small receive buffer when given), or -1.
inline int connect_to(quint16 port, int receive_buffer = 0) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  // Set before connecting, because TCP agrees its window scaling in the handshake and a later
  // change could not alter it. Zero leaves the system's default.
  if (receive_buffer > 0) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_buffer, sizeof receive_buffer);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The status line's code of a raw exchange: the head is sent, the reply read as soon as it comes,
// and only then is the rest of the body pushed after it (a hostile client sends it all anyway).
inline int post_raw(quint16 port, const std::string& path, std::size_t body_bytes) {
  // Returns -1 when no connection could be made and 0 when no usable status line came within ten
  // seconds, so neither can be mistaken for an HTTP status.
  const int fd = connect_to(port);
  if (fd < 0) return -1;
  const std::string head = "POST " + path +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/edn\r\n"
                           "Content-Length: " +
                           std::to_string(body_bytes) + "\r\n\r\n";
  ::send(fd, head.data(), head.size(), MSG_NOSIGNAL);
  int status = 0;
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, 10000) == 1) {
    // Zero-filled, and read with one byte held back, so the text is always terminated for atoi.
    char reply[256] = {};
    // The code starts at offset 9, after "HTTP/1.1 ", and its three digits end at byte 12; fewer
    // bytes cannot hold it. "HTTP/1.1 413 ..." gives 413.
    if (::recv(fd, reply, sizeof reply - 1, 0) > 12) status = std::atoi(reply + 9);
  }
  // Sending in pieces of 1 MB keeps the test's own memory small; a 10 MB body takes ten. Once the
  // server has closed the connection, MSG_NOSIGNAL turns the SIGPIPE that would kill the test into
  // an error, which ends the loop.
  const std::string chunk(1 << 20, 'x');
  for (std::size_t sent = 0; sent < body_bytes; sent += chunk.size())
    if (::send(fd, chunk.data(), std::min(chunk.size(), body_bytes - sent), MSG_NOSIGNAL) <= 0) break;
  ::close(fd);
  return status;
}

class HardeningTest : public zorva::testing::DevBackendTest {
 protected:
  // An EDN reply that does not parse leaves body null, while text keeps the raw reply for
  // searching and for failure messages.
  struct Reply {
    int status = 0;
    Value body;
    std::string text;
  };

  // The origin is a parameter so the same helper serves the backend in the test process and the
  // separate program. An empty token or credential leaves its header off, which is how the tests
  // send a request without one.
  Reply post(const std::string& origin, const std::string& path, std::string body, const std::string& token = {},
             std::string content_type = "application/edn", const std::string& credential = {}) {
    HttpRequest r;
    r.method = "POST";
    r.url = origin + path;
    r.headers = {{"content-type", content_type}};
    if (!token.empty()) r.headers.emplace_back("authorization", "Bearer " + token);
    if (!credential.empty()) r.headers.emplace_back("x-zorva-auth-session", credential);
    r.body = std::move(body);
    const HttpResponse reply = await<HttpResponse>(HttpExchange::start(std::move(r))->response());
    // The reply is read in the format of the request, not by the reply's own content type.
    // Unreadable EDN is swallowed on purpose, so a test can still check the status and text.
    Value parsed = content_type == "application/json" ? wire::read_json(reply.body) : Value();
    if (content_type != "application/json") {
      try {
        parsed = edn::read(reply.body);
      } catch (const Error&) {
      }
    }
    return {reply.status, parsed, reply.body};
  }
  // Goes to the backend in the test process; tests of the separate program use post() with origin_
  // instead.
  Reply intent(const char* name, const Value& payload, const std::string& token) {
    return post(backend().origin(), route_of(name), edn::print(payload), token);
  }
  // The expiry lies in the year 2096, so these tokens do not run out during a test.
  std::string token_of(const Account& a) { return backend().mint_id_token(a, 4000000000); }
  static Value code_of(const Reply& r) { return r.body.get("error"_kw).get("code"_kw); }

  // Neither account is known to the backend until a test adds it.
  Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  Account cy_{"cy@zorva.test", "cypass", "user-cy", false};
};

// Starts the program as a child process and talks to it through port_ and origin_. The base SetUp
// runs too, so backend() still means the one in the test process and says nothing about the
// program.
class ProgramTest : public HardeningTest {
 protected:
  void SetUp() override {
    HardeningTest::SetUp();
    ASSERT_TRUE(data_.isValid());
    // Merging the channels lets one read find the listening line, whether it goes to standard
    // output or standard error.
    program_.setProcessChannelMode(QProcess::MergedChannels);
    // Port 0 lets the system choose a free port, so runs do not collide, but the real number must
    // then be read from the program's log. The two accounts are given as email:password, the pairs
    // the tests sign in with.
    program_.start(ZORVA_DEVBACKEND_PROGRAM, {"--quiet", "--port", "0", "--data-dir", data_.path(), "--account",
                                              "ada@zorva.test:lovelace", "--account", "bo@zorva.test:bopass"});
    ASSERT_TRUE(program_.waitForStarted(10000));
    // The group captures the port's digits. The re delimiter is needed because the pattern itself
    // contains a parenthesis followed by a quote, which would end a plain raw string.
    const std::regex listening(R"re(\[DEVBACKEND\] listening .*"http://127\.0\.0\.1:(\d+)")re");
    std::string out;
    // Waits up to 300 times 100 ms, about 30 seconds. The output is accumulated, so a line split
    // over two reads is still matched.
    for (int i = 0; i < 300 && port_ == 0; ++i) {
      program_.waitForReadyRead(100);
      out += program_.readAll().toStdString();
      std::smatch m;
      if (std::regex_search(out, m, listening)) port_ = static_cast<quint16>(std::stoi(m[1]));
    }
    ASSERT_NE(port_, 0) << out;
    origin_ = "http://127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    // Waits for the process to end after killing it, so it no longer uses the data folder when
    // that is removed.
    program_.kill();
    program_.waitForFinished(10000);
    HardeningTest::TearDown();
  }
  long rss_kb() {
    program_.readAll();  // its log must not fill the pipe
    // The line reads like "VmRSS:   12345 kB": dropping the six characters of the label leaves a
    // number that stol reads past the blanks and up to the unit, giving 12345. Without such a
    // line, as when the process has gone, the result is -1.
    std::ifstream status("/proc/" + std::to_string(program_.processId()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return -1;
  }
  // A signed-in account with an open auth session, and the query its streams open with.
  struct SignedIn {
    std::string token;
    std::string credential;
    std::string query;
  };
  // Signs in in two steps, since a stream needs both results: the password gives an ID token, and
  // that token opens an auth session, which gives the credential.
  SignedIn sign_in_to_program(const char* email, const char* password) {
    const Value tokens =
        post(origin_, "/v1/accounts:signInWithPassword",
             wire::write_json(Value::map({{"email", email}, {"password", password}})), {}, "application/json")
            .body;
    SignedIn in;
    in.token = std::string(tokens.get("idToken").as_string());
    const Value opened = post(origin_, "/v1/auth/session", "{}", in.token).body;
    in.credential = std::string(opened.get("auth-session"_kw).get("credential"_kw).as_string());
    // The credential contains a plus sign, which a query may read as a space, so it is
    // percent-encoded. The token is base64url segments joined by dots and needs no encoding.
    in.query = "?access_token=" + in.token +
               "&zorva_session=" + QUrl::toPercentEncoding(QString::fromStdString(in.credential)).toStdString();
    return in;
  }
  std::string signed_in_query(const char* email, const char* password) {
    return sign_in_to_program(email, password).query;
  }
  struct Client {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    std::vector<std::string> texts;
    bool disconnected = false;
  };
  std::unique_ptr<Client> open(const std::string& query) {
    auto c = std::make_unique<Client>();
    // The handlers keep this plain pointer, so the Client must stay where it is. It is held by
    // unique_ptr for that reason: moving the pointer into a vector does not move the object.
    Client* raw = c.get();
    QObject::connect(c->socket.get(), &QWebSocket::disconnected, [raw] { raw->disconnected = true; });
    QObject::connect(c->socket.get(), &QWebSocket::textMessageReceived,
                     [raw](const QString& m) { raw->texts.push_back(m.toStdString()); });
    // Only begins the connection; its events arrive while the caller runs the event loop. The
    // handlers are connected first, so no early message is missed.
    c->socket->open(
        QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(port_) + "/v1/sessions/stream" + query)));
    return c;
  }
  // Compares whole messages with the exact printed EDN, so a reply with another field or another
  // value of authenticated? does not count.
  static bool acknowledged(const Client& c, bool authenticated) {
    const std::string ack = edn::print(Value::map({{"stage"_kw, "request-authentication"_kw},
                                                   {"message-type"_kw, "authentication-ack"_kw},
                                                   {"authenticated?"_kw, authenticated}}));
    return std::find(c.texts.begin(), c.texts.end(), ack) != c.texts.end();
  }

  // Declared before program_ and so destroyed after it: the folder outlasts the process that
  // writes to it.
  QTemporaryDir data_;
  QProcess program_;
  // Zero means the program has not reported its port yet; SetUp polls until this changes.
  quint16 port_ = 0;
  std::string origin_;
};

}  // namespace zorva::devbackend::probe
