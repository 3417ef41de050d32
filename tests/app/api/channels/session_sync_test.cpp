// The session stream against the development backend over loopback: connecting, the
// acknowledgement and the heartbeat, reconnecting, the inbox, in fake time.
#include "app/api/channels/session_sync.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/auth/invalidation.h"
#include "app/api/auth/session.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/api/transport/websocket.h"
#include "app/data/config.h"
#include "app/usage/egress.h"
#include "core/edn.h"
#include "core/log.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::channels::session_sync {
namespace session_sync_test {

using devbackend::DevBackend;
using devbackend::StreamConnection;
using devbackend::StreamScript;
using std::chrono::milliseconds;
namespace egress = app::usage::egress;
namespace invalidation = app::auth::invalidation;

// Keys the backend's recorded sockets, requests and scripts, and is also the path expected after
// the websocket origin in the stored stream URL.
const std::string kStreamPath(DevBackend::kSessionStreamPath);

// The stream's state lives in cells() and the egress counter, both outside the fixture object, so
// it is cleared around each test; otherwise a held record, an armed reconnect or pending bytes
// would reach the next one.
class SessionStreamTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    reset_for_testing();
    egress::clear();
  }
  void TearDown() override {
    // Disconnecting comes first, while the backend still runs and the heartbeat provider is still
    // installed, because an authenticated stream sends one more heartbeat here.
    disconnect_session_stream();
    reset_for_testing();
    DevBackendTest::TearDown();
  }

  std::vector<std::shared_ptr<StreamConnection>> server_streams() { return backend().streams(kStreamPath); }
  // Counts refused upgrades too, so a test can count attempts that never became an open socket.
  std::size_t stream_requests() { return backend().requests_to(kStreamPath).size(); }

  // The n-th socket the server accepted, once it is open.
  std::shared_ptr<StreamConnection> server_stream(std::size_t n = 0) {
    // The size check must stay first: it guards the index. The list is fetched again on each poll,
    // because the socket may be accepted only while the loop is being pumped.
    pump_until([&] { return server_streams().size() > n && server_streams()[n]->is_open(); });
    return server_streams()[n];
  }

  // A successful connect only means that a socket was started; authentication follows when the
  // server's acknowledgement arrives, hence the second wait. A failed ASSERT leaves this helper
  // only, not the test that called it.
  void connect_authenticated() {
    ASSERT_EQ(await<Value>(connect_session_stream()), Value::map({{"success"_kw, true}}));
    pump_until([] { return is_session_stream_authenticated(); });
  }

  // The frames the server received on a socket, read back.
  static std::vector<Value> received(const StreamConnection& s) {
    std::vector<Value> out;
    for (const std::string& t : s.texts()) out.push_back(edn::read(t));
    return out;
  }

  void advance(milliseconds d) { loop().advance(d); }

  // Milliseconds until the earliest armed kit timer.
  std::int64_t ms_to_next_timer() {
    // The result is -1 when nothing is armed, so a comparison with an expected delay fails instead
    // of reading an empty deadline.
    const auto next = loop().next_deadline();
    if (!next) return -1;
    return std::chrono::duration_cast<milliseconds>(*next - loop().now()).count();
  }
};

// The frame expected while no fields provider is installed: the app counts as active, playback as
// inactive, and only the byte count varies.
Value heartbeat(std::int64_t bytes) {
  return Value::map({{"message-type"_kw, "usage-heartbeat"_kw},
                     {"app-active?"_kw, true},
                     {"playback-active?"_kw, false},
                     {"firebase-egress-bytes"_kw, bytes}});
}

