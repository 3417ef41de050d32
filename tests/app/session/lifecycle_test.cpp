// The session lifecycle's watches on the real store: listening scheduled on placement and sign-in,
// the moving watchdog, join-request time-outs and session-list reloads, against the development
// backend over loopback in fake time.
#include <algorithm>
#include <memory>

#include "app/action/session.h"
#include "app/action/transient.h"
#include "core/log.h"
#include "lifecycle_fixture.h"

namespace zorva::app::session {
namespace lifecycle_test {

using devbackend::Account;
using devbackend::Reply;

// Changes UI attributes in the store or pushes messages from the backend, then reads the outcome
// from the listening fake, the store and the requests the backend received. The fixture has
// already started the lifecycle, so a change to a watched attribute takes effect without a further
// call. Deadlines are checked one millisecond early and again on time. Where an effect crosses the
// loopback connection, pump_until waits for it to arrive, because advancing the fake clock alone
// does not show that it has.
constexpr std::string_view kReject = "/v1/session/reject-join-request";
constexpr std::string_view kList = "/v1/session/list-sessions";
constexpr std::string_view kStream = devbackend::DevBackend::kSessionStreamPath;

// Sets both attributes in one transaction, so no watch sees the user signed in with the listening
// wish of an earlier step.
Value signed_in(bool listening) {
  return Value::map({{"ui/authenticated?"_kw, true}, {"ui/listening?"_kw, listening}});
}
Value current(const char* id) { return Value::map({{"ui/current-session-id"_kw, id}}); }
// The answer that asks for another attempt: a start for this session is under way but not
// finished.
Value already_starting(const char* id) {
  return Value::map({{"success"_kw, true}, {"already-starting?"_kw, true}, {"session-id"_kw, id}});
}
std::size_t count_of(const std::vector<Value>& v, const Value& x) {
  return static_cast<std::size_t>(std::count(v.begin(), v.end(), x));
}

// --- listening on placement and sign-in -----------------------------------------------------------

TEST_F(LifecycleTest, StartRunsOnceAndStartsTheActivityTracker) {
  EXPECT_EQ(activity_starts_, 1);
  // SetUp has already started the lifecycle, so this second call must leave the tracker's count at
  // one.
  lifecycle::start();
  EXPECT_EQ(activity_starts_, 1);
}

TEST_F(LifecycleTest, SigningInWhileASessionIsCurrentAndListeningIsWantedStartsListeningOnce) {
  set_ui(current("s-1"));
  EXPECT_TRUE(listening_->starts.empty()) << "nobody is signed in yet";
  EXPECT_TRUE(lifecycle::last_session_id().is_nil());

  state::transactions::publish_signed_in("user-ada", "ada@zorva.test");
  EXPECT_EQ(listening_->starts, std::vector<Value>{"s-1"});
  // Neither an unrelated attribute nor setting the wish to true again counts as a new placement,
  // so the session is not started twice.
  set_ui(Value::map({{"ui/context-tab"_kw, 2}, {"ui/listening?"_kw, true}}));
  advance(milliseconds(1000));
  EXPECT_EQ(listening_->starts, std::vector<Value>{"s-1"});
}

TEST_F(LifecycleTest, SigningInWithoutWantingToListenStartsNothingButRemembersTheSession) {
  set_ui(current("s-1"));
  set_ui(signed_in(false));
  EXPECT_TRUE(listening_->starts.empty());
  // The session is remembered even though listening was not started for it. That is why the later
  // changes start nothing while the id stays s-1.
  EXPECT_EQ(lifecycle::last_session_id(), Value("s-1"));

  // Wanting it later, or signing in again, does not schedule the remembered session again.
  set_ui(Value::map({{"ui/listening?"_kw, true}}));
  set_ui(Value::map({{"ui/authenticated?"_kw, false}}));
  set_ui(Value::map({{"ui/authenticated?"_kw, true}}));
  EXPECT_TRUE(listening_->starts.empty());

  // An id other than the remembered one is a new placement, and listening is wanted by now, so it
  // starts at once.
  set_ui(current("s-2"));
  EXPECT_EQ(listening_->starts, std::vector<Value>{"s-2"});
}

TEST_F(LifecycleTest, LeavingForgetsTheSessionSoThatReenteringItSchedulesAgain) {
  set_ui(signed_in(true));
  set_ui(current("s-1"));
  // Clearing the current id also clears the remembered one. Without that, coming back to s-1 would
  // look like no change and listening would stay off.
  retract_ui("ui/current-session-id");
  EXPECT_TRUE(lifecycle::last_session_id().is_nil());
  set_ui(current("s-1"));
  EXPECT_EQ(listening_->starts, (std::vector<Value>{"s-1", "s-1"}));
  set_ui(current(""));
  EXPECT_TRUE(lifecycle::last_session_id().is_nil()) << "an empty id counts as none";
}

TEST_F(LifecycleTest, AStartAtLaunchTakesTheSessionAlreadyCurrent) {
  // A fresh store, whose subscriptions nothing watches yet.
  lifecycle::reset_for_testing();
  state::connection::init(state::db::default_conn_config());
  set_ui(signed_in(true));
  set_ui(current("s-1"));
  EXPECT_TRUE(listening_->starts.empty());
  // Starting evaluates the values already in the store instead of waiting for the next change, so
  // a session restored before launch is picked up.
  lifecycle::start();
  EXPECT_EQ(listening_->starts, std::vector<Value>{"s-1"});
}

TEST_F(LifecycleTest, AStartAlreadyRunningIsRetriedEveryHundredMillisecondsAtMostAHundredTimes) {
  listening_->start_answer = already_starting("s-1");
  set_ui(signed_in(true));
  set_ui(current("s-1"));
  settle();
  EXPECT_EQ(listening_->starts.size(), 1u);
  // The first attempt is immediate and the second is due 100 ms later: nothing at 99 ms, one more
  // at 100 ms.
  advance(milliseconds(99));
  EXPECT_EQ(listening_->starts.size(), 1u);
  advance(milliseconds(1));
  EXPECT_EQ(listening_->starts.size(), 2u);
  // Another 120 periods would bring the total to 122 if nothing stopped them. The limit covers the
  // first attempt too, so the total equals it exactly.
  for (int i = 0; i < 120; ++i) advance(milliseconds(100));
  EXPECT_EQ(listening_->starts.size(), static_cast<std::size_t>(lifecycle::kListeningRetryLimit));
  EXPECT_EQ(count_of(listening_->starts, "s-1"), listening_->starts.size());
}

TEST_F(LifecycleTest, RetriesGoOnOnlyWhileTheSessionStaysCurrentAndListeningWanted) {
  struct Case {
    const char* name;
    Value change;  // applied after the third attempt
    std::size_t later_starts_of_s2;
  };
  const std::vector<Case> cases = {
      {"listening no longer wanted", Value::map({{"ui/listening?"_kw, false}}), 0},
      {"session left", Value::map({{"ui/current-session-id"_kw, Value()}}), 0},
      {"another session current", current("s-2"), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    listening_->starts.clear();
    listening_->start_answer = already_starting("s-1");
    // The session has to be left first, so that setting s-1 again counts as a placement whatever
    // the previous case left behind.
    retract_ui("ui/current-session-id");
    set_ui(signed_in(true));
    set_ui(current("s-1"));
    // Attempts fall at 0, 100 and 200 ms, which makes three before the change is applied.
    advance(milliseconds(200));
    ASSERT_EQ(listening_->starts.size(), 3u);
    // Later starts succeed, so a start for s-2 is counted once and not multiplied by retries of
    // its own.
    listening_->start_answer = Value::map({{"success"_kw, true}});
    set_ui(c.change);
    // Ten retry periods pass; a retry still alive for s-1 would raise its count above three.
    advance(milliseconds(1000));
    EXPECT_EQ(count_of(listening_->starts, "s-1"), 3u);
    EXPECT_EQ(count_of(listening_->starts, "s-2"), c.later_starts_of_s2);
  }
}

TEST_F(LifecycleTest, AnyOtherResultEndsTheAttempts) {
  // A retry needs already-starting? to be true. A plain success, a refusal with an error and an
  // explicit false each leave a single attempt in ten retry periods.
  for (const Value& answer : {edn::read("{:success true :session-id \"s-1\"}"),
                              edn::read("{:success false :error {:code :microphone-denied}}"),
                              edn::read("{:success false :already-starting? false}")}) {
    SCOPED_TRACE(to_edn(answer));
    listening_->starts.clear();
    listening_->start_answer = answer;
    set_ui(signed_in(true));
    retract_ui("ui/current-session-id");
    set_ui(current("s-1"));
    advance(milliseconds(1000));
    EXPECT_EQ(listening_->starts.size(), 1u);
  }
}

// A read that throws on a value it does not expect is logged; the other watches still run.
TEST_F(LifecycleTest, AWatchOnAnUnexpectedValueIsLoggedAndTheOthersStillRun) {
  log::Capture capture;
  set_ui(signed_in(true));
  // Both attributes change in one transaction, so the watch that throws and the one that starts
  // listening are set off by the same change.
  set_ui(Value::map({{"ui/join-requests"_kw, "not a list"}, {"ui/current-session-id"_kw, "s-1"}}));
  const std::vector<std::string> logged = capture.lines_starting("[SUBSCRIPTION]");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_NE(logged[0].find(":session/pending-join-requests"), std::string::npos) << logged[0];
  EXPECT_EQ(listening_->starts, std::vector<Value>{"s-1"});
  EXPECT_EQ(lifecycle::join_request_timer_count(), 0u);
}

// --- the moving watchdog ----------------------------------------------------------------------------

class MovingWatchdogTest : public LifecycleTest {
 protected:
  // Counts exact resync messages on the first stream the backend lists, and gives zero when there
  // is none, so the test without a stream can use it too.
  std::size_t resyncs() {
    const auto streams = backend().streams(kStream);
    if (streams.empty()) return 0;
    const auto& texts = streams[0]->texts();
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), "{:intent-key :resync}"));
  }
  // Waits for at least n, then settles and demands exactly n, so that an extra resync is caught as
  // well.
  void until_resyncs(std::size_t n) {
    pump_until([&] { return resyncs() >= n; });
    settle();
    EXPECT_EQ(resyncs(), n);
  }
};

