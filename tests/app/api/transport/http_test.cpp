// The HTTP transport against the development backend over loopback, on fake time.
#include "app/api/transport/http.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <memory>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/auth/session.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/qtloop/qt_loop.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::transport::http {
namespace http_test {

using namespace std::chrono_literals;
using devbackend::Reply;
using testing::DevBackendTest;

// Each helper builds the request map and awaits it, so most tests read as a plain exchange of one
// request and one result. Tests that need to look at a call while it is in flight skip the
// helpers: they call post() or get() themselves, keep the task and drive the loop by hand.
class HttpTransportTest : public DevBackendTest {
 protected:
  // With no headers given, the map still holds :headers with a nil value, so the transport has to
  // read nil there as no extra headers.
  Value post_to(std::string_view path, Value body, Value headers = Value()) {
    return await<Value>(post(Value::map({{"url"_kw, url(path)}, {"body"_kw, body}, {"headers"_kw, headers}})));
  }
  Value get_from(std::string_view path, Value headers = Value()) {
    return await<Value>(get(Value::map({{"url"_kw, url(path)}, {"headers"_kw, headers}})));
  }
  static Value code_of(const Value& result) { return result.get("error"_kw).get("code"_kw); }
};

// The body decides the outcome and the status does not: a map passes through with :http/status
// added even at 404 or 500, and nil counts as an empty map. Text that does not read as EDN and
// text that reads as something other than a map fail with different codes.
TEST_F(HttpTransportTest, RepliesBecomeResultsWithTheirStatus) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    Value expected;  // nil: only the error code is compared
    Value code;
  };
  // Printed as the reply body and reused in the expected value, so the row shows that the server's
  // own error map comes back with nothing changed but the added status.
  const Value failure =
      Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "x"_kw}, {"message"_kw, "m"}})}});
  const Case cases[] = {
      {"a map", 200, "{:success true :n 1}", Value::map({{"success"_kw, true}, {"n"_kw, 1}, {"http/status"_kw, 200}}),
       Value()},
      {"an error reply passes unchanged", 500, edn::print(failure), failure.assoc("http/status"_kw, 500), Value()},
      {"nil", 200, "nil", Value::map({{"http/status"_kw, 200}}), Value()},
      {"a 404 map", 404, "{:success false}", Value::map({{"success"_kw, false}, {"http/status"_kw, 404}}), Value()},
      {"an empty body", 200, "", Value(), "invalid-edn-response"_kw},
      {"a truncated map", 200, "{:a", Value(), "invalid-edn-response"_kw},
      {"bytes that are not UTF-8", 200, "\"\xff\"", Value(), "invalid-edn-response"_kw},
      {"a vector", 200, "[1 2]", Value(), "http-request-failed"_kw},
      {"a number", 201, "42", Value(), "http-request-failed"_kw},
  };
  // Each round queues one reply and sends one request to the same path, so the rows cannot pick up
  // each other's replies.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    backend().queue_reply("/v1/x", Reply::raw(c.body, c.status));
    const Value result = post_to("/v1/x", Value::map());
    // Nil can mark the rows that compare only the code because no row expects a nil result: even
    // the body "nil" becomes a map holding the status.
    if (!c.expected.is_nil()) {
      EXPECT_EQ(result, c.expected);
      continue;
    }
    EXPECT_EQ(result.get("success"_kw), Value(false));
    EXPECT_EQ(code_of(result), c.code);
    EXPECT_TRUE(result.get("error"_kw).get("message"_kw).is_string());
    // An unreadable body still reports the status it came with, while a readable one of the wrong
    // shape reports none: "{:a" gives 200 here, and "42" sent with 201 gives no :http/status key.
    if (c.code == "invalid-edn-response"_kw) {
      EXPECT_EQ(result.get("http/status"_kw), c.status);
    } else {
      EXPECT_FALSE(result.contains("http/status"_kw));
    }
  }
}

