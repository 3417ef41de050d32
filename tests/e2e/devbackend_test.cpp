// The development backend itself: identity endpoints, auth sessions, scripting, recording and
// streams, driven by raw HTTP exchanges and sockets.
#include <gtest/gtest.h>

#include <QUrlQuery>
#include <QWebSocket>

#include "app/api/auth/session.h"
#include "app/api/transport/http.h"
#include "core/edn.h"
#include "core/log.h"
#include "devbackend/dev_backend.h"
#include "devbackend/wire.h"
#include "net/http_exchange.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::devbackend {
namespace devbackend_test {

using namespace std::chrono_literals;
using net::HttpExchange;
using net::HttpRequest;
using net::HttpResponse;

// Tests the backend from both sides: requests and sockets reach it over the network, while the
// tests use the same backend object to add accounts, script replies and read what was recorded.
// exchange() is the shared HTTP path, which json_post() wraps for JSON endpoints and edn_call()
// for EDN ones. StreamE2eTest adds sockets whose callbacks fill a Client. Socket traffic arrives
// while the loop is pumped, so those tests wait for a condition before they check its results.
class DevBackendE2eTest : public testing::DevBackendTest {
 protected:
  HttpResponse exchange(std::string method, std::string path, std::string content_type = {}, std::string body = {},
                        std::vector<std::pair<std::string, std::string>> headers = {}) {
    HttpRequest r;
    r.method = std::move(method);
    r.url = url(path);
    if (!content_type.empty()) headers.emplace_back("content-type", content_type);
    r.headers = std::move(headers);
    // The body is dropped for methods other than POST, so an edn_call with GET sends no map even
    // though it prints one.
    if (r.method == "POST") r.body = std::move(body);
    std::unique_ptr<HttpExchange> x = HttpExchange::start(std::move(r));
    return await<HttpResponse>(x->response());
  }
  Value json_post(std::string path, const Value& body, int expected_status) {
    const HttpResponse r = exchange("POST", std::move(path), "application/json", wire::write_json(body));
    // A wrong status is reported without leaving the helper, so the message shows the reply's body
    // and the caller still gets it parsed.
    EXPECT_EQ(r.status, expected_status) << r.body;
    return wire::read_json(r.body);
  }
  Value edn_call(std::string method, std::string path, const Value& body = Value::map(),
                 std::vector<std::pair<std::string, std::string>> headers = {}) {
    const HttpResponse r =
        exchange(std::move(method), std::move(path), "application/edn", edn::print(body), std::move(headers));
    // The HTTP status is added to the reply under :status, so one comparison can cover both, as
    // with {:success true :status 200} below. A :status of the reply's own would be overwritten,
    // and the reply has to be EDN.
    return edn::read(r.body).assoc("status"_kw, r.status);
  }
};

TEST_F(DevBackendE2eTest, IdentityEndpointsSignInLookUpAndRefresh) {
  backend().add_account(user_);
  // The email is sent with spaces around it on purpose: the sign-in has to find the account all
  // the same and answer with the trimmed address.
  const Value signed_in = json_post(
      "/v1/accounts:signInWithPassword?key=k",
      Value::map({{"email", "  ada@zorva.test "}, {"password", "lovelace"}, {"returnSecureToken", true}}), 200);
  EXPECT_EQ(signed_in.get("localId"), Value("user-ada"));
  EXPECT_EQ(signed_in.get("email"), Value("ada@zorva.test"));
  const Value id_token = signed_in.get("idToken");
  const Value refresh = signed_in.get("refreshToken");
  ASSERT_TRUE(id_token.is_string() && refresh.is_string());

  EXPECT_EQ(
      json_post("/v1/accounts:lookup?key=k", Value::map({{"idToken", id_token}}), 200).get("users").nth(0).get("email"),
      Value("ada@zorva.test"));

  // The token is percent-encoded because characters such as + and & have a meaning of their own in
  // a form body and would change the value on arrival.
  const std::string form =
      "grant_type=refresh_token&refresh_token=" +
      QUrl::toPercentEncoding(QString::fromStdString(std::string(refresh.as_string()))).toStdString();
  const HttpResponse refreshed = exchange("POST", "/v1/token?key=k", "application/x-www-form-urlencoded", form);
  EXPECT_EQ(refreshed.status, 200);
  const Value tokens = wire::read_json(refreshed.body);
  EXPECT_EQ(tokens.get("user_id"), Value("user-ada"));
  // Refreshing hands back the same refresh token beside an id token, so the client's stored one
  // stays usable.
  EXPECT_EQ(tokens.get("refresh_token"), refresh);
  EXPECT_TRUE(tokens.get("id_token").is_string());

  struct Refusal {
    const char* path;
    std::string content_type;
    std::string body;
    const char* message;
  };
  // The account added above makes the first two rows differ: an unknown email and a known email
  // with a wrong password get separate messages. All the rows share status 400, so the message is
  // what distinguishes them.
  const Refusal refusals[] = {
      {"/v1/accounts:signInWithPassword", "application/json", R"({"email":"nobody@x","password":"p"})",
       "EMAIL_NOT_FOUND"},
      {"/v1/accounts:signInWithPassword", "application/json", R"({"email":"ada@zorva.test","password":"p"})",
       "INVALID_PASSWORD"},
      {"/v1/accounts:lookup", "application/json", R"({"idToken":"x.y.z"})", "INVALID_ID_TOKEN"},
      {"/v1/token", "application/x-www-form-urlencoded", "grant_type=refresh_token&refresh_token=nope",
       "INVALID_REFRESH_TOKEN"},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.message);
    const HttpResponse reply = exchange("POST", r.path, r.content_type, r.body);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(wire::read_json(reply.body).get("error").get("message"), Value(r.message));
  }
}