// The waits are 5, 10 and 20 seconds, giving resyncs at 5 and 15 seconds and the end at 35.
// Without a stream the same steps run and the user still gets the message, though no resync is
// sent.
TEST_F(MovingWatchdogTest, AMoveLeftPendingIsResyncedAtFiveAndFifteenSecondsAndGivenUpAtThirtyFive) {
  for (const bool stream : {false, true}) {
    SCOPED_TRACE(stream ? "authenticated stream" : "no stream: the resyncs are dropped");
    if (stream) connect_stream(user_);
    action::transient::begin_move("join-session"_kw);
    EXPECT_TRUE(lifecycle::is_moving_watchdog_armed());
    advance(milliseconds(4999));
    EXPECT_EQ(resyncs(), 0u);
    advance(milliseconds(1));
    if (stream) until_resyncs(1);
    advance(milliseconds(9999));
    EXPECT_EQ(resyncs(), stream ? 1u : 0u);
    advance(milliseconds(1));
    if (stream) until_resyncs(2);
    advance(milliseconds(19999));
    EXPECT_EQ(ui("ui/moving"), "join-session"_kw);
    EXPECT_TRUE(ui("ui/api-error-message").is_nil());
    advance(milliseconds(1));
    EXPECT_TRUE(ui("ui/moving").is_nil());
    EXPECT_EQ(ui("ui/api-error-message"), Value(lifecycle::kMoveGivenUpMessage));
    EXPECT_FALSE(lifecycle::is_moving_watchdog_armed());
    // A further minute shows that giving up ends the sequence and does not begin it again.
    advance(milliseconds(60000));
    EXPECT_EQ(resyncs(), stream ? 2u : 0u);
    // The second pass must begin without this stream and message, since it checks that no message
    // is shown just before the move is given up.
    session_sync::disconnect_session_stream();
    set_ui(Value::map({{"ui/api-error-message"_kw, Value()}}));
  }
}

