// What a member is told, end to end against the development backend: the sign-in form after the
// account signed in elsewhere, the line a member gets when the host deletes the session, display
// names refused before they are sent and refusals in the user's words, and "Couldn't reach the
// server..." shown while the session stream is down and gone as soon as the backend answers,
// through a link that goes down under open sockets.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app/action/session.h"
#include "app/action/transactions_session.h"
#include "app/action/transactions_ui.h"
#include "app/api/client.h"
#include "app/api/transport/http.h"
#include "app/audio/activity.h"
#include "app/data/config.h"
#include "app/session/lifecycle.h"
#include "app/state/queries_members.h"
#include "core/log.h"
#include "core/slot.h"
#include "sign_in_flow_fixture.h"
#include "support/link_proxy.h"

namespace zorva::app::auth {
namespace true_words_test {

namespace tx = state::transactions;
namespace lifecycle = ::zorva::app::session::lifecycle;
using std::chrono::seconds;

const std::string kUnreachable(action::session::kUnreachableMessage);

// The sign-in flow with the session lifecycle running, as the application starts it.
class TrueWordsTest : public SignInFlowTest {
 protected:
  void SetUp() override {
    SignInFlowTest::SetUp();
    // As the program runs it: intents act on the sessions, and a member who leaves goes home.
    backend().sessions().set_session_intents(true);
    backend().sessions().set_home_sessions(true);
    lifecycle::reset_for_testing();
    lifecycle::start();
  }
  void TearDown() override {
    lifecycle::reset_for_testing();
    SignInFlowTest::TearDown();
  }