TEST_F(SessionStreamTest, TheStreamAddressCarriesExactlyTheCredentialsQuery) {
  sign_in(user_);
  const Value result = await<Value>(connect_session_stream());
  EXPECT_EQ(result, Value::map({{"success"_kw, true}}));
  auto server = server_stream();
  const std::string token = to_text(auth::session::id_token());
  const std::string credential = to_text(auth::session::auth_session_credential());
  // An empty credential would let the query comparison below pass without testing the encoding.
  ASSERT_FALSE(credential.empty());
  // Token and credential are percent-encoded as URI components; the credential holds a slash.
  auto encoded = [](std::string s) {
    // Escapes only the three reserved characters expected in these values: "a/b+c=" becomes
    // "a%2Fb%2Bc%3D". A token with some other reserved character would need another branch here.
    std::string out;
    for (char ch : s) {
      if (ch == '/')
        out += "%2F";
      else if (ch == '+')
        out += "%2B";
      else if (ch == '=')
        out += "%3D";
      else
        out += ch;
    }
    return out;
  };
  EXPECT_EQ(server->path(), "/v1/sessions/stream");
  EXPECT_EQ(server->query(),
            "client_platform=linux&access_token=" + encoded(token) + "&zorva_session=" + encoded(credential));
  // The URL kept in the record ends at the path, so the token and the credential are not part of
  // it.
  EXPECT_EQ(cells().session_stream->url, config::http_url_to_ws_url(config::current().backend_base_url) + kStreamPath);
}