TEST_F(MovingWatchdogTest, APlacementWithinFiveSecondsCancelsTheWatchdogBeforeAnyResync) {
  connect_stream(user_);
  action::transient::begin_move("join-session"_kw);
  advance(milliseconds(3000));
  // Hosting places the user in the session. The id arriving over the stream ends the move, and the
  // watchdog goes with it.
  const std::string session = backend().sessions().host_session(user_);
  pump_until([&] { return ui("ui/current-session-id") == Value(session); });
  EXPECT_TRUE(ui("ui/moving").is_nil());
  EXPECT_FALSE(lifecycle::is_moving_watchdog_armed());
  // Longer than the whole 35 seconds, so a watchdog step that survived would show as a resync or a
  // message.
  advance(milliseconds(40000));
  EXPECT_EQ(resyncs(), 0u);
  EXPECT_TRUE(ui("ui/api-error-message").is_nil());
}

TEST_F(MovingWatchdogTest, AChangeOfIntentRestartsTheWatchdogAtStepZero) {
  connect_stream(user_);
  action::transient::begin_move("join-session"_kw);
  advance(milliseconds(4000));
  action::transient::begin_move("create-hosted-session"_kw);
  // This is 8999 ms after the first move but 4999 ms after the second, so a timer left from the
  // first would already have fired.
  advance(milliseconds(4999));
  EXPECT_EQ(resyncs(), 0u) << "the first intent's resync is gone";
  advance(milliseconds(1));
  until_resyncs(1);
  // The older intent settling leaves the newer one and its watchdog alone.
  action::transient::settle_move("join-session"_kw);
  // From 5 seconds after the second move to 35, passing the second resync at 15 seconds on the
  // way; that one is counted at the end, once it has reached the backend.
  advance(milliseconds(30000));
  EXPECT_TRUE(ui("ui/moving").is_nil());
  EXPECT_EQ(ui("ui/api-error-message"), Value(lifecycle::kMoveGivenUpMessage));
  until_resyncs(2);
}

