// The WebSocket connector against the development backend's streams over loopback.
#include "app/api/transport/websocket.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QWebSocket>

#include "app/api/auth/session.h"
#include "app/data/config.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::transport::websocket {
namespace websocket_test {

using devbackend::DevBackend;
using devbackend::StreamConnection;
using devbackend::StreamScript;
namespace session = auth::session;

// connect_to() hooks the three callbacks up to an Events record, and only_stream() finds the
// server's end of the same connection, so a test can check both sides. The callbacks hold a
// reference to the record, so declare it before the ConnectResult that uses it.
class WebSocketTest : public testing::DevBackendTest {
 protected:
  // The log keeps the order across all kinds of callback, while messages keeps the received values
  // and done counts the endings.
  struct Events {
    std::vector<std::string> log;  // "message <edn>", "error <code>", "done"
    std::vector<Value> messages;
    int done = 0;
  };

  ConnectResult connect_to(const std::string& address, Events& events) {
    ConnectOptions o;
    o.url = address;
    o.on_message = [&events](const Value& m) {
      events.messages.push_back(m);
      // Only the kind goes into the log; the value itself is in messages.
      events.log.push_back("message");
    };
    o.on_error = [&events](const Value& e) {
      // Reduced to the code, so that tests can compare whole logs without depending on the wording
      // of an error.
      events.log.push_back("error " + to_edn(e.get("error"_kw).get("code"_kw)));
    };
    o.on_done = [&events] {
      ++events.done;
      events.log.push_back("done");
    };
    // A successful result means that the socket was started. Whether the handshake worked shows
    // only later, through the callbacks.
    return await<ConnectResult>(connect(std::move(o)));
  }