// Each post is awaited before the next starts, so the index of a recorded request matches the
// order of the calls.
TEST_F(HttpTransportTest, PostSendsEdnWithTheCallersHeadersOverTheDefaults) {
  post_to("/v1/a", Value::map({{"k"_kw, Value::vector({1, "two"})}}));
  // One default is replaced and one header is new; the checks below also show that replacing
  // accept leaves the default content-type in place.
  post_to("/v1/b", Value(), Value::map({{"accept", "text/plain"}, {"X-Extra", "1"}}));
  post_to("/v1/c", false, Value::map({{"content-type", "application/json"}}));
  ASSERT_EQ(backend().requests().size(), 3u);

  const devbackend::RecordedRequest& a = backend().requests()[0];
  EXPECT_EQ(a.method, "POST");
  EXPECT_EQ(a.header("content-type"), "application/edn") << "no charset parameter is added";
  EXPECT_EQ(a.header("accept"), "application/edn");
  // Compares the body as a parsed value, so the spacing and layout of the printed EDN do not
  // matter.
  EXPECT_EQ(a.parsed_body, Value::map({{"k"_kw, Value::vector({1, "two"})}}));

  const devbackend::RecordedRequest& b = backend().requests()[1];
  EXPECT_EQ(b.body, "{}") << "a nil body is sent as the empty map";
  EXPECT_EQ(b.header("accept"), "text/plain");
  EXPECT_EQ(b.header("x-extra"), "1");
  EXPECT_EQ(b.header("content-type"), "application/edn");

  const devbackend::RecordedRequest& c = backend().requests()[2];
  EXPECT_EQ(c.body, "{}") << "false is sent as the empty map";
  EXPECT_EQ(c.header("content-type"), "application/json");
}

TEST_F(HttpTransportTest, GetAndDeleteSendNoBodyAndOnlyTheAcceptHeader) {
  get_from("/v1/g", Value::map({{"authorization", "Bearer t"}}));
  // Called without a :headers key at all, which must work the same as the nil that get_from()
  // passes by default.
  await<Value>(delete_fn(Value::map({{"url"_kw, url("/v1/d")}})));
  ASSERT_EQ(backend().requests().size(), 2u);
  for (const devbackend::RecordedRequest& r : backend().requests()) {
    SCOPED_TRACE(r.method);
    EXPECT_TRUE(r.body.empty());
    EXPECT_EQ(r.header("accept"), "application/edn");
    EXPECT_FALSE(r.header("content-type").has_value());
  }
  EXPECT_EQ(backend().requests()[0].method, "GET");
  EXPECT_EQ(backend().requests()[0].header("authorization"), "Bearer t");
  EXPECT_EQ(backend().requests()[1].method, "DELETE");
}

// The 302 carries a readable map, so the expected result is the redirect's own body and status.
// The second check looks at the target path, where a followed redirect would have left a request.
TEST_F(HttpTransportTest, RedirectsAreNotFollowed) {
  Reply redirect = Reply::raw("{:moved true}", 302);
  redirect.headers = {{"Location", url("/v1/elsewhere")}};
  backend().queue_reply("/v1/old", redirect);
  EXPECT_EQ(get_from("/v1/old"), Value::map({{"moved"_kw, true}, {"http/status"_kw, 302}}));
  EXPECT_TRUE(backend().requests_to("/v1/elsewhere").empty());
}

// The loop runs on fake time, so the test steps through the fifteen seconds with advance() and
// does not wait for them.
TEST_F(HttpTransportTest, AServerThatNeverAnswersHitsTheFifteenSecondLimit) {
  EXPECT_EQ(kRequestTimeout, std::chrono::milliseconds(15000));
  backend().set_reply("/v1/silent", Reply::never());
  const std::string address = url("/v1/silent");
  async::Task<Value> call = get(Value::map({{"url"_kw, address}}));
  // The sockets are real although the clock is not. The request has to reach the server before the
  // clock moves, or the limit could pass on a call that was never sent.
  pump_until([&] { return backend().requests_to("/v1/silent").size() == 1; });
  // The steps of 14,999 ms and then 1 ms pin the limit from both sides: still pending just before
  // it, finished exactly on it.
  loop().advance(kRequestTimeout - 1ms);
  // Lets work that is already due run first; without it a call that ended too early could still
  // look pending.
  settle();
  EXPECT_FALSE(call.is_ready());
  loop().advance(1ms);
  // The whole map is compared: a timeout names the method and the address, and carries neither a
  // message nor a status.
  EXPECT_EQ(await<Value>(call), Value::map({{"success"_kw, false},
                                            {"error"_kw, Value::map({{"code"_kw, "http-request-timeout"_kw},
                                                                     {"method"_kw, "get"_kw},
                                                                     {"url"_kw, address}})}}));
}