  void sign_in_from_the_form() {
    start();
    pump_until([] { return ui("ui/loading-action") == Value(); });
    ASSERT_EQ(await<Value>(authenticate(Value(user_.email), Value(user_.password))).get("ok?"_kw), Value(true));
    settle_session_inbox();
  }
  // Advances in steps no longer than a ping's interval, letting what the sockets carry arrive;
  // over a link that is up, each step waits for the answer to the ping it brought: false when
  // none came.
  bool pass(milliseconds total, bool link_up = false) {
    const milliseconds step = session_sync::kPingInterval;
    for (milliseconds done{0}; done < total; done += step) {
      loop().advance(std::min(step, total - done));
      if (link_up && !loop().pump_until([&] { return session_sync::cells().last_heard == loop().now(); }, seconds(5)))
        return false;
      settle();
    }
    return true;
  }
  const session_sync::StreamRecord* held() const { return session_sync::cells().session_stream.get(); }

  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
  SlotScope<audio::activity::Start> activity_{audio::activity::start_slot(), [] {}};
};

// Signed out because the account signed in on another device: the form says why, whichever
// request of this app met the replacement first.
TEST_F(TrueWordsTest, SigningInElsewhereLeavesTheSignInFormSayingSo) {
  host_home();
  sign_in_from_the_form();
  (void)backend().identity().open_auth_session(user_);  // the other device's sign-in
  const Value refused = await<Value>(api::client::submit_intent("list-sessions"_kw, Value::map()));
  EXPECT_EQ(refused.get("error"_kw).get("code"_kw), "auth-session-replaced"_kw);
  pump_until([] { return ui("ui/authenticated?") == Value(false); });
  EXPECT_EQ(shown_error(), Value("This account signed in elsewhere."));
  EXPECT_EQ(ui("ui/current-user-id"), Value());
}

// Placed home without having asked: the member is told the session ended. Leaving or joining,
// the member's own moves, say nothing of the kind.
TEST_F(TrueWordsTest, AMemberWhoseSessionTheHostDeletedIsToldItEnded) {
  const std::string home = host_home();
  backend().add_account(bo_);
  const std::string den = backend().sessions().host_session(bo_, "Den");
  (void)backend().sessions().answer_intent(bo_, "set-session-open"_kw,
                                           Value::map({{"session-id"_kw, den}, {"open?"_kw, true}}));
  backend().sessions().place(user_, den);
  sign_in_from_the_form();
  ASSERT_EQ(ui("ui/current-session-id"), Value(den));

  ASSERT_EQ(await<Value>(tx::leave_session()).get("success"_kw), Value(true));
  pump_until([&] { return ui("ui/current-session-id") == Value(home); });
  settle_session_inbox();
  EXPECT_EQ(shown_error(), Value()) << "a leave of the member's own";
  // Back in by the member's own request, which the host approves.
  ASSERT_EQ(await<Value>(tx::join_session_by_id(Value(den))).get("status"_kw), "pending"_kw);
  const Value request_id = ui("ui/pending-join-request").get("join-request/id"_kw);
  (void)backend().sessions().answer_intent(bo_, "approve-join-request"_kw,
                                           Value::map({{"session-id"_kw, den}, {"join-request-id"_kw, request_id}}));
  pump_until([&] { return ui("ui/current-session-id") == Value(den); });
  settle_session_inbox();
  EXPECT_EQ(shown_error(), Value()) << "a join of the member's own";

  tx::set_ui_many(Value::map({{"ui/context-tab"_kw, 0}}));
  (void)backend().sessions().answer_intent(bo_, "delete-session"_kw, Value::map({{"session-id"_kw, den}}));
  pump_until([&] { return ui("ui/current-session-id") == Value(home); });
  settle_session_inbox();
  EXPECT_EQ(shown_error(), Value(lifecycle::kSessionEndedMessage));
  EXPECT_EQ(ui("ui/context-tab"), Value(lifecycle::kSessionTabIndex)) << "where the line shows";
}

// Removed by the host, the member's session goes on without them: nothing tells them it ended.
TEST_F(TrueWordsTest, AMemberTheHostRemovedIsNotToldTheSessionEnded) {
  const std::string home = host_home();
  backend().add_account(bo_);
  const std::string den = backend().sessions().host_session(bo_, "Den");
  backend().sessions().place(user_, den);
  sign_in_from_the_form();
  ASSERT_EQ(ui("ui/current-session-id"), Value(den));
  Value self;
  for (const Value& m : state::queries::subscribe_to_session_members()->value().items())
    if (m.get("self?"_kw).truthy()) self = m;
  ASSERT_TRUE(self.get("id"_kw).is_string());

  (void)backend().sessions().answer_intent(
      bo_, "kick"_kw,
      Value::map(
          {{"session-id"_kw, den}, {"target-user-id"_kw, user_.user_id}, {"target-member-id"_kw, self.get("id"_kw)}}));
  pump_until([&] { return ui("ui/current-session-id") != Value(den); });
  settle_session_inbox();
  EXPECT_EQ(ui("ui/current-session-id"), Value(home));
  EXPECT_EQ(shown_error(), Value()) << "the session goes on: it did not end";
  EXPECT_TRUE(backend().sessions().has_session(den));
}

// The backend takes display names of at most 40 characters (UTF-16 code units); a longer one is
// refused here, in words, before anything is sent. A refusal that the backend words in its request
// spec's terms reaches the screen in the user's.
TEST_F(TrueWordsTest, ALongDisplayNameIsRefusedBeforeSendingAndNoRefusalShowsTheSpecsWords) {
  host_home();
  sign_in_from_the_form();
  Value self;
  for (const Value& m : state::queries::subscribe_to_session_members()->value().items())
    if (m.get("self?"_kw).truthy()) self = m;
  ASSERT_TRUE(self.get("id"_kw).is_string());
  const Value too_long =
      Value::map({{"success"_kw, false},
                  {"error"_kw, Value::map({{"code"_kw, "display-name-too-long"_kw},
                                           {"message"_kw, "A display name has at most 40 characters."}})}});

  std::string emoji40;
  for (int i = 0; i < 20; ++i) emoji40 += "\xF0\x9F\x98\x80";  // 20 characters of two code units
  struct Row {
    std::string name;
    bool sent;
  };
  const Row rows[] = {{std::string(300, 'x'), false},
                      {std::string(41, 'x'), false},
                      {emoji40 + "x", false},
                      {std::string(40, 'y'), true},
                      {emoji40, true}};
  std::size_t member_sent = 0, user_sent = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name.size());
    const Value member = await<Value>(tx::submit_member_display_name_edit(self, Value(row.name)));
    const Value user = await<Value>(tx::submit_current_user_display_name(Value(row.name)));
    member_sent += row.sent;
    user_sent += row.sent;
    EXPECT_EQ(requests("/v1/session/update-display-name"), member_sent);
    EXPECT_EQ(requests("/v1/user/update-display-name"), user_sent);
    if (row.sent) {
      EXPECT_EQ(member.get("success"_kw), Value(true)) << to_edn(member);
      EXPECT_EQ(user.get("success"_kw), Value(true)) << to_edn(user);
    } else {
      EXPECT_EQ(member, too_long);
      EXPECT_EQ(user, too_long);
    }
  }