TEST_F(SessionStreamTest, AcknowledgementSendsAHeartbeatAtOnceThenEveryThirtySeconds) {
  sign_in(user_);
  connect_authenticated();
  auto server = server_stream();
  // This first frame is the acknowledgement's heartbeat; the thirty seconds measured below count
  // from it.
  pump_until([&] { return server->texts().size() == 1; });
  EXPECT_EQ(received(*server), std::vector<Value>{heartbeat(0)});
  // Once the stream is authenticated the wait resolves without any fake time passing.
  EXPECT_EQ(await<bool>(wait_for_authentication()), true);
  EXPECT_EQ(await<Value>(connect_session_stream()), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(stream_requests(), 1u) << "an open stream is reused";

  egress::report_url_bytes("https://storage/a.ogg", 1000);
  egress::report_url_bytes("https://storage/a.ogg", 1000);
  // 29999 ms plus the 1 ms below make exactly 30000, so a timer that fires early fails the count
  // of one and a late one never yields the second frame.
  advance_live(milliseconds(29999));
  settle();
  EXPECT_EQ(server->texts().size(), 1u);
  advance(milliseconds(1));
  pump_until([&] { return server->texts().size() == 2; });
  EXPECT_EQ(received(*server)[1], heartbeat(1000)) << "a URL is counted once";
  // Sending takes the reported bytes off the counter, which is why the third heartbeat carries 0
  // again.
  EXPECT_EQ(egress::pending_bytes(), 0);
  advance_live(milliseconds(30000));
  pump_until([&] { return server->texts().size() == 3; });
  EXPECT_EQ(received(*server)[2], heartbeat(0));
}

TEST_F(SessionStreamTest, HeartbeatFieldsComeFromTheInstalledProviderAndKeepLateBytes) {
  sign_in(user_);
  // The provider outlives this body: the teardown's disconnect sends a last heartbeat through it.
  auto calls = std::make_shared<int>(0);
  set_heartbeat_fields_provider([calls] {
    // Counted after the heartbeat read the pending count: it stays for the next one.
    if (++*calls == 2) egress::report_url_bytes("https://storage/late.ogg", 500);
    return Value::map({{"playback-active?"_kw, true},
                       {"listening?"_kw, true},
                       {"interacted?"_kw, *calls == 2},
                       {"app-active?"_kw, false}});
  });
  connect_authenticated();
  auto server = server_stream();
  egress::report_url_bytes("https://storage/b.ogg", 1000);
  EXPECT_EQ(send_heartbeat(), Value(true));
  pump_until([&] { return server->texts().size() == 2; });
  // Compared as raw text, so key order counts: the message type leads, the provider's app-active?
  // value replaces the default in its usual place, the added keys follow playback-active?, and the
  // byte count comes last.
  EXPECT_EQ(server->texts()[1],
            "{:message-type :usage-heartbeat, :app-active? false, :playback-active? true, :listening? true, "
            ":interacted? true, :firebase-egress-bytes 1000}");
  // 1000 + 500 - 1000 = 500: only the amount actually sent is subtracted. Clearing the counter
  // after a send would lose the late bytes.
  EXPECT_EQ(egress::pending_bytes(), 500);
}

TEST_F(SessionStreamTest, WithoutAcknowledgementTheStreamStaysUnauthenticated) {
  sign_in(user_);
  // The script lets the socket open but replaces the usual acknowledgement with one whose
  // authenticated? is false, so the message type alone must not authenticate the stream.
  backend().set_stream_script(kStreamPath, StreamScript{0, std::vector<std::string>{"{:stage :request-authentication "
                                                                                    ":message-type :authentication-ack "
                                                                                    ":authenticated? false}"}});
  ASSERT_EQ(await<Value>(connect_session_stream()), Value::map({{"success"_kw, true}}));
  auto server = server_stream();
  // Started before the clock moves, so its limit runs from here: still pending at 1999 ms,
  // resolved to false at 2000 ms.
  async::Future<bool> waited = wait_for_authentication();
  settle();
  EXPECT_FALSE(is_session_stream_authenticated());
  EXPECT_FALSE(send_frame("{:intent-key :resync}")) << "frames go only to an authenticated stream";
  EXPECT_FALSE(resync());
  // A heartbeat that could not be sent gives nil, where a sent one gives true.
  EXPECT_TRUE(send_heartbeat().is_nil());
  advance(milliseconds(1999));
  EXPECT_FALSE(waited.is_ready());
  advance(milliseconds(1));
  EXPECT_EQ(await(waited), false);
  settle();
  EXPECT_TRUE(server->texts().empty());
  EXPECT_EQ(backend().requests_to("/v1/auth/session").size(), 1u)
      << "a credential the stream never accepted is not renewed: a new one would be refused alike";

  // A later acknowledgement authenticates; the frames then go out.
  server->send_edn(Value::map({{"stage"_kw, "request-authentication"_kw},
                               {"message-type"_kw, "authentication-ack"_kw},
                               {"authenticated?"_kw, true}}));
  pump_until([] { return is_session_stream_authenticated(); });
  EXPECT_TRUE(resync());
  // Two frames are due: the heartbeat triggered by the late acknowledgement, then the resync at
  // index 1.
  pump_until([&] { return server->texts().size() == 2; });
  EXPECT_EQ(server->texts()[1], "{:intent-key :resync}");
}

TEST_F(SessionStreamTest, ARefusingServerIsRetriedAfterOneSecondEachTime) {
  sign_in(user_);
  // The upgrade is answered with 403, so no stream opens, yet each attempt is still counted as a
  // request.
  backend().set_stream_script(kStreamPath, StreamScript{403, std::nullopt});
  EXPECT_EQ(await<Value>(connect_session_stream()), Value::map({{"success"_kw, true}})) << "the socket object exists";
  for (std::size_t attempt = 1; attempt <= 4; ++attempt) {
    SCOPED_TRACE(attempt);
    // Both conditions matter: the refused socket's record must be gone and the next attempt armed
    // before the timer is read.
    pump_until([] { return !cells().session_stream && cells().reconnect_scheduled; });
    // The delay does not grow from pass to pass, because connecting itself succeeded and only the
    // socket failed later. Growth belongs to attempts that fail before a socket exists, as in the
    // next test.
    EXPECT_EQ(ms_to_next_timer(), 1000);
    advance(milliseconds(999));
    // Settling gives a request sent too early the chance to show up before the count is checked.
    settle();
    EXPECT_EQ(stream_requests(), attempt);
    advance(milliseconds(1));
    pump_until([&] { return stream_requests() == attempt + 1; });
  }
}

TEST_F(SessionStreamTest, WhileTheConnectorFailsTheDelaysGrowToThirtySeconds) {
  sign_in(user_, /*establish=*/false);  // no auth-session credential, and no refresh supplies one
  const Value first = await<Value>(connect_session_stream());
  EXPECT_EQ(first.get("error"_kw).get("code"_kw), "auth-session-not-ready"_kw);
  std::vector<std::int64_t> delays;
  // Read after the first failure. Each attempt takes a new connection token even when it fails, so
  // the token serves as an attempt counter where no request ever reaches the server.
  const std::int64_t tokens_before = cells().connection_token;
  // Seven passes reach the cap and then see it repeated.
  for (int i = 0; i < 7; ++i) {
    settle();
    ASSERT_TRUE(cells().reconnect_scheduled);
    const std::int64_t wait = ms_to_next_timer();
    delays.push_back(wait);
    // Stopping 1 ms short and then stepping over the deadline ties each attempt to its exact
    // delay; on pass 0 the token stays at tokens_before until 1000 ms and then rises by one.
    advance(milliseconds(wait - 1));
    EXPECT_EQ(cells().connection_token, tokens_before + i) << "no attempt before the delay is over";
    advance(milliseconds(1));
    settle();
    EXPECT_EQ(cells().connection_token, tokens_before + i + 1);
  }
  EXPECT_EQ(delays, (std::vector<std::int64_t>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
  EXPECT_TRUE(backend().requests_to(kStreamPath).empty());
}

TEST_F(SessionStreamTest, ReconnectDelayFollowsTheAttemptCount) {
  // The delay is 1000 ms doubled once per attempt: attempt 4 gives 16000, and attempt 5 would give
  // 32000 but is cut to 30000.
  const std::int64_t expected[] = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
  for (std::int64_t attempt = 0; attempt < 8; ++attempt) {
    // The counter is set directly, so the formula is checked without any connection or timer.
    cells().reconnect_attempt = attempt;
    EXPECT_EQ(reconnect_delay_ms(), expected[attempt]) << attempt;
  }
  cells().reconnect_attempt = 1000;
  EXPECT_EQ(reconnect_delay_ms(), 30000) << "the exponent is capped, never overflowing";
}

TEST_F(SessionStreamTest, ASocketThatFailsAtOnceLeavesNoRecordAndOneReconnect) {
  sign_in(user_);
  QTcpServer closed;
  // Port 0 makes the system pick a free port; closing the listener then leaves an address where
  // connections are refused.
  ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
  const std::string origin = "http://127.0.0.1:" + std::to_string(closed.serverPort());
  closed.close();
  // Must stay in scope to the end of the test, since connecting takes the backend address from the
  // current configuration.
  config::ScopedConfig nowhere(config::Config::for_backend(origin));
  EXPECT_EQ(await<Value>(connect_session_stream()), Value::map({{"success"_kw, true}}));
  // The record is stored before any socket signal can reach the stream.
  EXPECT_TRUE(cells().session_stream);
  pump_until([] { return !cells().session_stream; });
  settle();
  EXPECT_TRUE(cells().reconnect_scheduled);
  EXPECT_TRUE(cells().reconnect_timer.is_active());
  EXPECT_EQ(ms_to_next_timer(), 1000);
  // A failing socket can report both an error and a disconnect, and together they may arm just one
  // reconnect. The count of one also shows that no heartbeat timer was left running.
  EXPECT_EQ(loop().active_timers(), 1u);
}

TEST_F(SessionStreamTest, ASupersededAttemptsResultAndCallbacksChangeNothing) {
  sign_in(user_);
  // Disconnecting while the first attempt waits for the transport makes it stale.
  async::Task<Value> first = connect_session_stream();
  // The attempt is still suspended here, so it finds out that it was invalidated only when it
  // resumes.
  disconnect_session_stream();
  const Value stale = await<Value>(first);
  EXPECT_EQ(stale, Value::map({{"success"_kw, false},
                               {"stale?"_kw, true},
                               {"error"_kw, Value::map({{"code"_kw, "session-stream-stale"_kw},
                                                        {"message"_kw,
                                                         "Session stream connection completed after it "
                                                         "was invalidated."}})}}));
  EXPECT_FALSE(cells().session_stream);
  // A stale result is not a failure to recover from: retrying would bring back a stream that was
  // deliberately disconnected.
  EXPECT_FALSE(cells().reconnect_scheduled);

  // A stream, then a disconnect and a new stream: the old socket's end is ignored.
  connect_authenticated();
  pump_until([&] { return server_streams().size() >= 1; });
  // Taken relative to what the server has seen, so the test does not depend on whether the stale
  // attempt above ever opened a socket.
  const std::size_t old_index = server_streams().size() - 1;
  auto old_server = server_stream(old_index);
  disconnect_session_stream();
  connect_authenticated();
  auto new_server = server_stream(old_index + 1);
  // Holding the pointer allows an identity check: a drop followed by a quick reconnect would also
  // look authenticated, but with a different record.
  const std::shared_ptr<StreamRecord> held = cells().session_stream;
  old_server->close();
  pump_until([&] { return old_server->is_closed(); });
  settle();
  EXPECT_EQ(cells().session_stream, held);
  EXPECT_TRUE(is_session_stream_authenticated());
  EXPECT_FALSE(cells().reconnect_scheduled);

  // Dropping with another token leaves the record alone.
  drop_stream(held->connection_token + 1);
  EXPECT_EQ(cells().session_stream, held);
}

TEST_F(SessionStreamTest, AServerCloseDropsTheStreamAndReconnectsAfterOneSecond) {
  sign_in(user_);
  connect_authenticated();
  auto first = server_stream(0);
  first->close();
  pump_until([] { return !cells().session_stream; });
  settle();
  EXPECT_FALSE(is_session_stream_authenticated());
  // The first retry after a working stream starts at the shortest delay.
  EXPECT_EQ(ms_to_next_timer(), 1000);
  advance(milliseconds(1000));
  pump_until([] { return is_session_stream_authenticated(); });
  EXPECT_EQ(stream_requests(), 2u);
  // The successful reconnect leaves the attempt count at zero, so a later loss starts again from
  // 1000 ms.
  EXPECT_EQ(cells().reconnect_attempt, 0);
}

TEST_F(SessionStreamTest, DisconnectSendsALastHeartbeatOnlyOnAnAuthenticatedStream) {
  sign_in(user_);
  connect_authenticated();
  auto server = server_stream(0);
  // Reported between two periodic heartbeats, these bytes can reach the server only through the
  // one sent by the disconnect.
  egress::report_url_bytes("https://storage/c.ogg", 70);
  EXPECT_EQ(disconnect_session_stream(), Value::map({{"success"_kw, true}}));
  pump_until([&] { return server->is_closed(); });
  EXPECT_EQ(received(*server), (std::vector<Value>{heartbeat(0), heartbeat(70)}));
  // Longer than the largest reconnect delay of 30000 ms, so any reconnect still armed would have
  // fired by now.
  advance(milliseconds(60000));
  settle();
  EXPECT_EQ(stream_requests(), 1u) << "no reconnect after a disconnect";

  // An empty frame list opens the socket without any acknowledgement, unlike std::nullopt, which
  // supplies no list at all. The stream therefore stays unauthenticated and its disconnect must
  // send nothing.
  backend().set_stream_script(kStreamPath, StreamScript{0, std::vector<std::string>{}});
  ASSERT_EQ(await<Value>(connect_session_stream()), Value::map({{"success"_kw, true}}));
  auto quiet = server_stream(1);
  disconnect_session_stream();
  pump_until([&] { return quiet->is_closed(); });
  EXPECT_TRUE(quiet->texts().empty());
}

TEST_F(SessionStreamTest, ANewSignInReplacesTheStream) {
  sign_in(user_);
  connect_authenticated();
  auto first = server_stream(0);
  const std::int64_t before = app::auth::generation::current();
  sign_in(admin_);
  ASSERT_GT(app::auth::generation::current(), before);
  // The connection token and the reconnect generation passed here are the live ones, so only the
  // older auth generation can make the attempt outdated.
  EXPECT_FALSE(
      is_current_connection_attempt(cells().session_stream->connection_token, cells().reconnect_generation, before))
      << "the old sign-in's attempt is no longer current";
  EXPECT_TRUE(is_session_stream_authenticated()) << "the old record stays until the next connect";
  // An open stream is normally reused, but this one belongs to the earlier sign-in, so connecting
  // closes it and opens another for the new account.
  connect_authenticated();
  auto second = server_stream(1);
  pump_until([&] { return first->is_closed(); });
  EXPECT_EQ(received(*first).size(), 2u) << "the acknowledgement's heartbeat and the last one";
  EXPECT_EQ(second->account()->user_id, admin_.user_id);
}

TEST_F(SessionStreamTest, MessagesAreHandledOneAfterAnotherInArrivalOrder) {
  sign_in(user_);
  std::vector<std::string> events;
  std::vector<async::Completer<void>> pending;
  set_session_list_changed_handler([&]() -> async::Future<void> {
    // The number is the count of completers before this call adds its own, so "list 0" is finished
    // through pending[0]. Each returned future stays open until the test completes it, which holds
    // the inbox at that message.
    events.push_back("list " + std::to_string(pending.size()));
    pending.emplace_back();
    return pending.back().future();
  });
  set_session_inactivity_closed_handler([&](Value m) -> async::Future<void> {
    events.push_back("inactive " + to_text(m.get("session-id"_kw)));
    return async::Future<void>::ready();
  });
  connect_authenticated();
  auto server = server_stream();
  server->send_edn(Value::map({{"message-type"_kw, "session-list-changed"_kw}}));
  server->send_edn(Value::map({{"message-type"_kw, "session-list-changed"_kw}}));
  server->send_edn(Value::map({{"message-type"_kw, "session-inactivity-closed"_kw}, {"session-id"_kw, "s-1"}}));
  // Of the three messages the first has left the inbox and sits in its handler; the other two
  // wait.
  pump_until([&] { return cells().inbox.size() == 2; });
  EXPECT_EQ(events, std::vector<std::string>{"list 0"});
  pending[0].complete();
  pump_until([&] { return events.size() == 2; });
  // Gives the third message a chance to run too early; it must wait for pending[1], even though
  // its own handler would finish at once.
  settle();
  EXPECT_EQ(events, (std::vector<std::string>{"list 0", "list 1"}));
  pending[1].complete();
  pump_until([&] { return events.size() == 3; });
  EXPECT_EQ(events, (std::vector<std::string>{"list 0", "list 1", "inactive s-1"}));
  // The handlers capture locals of this test by reference, so the drain should be over before
  // those go out of scope.
  pump_until([] { return !cells().draining_inbox; });
}

TEST_F(SessionStreamTest, AFailingHandlerIsLoggedAndTheNextMessageHandled) {
  sign_in(user_);
  int lists = 0;
  set_session_inactivity_closed_handler([](Value) -> async::Future<void> {
    // The failure arrives through the returned future rather than as a throw from the handler
    // call.
    return async::Future<void>::failed(std::make_exception_ptr(Error("handler broke")));
  });
  set_session_list_changed_handler([&]() -> async::Future<void> {
    ++lists;
    return async::Future<void>::ready();
  });
  connect_authenticated();
  auto server = server_stream();
  log::Capture capture;
  server->send_edn(Value::map({{"message-type"_kw, "session-inactivity-closed"_kw}}));
  // An empty frame and a value that is not a map must both pass without a handler failure; the
  // exact one-line log check below covers them too.
  server->send_text("");
  server->send_text("[1 2 3]");
  server->send_text("{:message-type");  // not EDN: lost at the socket callback's boundary
  server->send_edn(Value::map({{"message-type"_kw, "session-list-changed"_kw}}));
  // The list message was sent last, so its handling shows that none of the frames before it
  // stopped the stream.
  pump_until([&] { return lists == 1; });
  EXPECT_EQ(capture.lines_starting("[SESSION] session message failed"),
            std::vector<std::string>{"[SESSION] session message failed {:cause \"handler broke\"}"});
  EXPECT_TRUE(is_session_stream_authenticated()) << "the socket stays open";
}

TEST_F(SessionStreamTest, AReplacementMessageGoesToTheSignOutAndNeverIntoTheInbox) {
  sign_in(user_);
  std::vector<Value> reasons;
  invalidation::register_handler([&](Value reason) {
    reasons.push_back(reason);
    return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
  });
  async::Completer<void> slow;
  // This handler stays unfinished until the end, so a replacement message that went through the
  // inbox would be stuck behind it and the wait for two reasons would never be met.
  set_session_list_changed_handler([&] { return slow.future(); });
  connect_authenticated();
  auto server = server_stream();
  const std::int64_t g = app::auth::generation::current();
  server->send_edn(Value::map({{"message-type"_kw, "session-list-changed"_kw}}));
  server->send_edn(Value::map({{"message-type"_kw, "auth-session-replaced"_kw}}));
  server->send_edn(Value::map(
      {{"error"_kw, Value::map({{"code"_kw, "auth-session-expired"_kw}, {"message"_kw, "Signed out elsewhere."}})}}));
  pump_until([&] { return reasons.size() == 2; });
  EXPECT_TRUE(cells().inbox.empty()) << "the inbox is still held by the slow handler, and holds nothing";
  // The stream adds the current auth generation and, as the server sent no text, a default
  // message. The second frame has no message type at all: its nested error code is enough, and its
  // own text is kept.
  EXPECT_EQ(reasons[0], Value::map({{"message-type"_kw, "auth-session-replaced"_kw},
                                    {"auth-generation"_kw, g},
                                    {"message"_kw, "This account signed in elsewhere."}}));
  EXPECT_EQ(reasons[1].get("message"_kw), Value("Signed out elsewhere."));
  EXPECT_TRUE(is_session_stream_authenticated()) << "the request alone does not drop the stream";
  // Lets the waiting drain finish normally before the completer goes out of scope.
  slow.complete();
}

TEST_F(SessionStreamTest, AMessageNotYetHandledAtADisconnectIsNeverHandled) {
  sign_in(user_);
  int inactive = 0;
  async::Completer<void> slow;
  set_session_list_changed_handler([&] { return slow.future(); });
  set_session_inactivity_closed_handler([&](Value) {
    ++inactive;
    return async::Future<void>::ready();
  });
  connect_authenticated();
  auto server = server_stream();
  server->send_edn(Value::map({{"message-type"_kw, "session-list-changed"_kw}}));
  server->send_edn(Value::map({{"message-type"_kw, "session-inactivity-closed"_kw}}));
  // The list message is held by the slow handler, which leaves exactly the inactivity message
  // queued when the disconnect comes.
  pump_until([&] { return cells().inbox.size() == 1; });
  disconnect_session_stream();
  // Completing only after the disconnect resumes the old drain, which must then stop instead of
  // taking the queued message.
  slow.complete();
  settle();
  EXPECT_EQ(inactive, 0);
  EXPECT_FALSE(cells().draining_inbox);
}

TEST_F(SessionStreamTest, AHandlerThatCanNeverFinishDoesNotWedgeTheInbox) {
  sign_in(user_);
  int lists = 0;
  // Held in an optional so that the completer can be destroyed without ever being completed.
  std::optional<async::Completer<void>> never;
  set_session_inactivity_closed_handler([&](Value) {
    never.emplace();
    return never->future();
  });
  set_session_list_changed_handler([&] {
    ++lists;
    return async::Future<void>::ready();
  });
  connect_authenticated();
  auto server = server_stream();
  server->send_edn(Value::map({{"message-type"_kw, "session-inactivity-closed"_kw}}));
  pump_until([&] { return never.has_value(); });
  never.reset();  // its future is abandoned: the drain waiting on it is destroyed
  settle();
  // The flag has to clear even when the drain is destroyed while waiting; if it stayed set, the
  // next message would queue behind a drain that no longer exists.
  EXPECT_FALSE(cells().draining_inbox);
  server->send_edn(Value::map({{"message-type"_kw, "session-list-changed"_kw}}));
  pump_until([&] { return lists == 1; });
}

}  // namespace session_sync_test
}  // namespace zorva::api::channels::session_sync