// The reply is due at 14,999 ms, the last millisecond inside the limit, so a limit that fired any
// earlier would turn this success into a timeout.
TEST_F(HttpTransportTest, TheLimitCoversTheWholeExchangeAndNotMore) {
  backend().queue_reply("/v1/slow", Reply::edn(Value::map({{"ok"_kw, true}})).after(kRequestTimeout - 1ms));
  async::Task<Value> call = post(Value::map({{"url"_kw, url("/v1/slow")}}));
  pump_until([&] { return backend().requests_to("/v1/slow").size() == 1; });
  loop().advance(kRequestTimeout - 1ms);
  EXPECT_EQ(await<Value>(call), Value::map({{"ok"_kw, true}, {"http/status"_kw, 200}}));
}

TEST_F(HttpTransportTest, ADroppedConnectionIsSentOnceAndFails) {
  // Regression: QtNetwork resends a request whose connection closes before the reply starts.
  backend().set_reply("/v1/drop", Reply::dropped());
  // A POST is used because sending it twice could repeat its effect on a server. The failure code
  // alone would not reveal a resend; the request count at the end does.
  const Value result = post_to("/v1/drop", Value::map({{"n"_kw, 1}}));
  EXPECT_EQ(code_of(result), "http-request-failed"_kw);
  // One more full round trip, so that a resend would have reached the server by now.
  get_from("/v1/after");
  // Counts only the dropped path, so the extra round trip to /v1/after does not disturb the
  // number.
  EXPECT_EQ(backend().requests_to("/v1/drop").size(), 1u);
}

TEST_F(HttpTransportTest, UnreachableAndMalformedAddressesFail) {
  // Listening on port 0 makes the system choose a free port. Closing the server again leaves an
  // address where nothing listens, so the connection is refused at once.
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const std::string refused = "http://127.0.0.1:" + std::to_string(closed.serverPort()) + "/v1/x";
  closed.close();
  // Four ways to fail before any exchange: a closed port, text that is no URL, a scheme other than
  // HTTP, and a value that is not even a string. They share one code.
  for (const Value& address : {Value(refused), Value("not a url"), Value("ftp://127.0.0.1/x"), Value(42)}) {
    SCOPED_TRACE(to_edn(address));
    const Value result = await<Value>(get(Value::map({{"url"_kw, address}})));
    EXPECT_EQ(code_of(result), "http-request-failed"_kw);
    // Only the presence of a message is checked, since its wording depends on the cause.
    EXPECT_FALSE(result.get("error"_kw).get("message"_kw).as_string().empty());
  }
  EXPECT_TRUE(backend().requests().empty());
}

TEST_F(HttpTransportTest, ABodyBeyondTheLimitFails) {
  // The two quotes bring the kMaxBodyBytes - 1 letters to kMaxBodyBytes + 1 bytes.
  std::string big = "\"" + std::string(HttpExchange::kMaxBodyBytes - 1, 'x') + "\"";  // the limit + 1
  backend().queue_reply("/v1/big", Reply::raw(std::move(big)));
  const Value result = get_from("/v1/big");
  EXPECT_EQ(code_of(result), "http-request-failed"_kw);
}

// A quit: the loop goes away with a request in flight to a server that never answers. Its
// destruction ends the request: the connection closes and the coroutines waiting on the reply are
// destroyed (before, each waited on itself and outlived the loop, connection and all).
TEST(HttpTransportQuitTest, TheLoopGoingAwayEndsARequestInFlight) {
  // This test has to destroy the loop itself, so it does without the fixture and asks for the Qt
  // application before it creates a socket.
  testing::qt_app();
  QTcpServer silent;
  ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
  const std::string address = "http://127.0.0.1:" + std::to_string(silent.serverPort()) + "/v1/x";
  auto loop = std::make_unique<async::QtLoop>(async::QtLoop::Time::fake);
  // The only strong reference moves into the coroutine's parameter below. The weak pointer
  // therefore expires exactly when that coroutine's frame is destroyed, which is how the test
  // observes it from outside.
  auto held = std::make_shared<int>(0);
  const std::weak_ptr<int> caller_state = held;
  // Everything is passed as a parameter and nothing is captured: parameters live in the coroutine
  // frame, while captures would die with the temporary lambda at the end of this statement.
  [](Value request, std::shared_ptr<int>) -> async::Task<void> {
    const async::Future<Value> reply = post(std::move(request));
    co_await reply;
  }(Value::map({{"url"_kw, address}}), std::move(held));
  ASSERT_TRUE(loop->pump_until([&] { return silent.hasPendingConnections(); }, 60s));
  // Qt makes the socket a child of the server. Declared after the server, this pointer deletes the
  // socket first, so the server does not delete it a second time.
  std::unique_ptr<QTcpSocket> connection(silent.nextPendingConnection());
  // Confirms that the caller is still waiting, without which the expiry check after the reset
  // would prove nothing.
  ASSERT_FALSE(caller_state.expired());

  loop.reset();
  EXPECT_TRUE(caller_state.expired()) << "the caller waiting on the reply outlived the loop";
  // The loop is gone, so the socket must wait for its own events. Up to 600 waits of 100 ms give
  // the close about 60 seconds to arrive, and the loop stops as soon as the state changes.
  for (int i = 0; i < 600 && connection->state() == QAbstractSocket::ConnectedState; ++i)
    connection->waitForDisconnected(100);
  EXPECT_NE(connection->state(), QAbstractSocket::ConnectedState) << "the connection stayed open";
}