// --- join-request time-outs -------------------------------------------------------------------------

class JoinRequestTest : public LifecycleTest {
 protected:
  void SetUp() override {
    LifecycleTest::SetUp();
    backend().add_account(bo_);
    backend().add_account(cy_);
    session_ = backend().sessions().host_session(user_);
    connect_stream(user_);
    pump_until([&] { return ui("ui/current-session-id") == Value(session_); });
  }
  // Returns once the request is in the store's list, the change that gives it its timer, so
  // callers can measure ten seconds from here.
  std::string request_join(const Account& a) {
    const std::string id = backend().sessions().request_join(a, session_);
    pump_until([&] {
      for (const Value& r : ui("ui/join-requests").items())
        if (r.get("join-request/id"_kw) == Value(id)) return true;
      return false;
    });
    return id;
  }
  // Collects the request bodies in the order the backend received them, which lets tests compare
  // both content and order.
  std::vector<Value> rejections() {
    std::vector<Value> out;
    for (const auto& r : backend().requests_to(kReject)) out.push_back(r.parsed_body);
    return out;
  }
  Value rejection_of(const std::string& id) const {
    return Value::map({{"session-id"_kw, session_}, {"join-request-id"_kw, id}});
  }

  Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  Account cy_{"cy@zorva.test", "cypass", "user-cy", false};
  std::string session_;
};