TEST_F(DevBackendE2eTest, TokensCarryTheChosenExpiry) {
  backend().add_account(user_);
  // The lifetime is set before the sign-in because the expiry is written into the token when it is
  // issued.
  backend().identity().set_token_lifetime(120s);
  const Value signed_in = json_post("/v1/accounts:signInWithPassword",
                                    Value::map({{"email", "ada@zorva.test"}, {"password", "lovelace"}}), 200);
  const std::string token(signed_in.get("idToken").as_string());
  // Cuts out the part between the first and the last dot. For "aa.bbb.c" the dots are at 2 and 6,
  // so the cut starts at 3 and takes 6 - 2 - 1 = 3 characters, "bbb".
  const std::string claims = token.substr(token.find('.') + 1, token.rfind('.') - token.find('.') - 1);
  // The claims are base64url text, which uses - and _ in place of + and /, so the decoder has to
  // be told the variant.
  const Value decoded = wire::read_json(
      QByteArray::fromBase64(QByteArray::fromStdString(claims), QByteArray::Base64UrlEncoding).toStdString());
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(loop().clock().wall_now().time_since_epoch()).count();
  EXPECT_EQ(decoded.get("exp"), Value(now + 120)) << "the expiry follows the loop's (fake) clock";
  EXPECT_EQ(backend().identity().account_of_token(token), backend().identity().find_by_email(user_.email));
  // The second argument is a point in time, not a duration: 5 means five seconds after the epoch,
  // long past on the loop's clock.
  EXPECT_EQ(backend().identity().account_of_token(backend().mint_id_token(user_, 5)), nullptr) << "expired";
}

TEST_F(DevBackendE2eTest, AuthSessionsNeedAValidBearerToken) {
  backend().add_account(admin_);
  const std::string bearer = "Bearer " + backend().mint_id_token(admin_, 4000000000);
  const Value opened = edn_call("POST", "/v1/auth/session", Value::map(), {{"authorization", bearer}});
  EXPECT_EQ(opened.get("success"_kw), Value(true));
  EXPECT_EQ(opened.get("auth-session"_kw).get("admin?"_kw), Value(true));
  const Value credential = opened.get("auth-session"_kw).get("credential"_kw);
  EXPECT_EQ(backend().identity().account_of_credential(std::string(credential.as_string()))->user_id, "user-root");
  edn_call("POST", "/v1/auth/session", Value::map(), {{"authorization", bearer}});
  EXPECT_EQ(backend().identity().account_of_credential(std::string(credential.as_string())), nullptr)
      << "a new auth session replaces the earlier credential";

  // No authorization header is sent here, so the refusal comes from the missing token and has to
  // be a 401 with a matching code.
  const Value refused = edn_call("POST", "/v1/auth/session");
  EXPECT_EQ(refused.get("status"_kw), Value(401));
  EXPECT_EQ(refused.get("error"_kw).get("code"_kw), "unauthenticated"_kw);
}