// The handler records each reason and returns a future that stays pending until the test completes
// sign_out_. That lets a test hold a forced sign-out open and see what the caller does meanwhile.
// The handler captures the fixture, so it must not run after the test has ended.
class InvalidationTest : public HttpTransportTest {
 protected:
  std::vector<Value> reasons_;
  async::Completer<Value> sign_out_;
  void register_sign_out() {
    app::auth::invalidation::register_handler([this](Value reason) {
      reasons_.push_back(reason);
      return sign_out_.future();
    });
  }
};

TEST_F(InvalidationTest, AReplacedSessionRunsTheSignOutBeforeTheCallerSeesTheReply) {
  register_sign_out();
  const Value reply = Value::map({{"success"_kw, false},
                                  {"error"_kw, Value::map({{"code"_kw, "auth-session-replaced"_kw}})},
                                  {"message"_kw, "Signed in elsewhere."}});
  backend().queue_reply("/v1/session/play", Reply::edn(reply, 401));
  // Read before the request goes out, because the reason must carry the generation the request was
  // made under.
  const std::int64_t generation = app::auth::generation::current();
  async::Task<Value> call = post(Value::map({{"url"_kw, url("/v1/session/play")}}));
  pump_until([&] { return !reasons_.empty(); });
  // Gives the call a chance to finish too early; otherwise the check that it is still pending
  // would say little.
  settle();
  EXPECT_FALSE(call.is_ready()) << "the caller must wait for the forced sign-out";
  ASSERT_EQ(reasons_.size(), 1u);
  // The generation goes only to the handler. The caller's result, checked last, is the reply with
  // just the status added.
  EXPECT_EQ(reasons_[0], reply.assoc("http/status"_kw, 401).assoc("auth-generation"_kw, generation));
  sign_out_.complete(Value::map({{"success"_kw, true}}));
  EXPECT_EQ(await<Value>(call), reply.assoc("http/status"_kw, 401));
}

// The reply is held back for a second of fake time so that the sign-out falls between request and
// answer. The caller still gets the error, but the handler must stay quiet. As sign_out_ is never
// completed here, a handler run by mistake would also leave the call waiting.
TEST_F(InvalidationTest, AReplyToAnEarlierSignInSignsNobodyOut) {
  register_sign_out();
  backend().queue_reply(
      "/v1/session/play",
      Reply::edn(Value::map({{"error"_kw, Value::map({{"code"_kw, "auth-session-expired"_kw}})}})).after(1s));
  async::Task<Value> call = post(Value::map({{"url"_kw, url("/v1/session/play")}}));
  pump_until([&] { return backend().requests().size() == 1; });
  api::auth::session::clear_auth_session();  // a sign-out while the request is in flight
  loop().advance(1s);
  const Value result = await<Value>(call);
  EXPECT_EQ(code_of(result), "auth-session-expired"_kw);
  EXPECT_TRUE(reasons_.empty());
}

TEST_F(InvalidationTest, AFailingSignOutFailsTheRequest) {
  // Throws directly instead of returning a failed future, so the transport must also catch what
  // the handler throws while being called.
  app::auth::invalidation::register_handler([](Value) -> async::Future<Value> { throw Error("sign-out broke"); });
  backend().queue_reply("/v1/session/play",
                        Reply::edn(Value::map({{"error"_kw, Value::map({{"code"_kw, "auth-session-invalid"_kw}})}})));
  const Value result = post_to("/v1/session/play", Value::map());
  // The sign-out's failure replaces the server's reply altogether: neither the
  // :auth-session-invalid code nor the status survives.
  EXPECT_EQ(result,
            Value::map(
                {{"success"_kw, false},
                 {"error"_kw, Value::map({{"code"_kw, "http-request-failed"_kw}, {"message"_kw, "sign-out broke"}})}}));
}

}  // namespace http_test
}  // namespace zorva::api::transport::http