TEST_F(JoinRequestTest, OnlyTheRequestLeftUnansweredIsRejectedAfterTenSeconds) {
  // Stands for an action the user has in progress; a rejection sent in the background must neither
  // replace nor clear it.
  set_ui(Value::map({{"ui/loading-action"_kw, "rename-session"_kw}}));
  const std::string answered = request_join(bo_);
  const std::string ignored = request_join(cy_);
  EXPECT_EQ(lifecycle::join_request_timer_count(), 2u);
  advance(milliseconds(4000));
  backend().sessions().answer_join_request(answered, "approved"_kw);
  // The answer removes the request from the list and its timer with it. The other timer keeps its
  // original deadline: 4000 + 5999 + 1 ms is ten seconds.
  pump_until([] { return lifecycle::join_request_timer_count() == 1; });
  advance(milliseconds(5999));
  EXPECT_TRUE(rejections().empty());
  advance(milliseconds(1));
  pump_until([&] { return rejections().size() == 1; });
  EXPECT_EQ(ui("ui/loading-action"), "rename-session"_kw) << "a background submission";
  EXPECT_EQ(rejections(), std::vector<Value>{rejection_of(ignored)});
  // Long enough for a second timer on the rejected request, or a leftover one on the answered
  // request, to show itself.
  advance(milliseconds(30000));
  EXPECT_EQ(rejections().size(), 1u);
  EXPECT_EQ(ui("ui/loading-action"), "rename-session"_kw);
  EXPECT_TRUE(ui("ui/api-error-message").is_nil());
}

TEST_F(JoinRequestTest, ATimerFiringAfterTheUserLeftTheSessionSendsNothing) {
  request_join(bo_);
  advance(milliseconds(5000));
  // Leaves halfway through the ten seconds. The timer's time comes with no current session, so no
  // rejection may be sent for the one just left.
  retract_ui("ui/current-session-id");
  advance(milliseconds(5000));
  EXPECT_EQ(lifecycle::join_request_timer_count(), 0u);
  advance(milliseconds(30000));
  EXPECT_TRUE(rejections().empty());
}

// A listed request keeps its first timer; one that leaves the list and comes back gets a new one;
// an entry without an id gets none.
TEST_F(JoinRequestTest, ARequestThatLeavesTheListAndComesBackIsTimedAfresh) {
  // Writes the list straight into the store, replacing it whole, so the test controls exactly when
  // an entry comes and goes without the backend.
  auto list = [](std::vector<const char*> ids) {
    VectorBuilder out;
    for (const char* id : ids)  // nullptr: an entry without an id, which is skipped
      out.conj(Value::map({{"join-request/id"_kw, id ? Value(id) : Value()},
                           {"join-request/user"_kw, Value::map({{"user/id"_kw, "user-bo"}})}}));
    set_ui(Value::map({{"ui/join-requests"_kw, std::move(out).build()}}));
  };
  list({"jr-stays", "jr-returns"});
  advance(milliseconds(3000));
  list({"jr-stays"});
  EXPECT_EQ(lifecycle::join_request_timer_count(), 1u);
  advance(milliseconds(3000));
  // At 6 seconds jr-returns is back and gets a fresh deadline at 16 seconds, while jr-stays keeps
  // the one at 10. The entry without an id adds nothing, so the count is two.
  list({"jr-stays", nullptr, "jr-returns"});
  EXPECT_EQ(lifecycle::join_request_timer_count(), 2u);
  advance(milliseconds(3999));
  EXPECT_TRUE(rejections().empty());
  advance(milliseconds(1));
  pump_until([&] { return rejections().size() == 1; });
  EXPECT_EQ(rejections(), std::vector<Value>{rejection_of("jr-stays")});
  // From 10 seconds to 15999 ms, one millisecond before the deadline that counts from the return.
  advance(milliseconds(5999));
  EXPECT_EQ(rejections().size(), 1u);
  advance(milliseconds(1));
  pump_until([&] { return rejections().size() == 2; });
  EXPECT_EQ(rejections()[1], rejection_of("jr-returns"));
}