TEST_F(DevBackendE2eTest, ScriptedRepliesComeBeforeTheDefaultOnes) {
  // The standing reply is set before the queued ones, yet they are served first and in the order
  // they were queued. The third call finds the queue empty and falls back to the standing 202.
  backend().set_reply("/v1/session/play", Reply::edn(Value::map({{"set"_kw, true}}), 202));
  backend().queue_reply("/v1/session/play", Reply::edn(Value::map({{"queued"_kw, 1}})));
  backend().queue_reply("/v1/session/play", Reply::edn(Value::map({{"queued"_kw, 2}})));
  EXPECT_EQ(edn_call("POST", "/v1/session/play").get("queued"_kw), Value(1));
  EXPECT_EQ(edn_call("POST", "/v1/session/play").get("queued"_kw), Value(2));
  EXPECT_EQ(edn_call("POST", "/v1/session/play").get("status"_kw), Value(202));
  // With the script gone the backend's own handling answers again, and that one wants a known
  // account's token and a well-formed session id.
  backend().clear_replies();
  backend().add_account(user_);
  EXPECT_EQ(
      edn_call("POST", "/v1/session/play", Value::map({{"session-id"_kw, "123e4567-e89b-12d3-a456-426614174000"}}),
               {{"authorization", "Bearer " + backend().mint_id_token(user_, 4000000000)}}),
      Value::map({{"success"_kw, true}, {"status"_kw, 200}}));
  // The three refusals carry no token, so they also show what is told apart without one: a known
  // route gives 401, an unknown path 404 and a wrong method 405.
  EXPECT_EQ(edn_call("POST", "/v1/session/play").get("status"_kw), Value(401)) << "an intent needs a token";
  EXPECT_EQ(edn_call("POST", "/v1/nowhere").get("status"_kw), Value(404));
  EXPECT_EQ(edn_call("GET", "/v1/session/play").get("status"_kw), Value(405));
}

TEST_F(DevBackendE2eTest, EveryRequestIsRecordedAndABrokenPayloadIsLoggedAndRefused) {
  backend().clear_requests();
  log::Capture capture;
  DevBackend::Options logging;
  logging.log_requests = true;
  // Logging is chosen when a backend is constructed, so this test starts a second one and has to
  // address it by its own origin rather than through url().
  DevBackend loud(logging);
  loud.start();
  loud.add_account(user_);
  const std::string secret = loud.mint_id_token(user_, 4000000000);
  HttpRequest r;
  r.method = "POST";
  // The query holds escapes that decoding would alter, %2F to a slash and %20 to a space, so the
  // record shows whether it was kept as sent.
  r.url = loud.origin() + "/v1/session/set-mood?x=%2F%20&y=1";
  r.headers = {{"content-type", "application/edn"}, {"authorization", "Bearer " + secret}};
  // Two fields are broken at once: the backend has to name both in a single log line, not stop at
  // the first.
  r.body = R"({:session-id "not-a-uuid" :mood "  "})";
  const HttpResponse reply = await<HttpResponse>(HttpExchange::start(r)->response());
  EXPECT_EQ(reply.status, 400) << "refused, and logged";
  ASSERT_EQ(loud.requests().size(), 1u);
  const RecordedRequest& rec = loud.requests()[0];
  EXPECT_EQ(rec.method, "POST");
  EXPECT_EQ(rec.path, "/v1/session/set-mood");
  EXPECT_EQ(rec.query, "x=%2F%20&y=1") << "the query as sent";
  EXPECT_EQ(rec.parsed_body, Value::map({{"session-id"_kw, "not-a-uuid"}, {"mood"_kw, "  "}}));
  EXPECT_EQ(rec.header("authorization"), "Bearer " + secret);
  const std::vector<std::string> broken = capture.lines_starting("[DEVBACKEND] payload refused");
  ASSERT_EQ(broken.size(), 1u);
  EXPECT_NE(broken[0].find(":session-id fails uuid-string?"), std::string::npos);
  EXPECT_NE(broken[0].find(":mood fails not-blank-string?"), std::string::npos);
  // Neither the bearer token nor the query may reach the log, so the search covers all captured
  // lines, not just the refusal.
  for (const std::string& line : capture.lines()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_EQ(line.find("x=%2F"), std::string::npos) << line;
  }
}