  // Past the app's own check (an older copy, another client): the backend's refusal reaches the
  // screen in words that name nothing of its request spec.
  const Value refused = await<Value>(
      action::session::submit("update-display-name"_kw, Value::map({{"member-display-name"_kw, std::string(300, 'x')},
                                                                    {"member-id"_kw, self.get("id"_kw)},
                                                                    {"session-id"_kw, ui("ui/current-session-id")}})));
  EXPECT_EQ(refused.get("error"_kw).get("code"_kw), "invalid-request"_kw);
  EXPECT_TRUE(shown_error().is_string());
  EXPECT_FALSE(api::client::names_spec_internals(to_text(shown_error()))) << to_text(shown_error());

  // A refusal worded in the spec's own terms gets the user's; one in words of its own keeps them.
  struct Words {
    Value reply;
    Value message;
  };
  const auto refusal = [](const Value& code, const char* text) {
    return Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, code}, {"message"_kw, text}})}});
  };
  const char* internal = "The payload breaks its request spec: :member-display-name fails bounded-string?.";
  const Words words[] = {
      {refusal("invalid-request"_kw, internal), Value(api::client::kRefusedRequestMessage)},
      {refusal("invalid-body"_kw, "Unreadable: :x fails map?."), Value(api::client::kRefusedRequestMessage)},
      {refusal("invalid-request"_kw, "A display name has at most 40 characters."),
       Value("A display name has at most 40 characters.")},
      {refusal("forbidden"_kw, "Not yours: :member-id."), Value("Not yours: :member-id.")},
      {refusal("invalid-request"_kw, "Unreadable: [:session-id] fails uuid-string?"),
       Value(api::client::kRefusedRequestMessage)},
      {refusal("invalid-request"_kw, "The payload breaks session-kick-request."),
       Value(api::client::kRefusedRequestMessage)},
      {refusal("invalid-request"_kw, "Spec failed."), Value(api::client::kRefusedRequestMessage)},
      {refusal("invalid-request"_kw, "The session name fails string?"), Value(api::client::kRefusedRequestMessage)},
      // Ordinary words that only look like the spec's.
      {refusal("invalid-request"_kw, "A specific room code is needed."), Value("A specific room code is needed.")},
      {refusal("invalid-request"_kw, "Names respect a limit of 40 characters."),
       Value("Names respect a limit of 40 characters.")},
      {refusal("invalid-request"_kw, "Is the room code right? Try again."),
       Value("Is the room code right? Try again.")},
      {refusal("invalid-request"_kw, "?"), Value("?")},
      {refusal("invalid-request"_kw, "Your join-request already waits for the host."),
       Value("Your join-request already waits for the host.")},
      {refusal("invalid-request"_kw, "Opens at 10:30, see https://zorva.test/help"),
       Value("Opens at 10:30, see https://zorva.test/help")},
  };
  for (const Words& w : words) {
    const Value mapped = api::client::with_user_words(w.reply);
    EXPECT_EQ(mapped.get("error"_kw).get("message"_kw), w.message) << to_edn(w.reply);
    if (w.message != w.reply.get("error"_kw).get("message"_kw)) {
      EXPECT_EQ(mapped.get("error"_kw).get("detail"_kw), w.reply.get("error"_kw).get("message"_kw))
          << "the backend's text is kept apart";
    }
  }
}