// A rejection that fails leaves the request pending without a timer; the next change of the
// pending list gives it a new one.
TEST_F(JoinRequestTest, AFailedRejectionLeavesTheRequestUntimedUntilTheListChanges) {
  // One failing reply is queued, for the first rejection.
  backend().queue_reply(
      std::string(kReject),
      Reply::edn(edn::read("{:success false :error {:code :unavailable :message \"Try later.\"}}"), 503));
  const std::string first = request_join(bo_);
  advance(milliseconds(10000));
  pump_until([&] { return rejections().size() == 1; });
  settle();
  EXPECT_EQ(lifecycle::join_request_timer_count(), 0u);
  // The list does not change during these 30 seconds, so the failed request is not tried again on
  // its own.
  advance_live(milliseconds(30000));
  EXPECT_EQ(rejections().size(), 1u);

  const std::string second = request_join(cy_);
  // The second request changes the list, and that gives the first one a timer again, so two are
  // running. Ten seconds later both are rejected, the first for the second time.
  EXPECT_EQ(lifecycle::join_request_timer_count(), 2u);
  advance(milliseconds(10000));
  pump_until([&] { return rejections().size() == 3; });
  EXPECT_EQ(rejections(), (std::vector<Value>{rejection_of(first), rejection_of(first), rejection_of(second)}));
}

// --- the session list -------------------------------------------------------------------------------

TEST_F(LifecycleTest, ASessionListChangeReloadsTheListOnlyWhileSignedIn) {
  // Each change is waited for until the lifecycle's handler has taken it: a change still on its
  // way when the next step begins would be judged in the wrong state.
  auto handled = std::make_shared<int>(0);
  // Setting a handler returns the previous one, so the lifecycle's own can be taken out, checked
  // and wrapped in one that counts.
  const session_sync::SessionListChangedHandler lifecycle_handler = session_sync::set_session_list_changed_handler({});
  ASSERT_TRUE(lifecycle_handler);
  // The wrapper is still registered when the test body ends, so it shares ownership of the counter
  // instead of referring to a local variable.
  session_sync::set_session_list_changed_handler([handled, lifecycle_handler] {
    ++*handled;
    return lifecycle_handler();
  });
  // The number is the total of changes handled so far, not those of this step. Settling afterwards
  // lets the work the handler began go on before the next check.
  auto change = [&](int n) {
    backend().sessions().push_session_list_changed(user_.user_id);
    pump_until([&] { return *handled == n; });
    settle_inbox();
  };
  connect_stream(user_);
  change(1);
  // The stream is connected, but the store does not show the user as signed in, so the change is
  // taken without a request.
  EXPECT_TRUE(backend().requests_to(kList).empty());

  state::transactions::publish_signed_in(user_.user_id, user_.email);
  change(2);
  pump_until([&] { return backend().requests_to(kList).size() == 1; });
  // The first reload must be finished before signing out, so that it cannot be confused with the
  // effect of the third change.
  pump_until([] { return ui("ui/session-list-status") == "loaded"_kw; });

  set_ui(Value::map({{"ui/authenticated?"_kw, false}}));
  change(3);
  EXPECT_EQ(backend().requests_to(kList).size(), 1u);
}

// After a reconnect the backend once refused the stream's first authentication because the account
// had signed in elsewhere meanwhile; the app said "This session no longer exists", stopped
// listening, then opened a new auth session, was placed back in the session and stayed there with
// the message and the stopped listening left behind. A refusal that a new auth session answers
// says nothing about the session.
TEST_F(LifecycleTest, ARefusalThatANewAuthSessionAnswersKeepsTheSessionAndListening) {
  connect_stream(user_);
  state::transactions::publish_signed_in(user_.user_id, user_.email);
  set_ui(Value::map({{"ui/listening?"_kw, true}}));
  const std::string den = backend().sessions().host_session(user_, "Den");
  pump_until([&] { return ui("ui/current-session-id") == Value(den); });
  settle_inbox();
  // The baseline is taken before the credential is replaced; exactly one more request must follow,
  // the app's own renewal.
  const std::size_t sessions_opened = backend().requests_to("/v1/auth/session").size();

  (void)backend().identity().open_auth_session(user_);  // a sign-in elsewhere replaces the credential
  const std::int64_t token = session_sync::cells().session_stream->connection_token;
  // Drops the connection by its token and then schedules the reconnect, so the stream comes back
  // with the credential that has just been replaced.
  session_sync::drop_stream(token);
  session_sync::schedule_reconnect();
  advance(milliseconds(session_sync::kReconnectBaseDelayMs));
  // Both conditions are needed: the request shows that a new auth session was asked for, and the
  // authenticated stream shows that it was accepted.
  pump_until([&] {
    return backend().requests_to("/v1/auth/session").size() == sessions_opened + 1 &&
           session_sync::is_session_stream_authenticated();
  });
  settle_inbox();
  EXPECT_EQ(ui("ui/current-session-id"), Value(den));
  EXPECT_EQ(ui("ui/api-error-message"), Value());
  EXPECT_TRUE(std::find(listening_->calls.begin(), listening_->calls.end(), "stop-listening-for-control") ==
              listening_->calls.end())
      << ::testing::PrintToString(listening_->calls);
}