class StreamE2eTest : public DevBackendE2eTest {
 protected:
  struct Client {
    std::unique_ptr<QWebSocket> socket = std::make_unique<QWebSocket>();
    std::vector<std::string> texts;
    bool connected = false;
    bool disconnected = false;
  };
  std::unique_ptr<Client> open(const std::string& path_and_query) {
    auto c = std::make_unique<Client>();
    // The callbacks keep this raw pointer, so the Client lives on the heap: passing its unique_ptr
    // around leaves the address unchanged.
    Client* raw = c.get();
    QObject::connect(c->socket.get(), &QWebSocket::connected, [raw] { raw->connected = true; });
    QObject::connect(c->socket.get(), &QWebSocket::disconnected, [raw] { raw->disconnected = true; });
    QObject::connect(c->socket.get(), &QWebSocket::textMessageReceived,
                     [raw](const QString& m) { raw->texts.push_back(m.toStdString()); });
    // The handlers are connected before the socket opens, so no early signal is missed. The call
    // returns before the handshake is done; callers pump until the state they need.
    c->socket->open(
        QUrl(QString::fromStdString("ws://127.0.0.1:" + std::to_string(backend().port()) + path_and_query)));
    return c;
  }
  // The greeting is compared as printed text, so the keys and their printed order have to match
  // what the backend sends.
  std::string ack(bool authenticated) {
    return edn::print(Value::map({{"stage"_kw, "request-authentication"_kw},
                                  {"message-type"_kw, "authentication-ack"_kw},
                                  {"authenticated?"_kw, authenticated}}));
  }
};

TEST_F(StreamE2eTest, SocketsAreGreetedByTheirCredentialsAndRecorded) {
  sign_in(user_);
  const std::string token(api::auth::session::id_token().as_string());
  const std::string credential(api::auth::session::auth_session_credential().as_string());
  auto enc = [](const std::string& s) { return QUrl::toPercentEncoding(QString::fromStdString(s)).toStdString(); };
  const std::string good =
      "/v1/sessions/stream?client_platform=linux&access_token=" + enc(token) + "&zorva_session=" + enc(credential);
  auto authed = open(good);
  auto anonymous = open("/v1/asr/stream?client_platform=linux");
  pump_until([&] { return authed->texts.size() == 1 && anonymous->texts.size() == 1; });
  EXPECT_EQ(authed->texts[0], ack(true));
  EXPECT_EQ(anonymous->texts[0], ack(false));

  authed->socket->sendTextMessage(R"({:intent-key :resync})");
  // The length is given because the first byte is zero: built from the bare literal, the array
  // would end there and be empty.
  authed->socket->sendBinaryMessage(QByteArray("\x00\x01", 2));
  // Streams are listed by path, so the anonymous socket on the other path is not counted here.
  const auto session_streams = backend().streams(DevBackend::kSessionStreamPath);
  ASSERT_EQ(session_streams.size(), 1u);
  pump_until([&] { return session_streams[0]->texts().size() == 1 && session_streams[0]->binaries().size() == 1; });
  EXPECT_EQ(session_streams[0]->texts()[0], R"({:intent-key :resync})");
  EXPECT_EQ(session_streams[0]->binaries()[0], std::string("\x00\x01", 2));
  EXPECT_EQ(session_streams[0]->query(), good.substr(good.find('?') + 1));
  EXPECT_EQ(session_streams[0]->account()->user_id, "user-ada");

  session_streams[0]->send_edn(Value::map({{"message-type"_kw, "websocket-heartbeat"_kw}}));
  // The greeting was the first text, so the heartbeat is the second.
  pump_until([&] { return authed->texts.size() == 2; });
  session_streams[0]->close();
  // The close starts on the backend's side, and both ends have to notice it before the test goes
  // on.
  pump_until([&] { return authed->disconnected && session_streams[0]->is_closed(); });
  EXPECT_EQ(backend().requests_to(std::string(DevBackend::kSessionStreamPath)).size(), 1u);
}

TEST_F(StreamE2eTest, ScriptedGreetingsAndRefusals) {
  // A script with status 0 lets the handshake through and sends its own texts in place of the
  // usual acknowledgement; the one with 403 refuses the handshake.
  backend().set_stream_script(std::string(DevBackend::kAsrStreamPath),
                              StreamScript{0, std::vector<std::string>{"{:a 1}", "{:b 2}"}});
  backend().set_stream_script(std::string(DevBackend::kSessionStreamPath), StreamScript{403, std::nullopt});
  auto greeted = open("/v1/asr/stream");
  auto refused = open("/v1/sessions/stream");
  auto unknown = open("/v1/other/stream");
  pump_until([&] { return greeted->texts.size() == 2 && refused->disconnected && unknown->disconnected; });
  EXPECT_EQ(greeted->texts, (std::vector<std::string>{"{:a 1}", "{:b 2}"}));
  // A refused handshake still ends in the disconnected signal, which the wait above relies on, but
  // connected was not raised before it.
  EXPECT_FALSE(refused->connected);
  EXPECT_FALSE(unknown->connected);
  EXPECT_TRUE(backend().streams(DevBackend::kSessionStreamPath).empty());
}

}  // namespace devbackend_test
}  // namespace zorva::devbackend