// "Couldn't reach the server..." says the backend cannot be reached: any reply of it ends that,
// while a request that reaches nothing leaves it, and any other message stays.
TEST_F(TrueWordsTest, AnyReplyOfTheBackendEndsTheMessageThatItCouldNotBeReached) {
  host_home();
  sign_in_from_the_form();
  tx::set_ui_many(Value::map({{"ui/api-error-message"_kw, kUnreachable}}));
  {
    testing::LinkProxy down(backend().port());
    down.cut(true);
    api::config::ScopedConfig nowhere(api::config::Config::for_backend(down.origin()));
    async::Future<Value> lost = api::client::fetch_asr_policy();
    settle();
    loop().advance(api::transport::http::kRequestTimeout);
    EXPECT_EQ(await(lost).get("error"_kw).get("code"_kw), "http-request-timeout"_kw);
    EXPECT_EQ(shown_error(), Value(kUnreachable)) << "nothing answered";
  }
  const Value policy = await<Value>(api::client::fetch_asr_policy());
  EXPECT_EQ(policy.get("success"_kw), Value(true));
  EXPECT_EQ(shown_error(), Value()) << "the backend answered";

  tx::set_ui_many(Value::map({{"ui/api-error-message"_kw, "No session has that code."}}));
  await<Value>(api::client::fetch_asr_policy());
  EXPECT_EQ(shown_error(), Value("No session has that code."));
}

// A link that goes down leaves the session stream's socket open and silent. A quiet stream whose
// pings are answered stays; a silent one is replaced after 30 s, the member told meanwhile, and
// the words go once the stream is back.
TEST_F(TrueWordsTest, ASilentSessionStreamIsReplacedAndTheMemberToldWhileItIsDown) {
  const std::string home = host_home();
  testing::LinkProxy link(backend().port());
  api::config::ScopedConfig via_link(api::config::Config::for_backend(link.origin()));
  sign_in_from_the_form();
  const session_sync::StreamRecord* first = held();
  ASSERT_NE(first, nullptr);
  ASSERT_TRUE(session_sync::is_session_stream_authenticated());

  // Each 10 s of quiet brings a ping and its answer, the last one just now.
  ASSERT_TRUE(pass(seconds(70), /*link_up=*/true)) << "each ping is answered";
  EXPECT_EQ(held(), first) << "a quiet stream whose pings are answered stays";
  EXPECT_EQ(shown_error(), Value());

  link.cut(true);
  log::Capture captured;
  pass(session_sync::kSilenceLimit - milliseconds(1));
  EXPECT_EQ(held(), first);
  EXPECT_EQ(shown_error(), Value());
  pass(milliseconds(1));
  ASSERT_NE(held(), first) << "the silent stream was dropped";
  EXPECT_EQ(shown_error(), Value(kUnreachable));
  EXPECT_EQ(captured.lines_starting("[SESSION] nothing arrived").size(), 1u);

  // Its reconnect finds the link still down: the handshake hangs, and is given up alike.
  const std::size_t before = link.connections();
  pass(milliseconds(session_sync::kReconnectBaseDelayMs));
  pump_until([&] { return link.connections() == before + 1; });
  pass(session_sync::kSilenceLimit);
  EXPECT_EQ(captured.lines_starting("[SESSION] nothing arrived").size(), 2u);
  EXPECT_FALSE(session_sync::is_session_stream_authenticated());
  EXPECT_EQ(shown_error(), Value(kUnreachable));

  link.cut(false);
  pass(milliseconds(session_sync::kReconnectBaseDelayMs));
  pump_until([] { return session_sync::is_session_stream_authenticated(); });
  settle_session_inbox();
  EXPECT_EQ(shown_error(), Value()) << "the stream is back";
  EXPECT_EQ(ui("ui/current-session-id"), Value(home));
}

}  // namespace true_words_test
}  // namespace zorva::app::auth