// A refusal no new auth session mends leaves the stream unable to carry the session: the user
// leaves it for the session list, as for a session the backend no longer knows.
TEST_F(LifecycleTest, ARefusalThatStandsLeavesTheSessionForTheListWithAMessage) {
  const Value refused =
      edn::read("{:stage :request-authentication :message-type :authentication-ack :authenticated? false}");
  const Value accepted = refused.assoc("authenticated?"_kw, true);
  // Hands the acknowledgement directly to the message handler and waits for its future, so what
  // follows sees the finished handling.
  auto deliver = [&](const Value& ack) {
    async::Future<void> handled = session_sync::handle_message(0, ack);
    pump_until([&] { return handled.is_ready(); });
  };

  // Without a current session there is nothing to leave.
  deliver(refused);
  EXPECT_TRUE(listening_->calls.empty());

  state::transactions::publish_signed_in(user_.user_id, user_.email);
  set_ui(Value::map({{"ui/current-session-id"_kw, "s-gone"}, {"ui/context-tab"_kw, 0}}));
  // An accepted acknowledgement must change nothing about the session; it differs from the refusal
  // in one field.
  deliver(accepted);
  EXPECT_EQ(ui("ui/current-session-id"), Value("s-gone")) << "an accepted stream keeps the session";

  // A credential the stream never accepted is not renewed: the refusal stands.
  deliver(refused);
  EXPECT_EQ(ui("ui/current-session-id"), Value());
  EXPECT_EQ(ui("ui/context-tab"), Value(lifecycle::kSessionTabIndex));
  EXPECT_EQ(ui("ui/session-stage"), "chooser"_kw);
  EXPECT_EQ(ui("ui/api-error-message"), Value(lifecycle::kSessionGoneMessage));
  // ASSERT, because the next line takes the last pending request, which exists only if the stop
  // was asked for.
  ASSERT_EQ(listening_->calls, std::vector<std::string>{"stop-listening-for-control"});
  // The refusal was fully handled while this stop was still open, so leaving the session does not
  // wait for listening to end.
  listening_->pending.back().complete(Value::map({{"success"_kw, true}}));
  pump_until([&] { return backend().requests_to(kList).size() == 1; });
}

// "Couldn't reach the server..." once stayed on screen after the app had reconnected. The stream's
// accepted acknowledgement ends it; an error about something else stays.
TEST_F(LifecycleTest, AnAcceptedStreamClearsOnlyTheMessageThatTheServerWasNotReached) {
  const Value accepted =
      edn::read("{:stage :request-authentication :message-type :authentication-ack :authenticated? true}");
  auto deliver = [&] {
    async::Future<void> handled = session_sync::handle_message(0, accepted);
    pump_until([&] { return handled.is_ready(); });
  };
  // This message is cleared by an accepted stream, because the acknowledgement proves that the
  // server has been reached.
  set_ui(Value::map({{"ui/api-error-message"_kw, std::string(action::session::kUnreachableMessage)}}));
  deliver();
  EXPECT_EQ(ui("ui/api-error-message"), Value());

  // The same acknowledgement says nothing about a wrong code, so clearing errors without looking
  // at their text would hide this one from the user.
  set_ui(Value::map({{"ui/api-error-message"_kw, "No session has that code."}}));
  deliver();
  EXPECT_EQ(ui("ui/api-error-message"), Value("No session has that code."));
}

}  // namespace lifecycle_test
}  // namespace zorva::app::session