  // Waits until the path has exactly one stream and it is open, so a caller may use the server
  // side at once. The shared pointer keeps the stream readable after it closes.
  std::shared_ptr<StreamConnection> only_stream(std::string_view path) {
    pump_until([&] { return backend().streams(path).size() == 1 && backend().streams(path)[0]->is_open(); });
    return backend().streams(path)[0];
  }
};

// Only the text of the address is checked here and nothing connects. Letters, digits and -._~!*'()
// stay as they are; a space becomes %20, + becomes %2B, / becomes %2F and = becomes %3D. The plus
// matters most, since many query parsers read a bare one as a space.
TEST_F(WebSocketTest, CredentialsGoIntoTheQueryByteForByte) {
  session::set_auth_session(Value::map({{"user-id"_kw, "u"},
                                        {"id-token"_kw, "a.b-c_d~e!f*g'h(i)j k+l/m=n"},
                                        {"auth-session-credential"_kw, "as.1.x/y+z=="}}));
  EXPECT_EQ(authenticated_url("ws://h/v1/sessions/stream"),
            "ws://h/v1/sessions/stream?client_platform=linux"
            "&access_token=a.b-c_d~e!f*g'h(i)j%20k%2Bl%2Fm%3Dn"
            "&zorva_session=as.1.x%2Fy%2Bz%3D%3D");
  // An address that already has a query is extended with & instead of a second question mark.
  EXPECT_EQ(authenticated_url("ws://h/s?v=2"),
            "ws://h/s?v=2&client_platform=linux&access_token=a.b-c_d~e!f*g'h(i)j%20k%2Bl%2Fm%3Dn"
            "&zorva_session=as.1.x%2Fy%2Bz%3D%3D");
  // Escaping works on UTF-8 bytes, so this one character becomes two escapes, %C3%A9. With no
  // session credential set, the zorva_session parameter is left out and not sent empty.
  session::set_auth_session(Value::map({{"id-token"_kw, "\xC3\xA9"}}));
  EXPECT_EQ(authenticated_url("ws://h/s"), "ws://h/s?client_platform=linux&access_token=%C3%A9");
  session::clear_auth_session();
  EXPECT_EQ(authenticated_url("ws://h/s"), "ws://h/s?client_platform=linux");
  EXPECT_EQ(client_platform(), "linux");
}

TEST_F(WebSocketTest, TheServerReceivesExactlyThatQuery) {
  sign_in(user_);
  const std::string address = config::session_stream_url();
  Events events;
  const ConnectResult c = connect_to(address, events);
  // The result and the connection report the plain address, so code that logs either one does not
  // print the credentials.
  EXPECT_EQ(c.result, Value::map({{"success"_kw, true}, {"url"_kw, address}}));
  ASSERT_TRUE(c.connection);
  EXPECT_EQ(c.connection->url(), address);
  auto server = only_stream(DevBackend::kSessionStreamPath);
  const std::string full = authenticated_url(address);
  // Skips the question mark and compares the query in its raw, still escaped form, so an escape
  // altered on the way would show.
  EXPECT_EQ(server->query(), full.substr(full.find('?') + 1));
  // Guards the test's own data: the comparison above says something about escaping only if the
  // credential contains a character that needs it.
  EXPECT_NE(server->query().find("zorva_session=as%2F"), std::string::npos) << "the backend's credential holds a slash";
  EXPECT_EQ(server->account()->user_id, user_.user_id);
  pump_until([&] { return events.messages.size() == 1; });
  EXPECT_EQ(edn::read(events.messages[0].as_string()).get("authenticated?"_kw), Value(true));
  const auto recorded = backend().requests_to(DevBackend::kSessionStreamPath);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_FALSE(recorded[0].header("authorization").has_value()) << "credentials travel only in the query";
  EXPECT_FALSE(recorded[0].header("sec-websocket-protocol").has_value());
}

TEST_F(WebSocketTest, NothingOpensBeforeTheAuthSessionIsReady) {
  backend().add_account(user_);
  // The session has an ID token but no :auth-session-credential, the state between signing in and
  // receiving the backend's credential.
  session::set_auth_session(
      Value::map({{"user-id"_kw, user_.user_id}, {"id-token"_kw, backend().mint_id_token(user_, 4000000000)}}));
  Events events;
  const std::string address = config::asr_stream_url();
  const ConnectResult c = connect_to(address, events);
  EXPECT_EQ(
      c.result,
      Value::map({{"success"_kw, false},
                  {"error"_kw, Value::map({{"code"_kw, "auth-session-not-ready"_kw},
                                           {"message"_kw, "Authenticated WebSocket credentials are not ready."}})},
                  {"url"_kw, address}}));
  EXPECT_FALSE(c.connection);
  // Leaves time for a connection opened by mistake to reach the backend before the request list is
  // checked.
  settle();
  EXPECT_TRUE(backend().requests().empty());
}

TEST_F(WebSocketTest, AnAddressThatCannotBeOpenedFailsWithoutItsCredentials) {
  sign_in(user_);
  // A scheme that is not for WebSockets, an address without a host, and text that is no URL. All
  // three fail in the result of connect() itself, not through the callbacks.
  for (const char* address : {"http://127.0.0.1/x", "ws://", "not an address"}) {
    SCOPED_TRACE(address);
    Events events;
    const ConnectResult c = connect_to(address, events);
    EXPECT_EQ(c.result.get("error"_kw).get("code"_kw), "websocket-connect-failed"_kw);
    EXPECT_EQ(c.result.get("url"_kw), Value(address));
    const std::string message = to_text(c.result.get("error"_kw).get("message"_kw));
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(message.find(to_text(session::auth_session_credential())), std::string::npos);
  }
}

TEST_F(WebSocketTest, ARefusedHandshakeReportsAnErrorThenDoneEachOnce) {
  sign_in(user_);
  // The server answers the handshake with 403, so the connection is reached but never becomes a
  // WebSocket.
  backend().set_stream_script(std::string(DevBackend::kSessionStreamPath), StreamScript{403, std::nullopt});
  Events events;
  const ConnectResult c = connect_to(config::session_stream_url(), events);
  EXPECT_EQ(c.result.get("success"_kw), Value(true)) << "the socket was started";
  pump_until([&] { return events.done > 0; });
  // The wait above ends at the first done. Settling afterwards lets a repeated error or done
  // arrive and spoil the exact log compared next.
  settle();
  EXPECT_EQ(events.log, (std::vector<std::string>{"error :websocket-error", "done"}));
  EXPECT_TRUE(c.connection->is_closed());
  // A connection that has ended answers quietly: send() gives nil and close() gives no future, so
  // callers need not check is_closed() first.
  EXPECT_TRUE(c.connection->send(Value("late")).is_nil());
  EXPECT_FALSE(c.connection->close().has_value());
}

// Here the failure comes from TCP, before any HTTP is exchanged, and it must look the same to the
// caller as a refused handshake.
TEST_F(WebSocketTest, ARefusedConnectionReportsAnErrorThenDoneEachOnce) {
  sign_in(user_);
  QTcpServer closed;
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const std::string address = "ws://127.0.0.1:" + std::to_string(closed.serverPort()) + "/v1/sessions/stream";
  closed.close();
  Events events;
  const ConnectResult c = connect_to(address, events);
  EXPECT_EQ(c.result.get("success"_kw), Value(true));
  pump_until([&] { return events.done > 0; });
  settle();
  EXPECT_EQ(events.log, (std::vector<std::string>{"error :websocket-error", "done"}));
}

TEST_F(WebSocketTest, FramesTravelBothWaysAsTextOrBytes) {
  // No start reply: only the frames the test sends come back.
  backend().speech().set_script(devbackend::SpeechScript{.start = devbackend::SpeechScript::Start::none});
  sign_in(user_);
  Events events;
  const ConnectResult c = connect_to(config::asr_stream_url(), events);
  // Sent while the handshake may still run: it goes out once the socket is open.
  EXPECT_EQ(c.connection->send(Value("{:intent-key :start-asr-stream}")), Value(true));
  auto server = only_stream(DevBackend::kAsrStreamPath);
  // The zero byte would cut the frame short if it were handled as a C string, and 0xFF would not
  // survive a conversion to text.
  const std::uint8_t pcm[] = {0x00, 0xFF, 0x10};
  EXPECT_EQ(c.connection->send(Value::bytes(pcm)), Value(true));
  pump_until([&] { return server->texts().size() == 1 && server->binaries().size() == 1; });
  EXPECT_EQ(server->texts()[0], "{:intent-key :start-asr-stream}");
  // The explicit length is needed because the literal starts with a zero byte; without it the
  // expected string would be empty.
  EXPECT_EQ(server->binaries()[0], std::string("\x00\xFF\x10", 3));

  server->send_text("{:message-type :websocket-heartbeat}");
  server->send_binary(std::string("\x01\x02", 2));
  pump_until([&] { return events.messages.size() == 3; });  // the greeting, then the two frames
  EXPECT_EQ(events.messages[1], Value("{:message-type :websocket-heartbeat}"));
  const std::uint8_t back[] = {0x01, 0x02};
  EXPECT_EQ(events.messages[2], Value::bytes(back));

  // send() has three answers: true for a frame it took, false for a value it refuses, and nil once
  // the connection is closed. The refusal also closes the connection, as the next two checks show.
  EXPECT_EQ(c.connection->send(Value(42)), Value(false)) << "a frame that is neither text nor bytes is refused";
  EXPECT_TRUE(c.connection->is_closed());
  EXPECT_TRUE(c.connection->send(Value("after")).is_nil());
}

TEST_F(WebSocketTest, CloseIsIdempotentAndDoneComesOnce) {
  sign_in(user_);
  Events events;
  const ConnectResult c = connect_to(config::session_stream_url(), events);
  // Waiting for the open stream makes this a close after the handshake; the last test covers a
  // close before it.
  auto server = only_stream(DevBackend::kSessionStreamPath);
  // Only the first close() returns a future, so a caller that wants to wait for the end must keep
  // this one.
  std::optional<async::Future<void>> closing = c.connection->close();
  ASSERT_TRUE(closing.has_value());
  EXPECT_FALSE(c.connection->close().has_value()) << "a second close touches nothing";
  EXPECT_TRUE(c.connection->send(Value("x")).is_nil());
  // Both ends must be finished before the count, or a second done could still be on its way.
  pump_until([&] { return closing->is_ready() && server->is_closed(); });
  settle();
  EXPECT_EQ(events.done, 1);
  EXPECT_EQ(std::count(events.log.begin(), events.log.end(), "done"), 1);
}

TEST_F(WebSocketTest, AServerCloseEndsTheConnectionOnce) {
  sign_in(user_);
  Events events;
  const ConnectResult c = connect_to(config::session_stream_url(), events);
  auto server = only_stream(DevBackend::kSessionStreamPath);
  server->close();
  pump_until([&] { return events.done == 1; });
  settle();
  // Checked again after settling, because the wait above stops at the first done and would miss
  // another.
  EXPECT_EQ(events.done, 1);
  EXPECT_TRUE(c.connection->is_closed());
  EXPECT_TRUE(c.connection->send(Value("x")).is_nil());
  EXPECT_FALSE(c.connection->close().has_value());
}

TEST_F(WebSocketTest, ClosingBeforeTheHandshakeStillEndsOnce) {
  sign_in(user_);
  Events events;
  const ConnectResult c = connect_to(config::session_stream_url(), events);
  // Closes without waiting for the server's stream to open. The future must still become ready and
  // done must still come, or a caller waiting for either would hang.
  std::optional<async::Future<void>> closing = c.connection->close();
  ASSERT_TRUE(closing.has_value());
  pump_until([&] { return closing->is_ready(); });
  settle();
  EXPECT_EQ(events.done, 1);
}

}  // namespace websocket_test
}  // namespace zorva::api::transport::websocket
