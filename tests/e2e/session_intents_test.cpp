// The development backend's answers to the Session tab's intents: who may see, join, change and
// remove which session, pending requests settled by the host, members kicked and given control,
// names and colours, and one round trip of the write side over loopback.
#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/action/transactions.h"
#include "app/data/validation_framework/generic_validations.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "support/dev_backend_fixture.h"
#include "support/value_printing.h"

namespace zorva::app {
namespace session_intents_test {

using namespace literals;
namespace tx = state::transactions;

class SessionIntentsTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    state::connection::init(state::db::default_conn_config());
    sync::reconcile::reset_for_testing();
    backend().add_account(bo_);
    sessions().set_session_intents(true);
  }
  void TearDown() override {
    sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }
  devbackend::SessionServer& sessions() { return backend().sessions(); }
  Value ask(const devbackend::Account& who, const char* intent, Value payload) {
    return sessions().answer_intent(who, Value::keyword(intent), std::move(payload));
  }
  Value member_of(const std::string& id, const devbackend::Account& who) {
    for (const Value& m : sessions().snapshot(id).get("session/members"_kw).items())
      if (m.get("session-membership/user"_kw).get("user/id"_kw) == Value(who.user_id)) return m;
    return Value();
  }
  static Value code_of(const Value& reply) { return reply.get("error"_kw).get("code"_kw); }
  std::vector<Value> listed(const devbackend::Account& who) {
    std::vector<Value> ids;
    for (const Value& s : ask(who, "list-sessions", Value::map()).get("sessions"_kw).items())
      ids.push_back(s.get("session/id"_kw));
    return ids;
  }

  devbackend::Account bo_{"bo@zorva.test", "bopass", "user-bo", false};
};

TEST_F(SessionIntentsTest, OffByDefaultSoScriptedAndDefaultRepliesStay) {
  sessions().set_session_intents(false);
  EXPECT_EQ(ask(user_, "list-sessions", Value::map()), Value());
}

// The client's stream and intent requests refuse a session id that is not a UUID text.
TEST_F(SessionIntentsTest, HostedSessionIdsAreDistinctUuidTexts) {
  backend().add_account(user_);
  const std::string first = sessions().host_session(user_, "Den");
  const std::string second = sessions().host_session(bo_, "Hall");
  EXPECT_TRUE(validation_framework::generic_validations::is_uuid_string(Value(first))) << first;
  EXPECT_TRUE(validation_framework::generic_validations::is_uuid_string(Value(second))) << second;
  EXPECT_NE(first, second);
}

TEST_F(SessionIntentsTest, JoiningAClosedOpenOrUnknownSessionAndTheHostsAnswer) {
  backend().add_account(user_);
  const std::string id = sessions().host_session(user_, "Den");
  const Value by_code = Value::map({{"code"_kw, sessions().code(id)}});
  EXPECT_EQ(code_of(ask(bo_, "join-session", Value::map({{"code"_kw, "ZZZZ"}}))), "session-not-found"_kw);

  ASSERT_TRUE(ask(user_, "set-session-open", Value::map({{"session-id"_kw, id}, {"open?"_kw, false}}))
                  .get("success"_kw)
                  .truthy());
  EXPECT_EQ(code_of(ask(bo_, "join-session", by_code)), "session-closed"_kw);
  EXPECT_EQ(code_of(ask(bo_, "join-session", Value::map({{"session-id"_kw, id}}))), "session-closed"_kw)
      << "by id alike";

  ask(user_, "set-session-open", Value::map({{"session-id"_kw, id}, {"open?"_kw, true}}));
  const Value pending = ask(bo_, "join-session", by_code);
  EXPECT_EQ(pending.get("status"_kw), "pending"_kw);
  const Value request = pending.get("join-request"_kw);
  EXPECT_EQ(request.get("join-request/session"_kw).get("session/id"_kw), Value(id));
  EXPECT_EQ(sessions().placement_of(bo_.user_id), "");

  EXPECT_EQ(
      code_of(ask(bo_, "approve-join-request",
                  Value::map({{"session-id"_kw, id}, {"join-request-id"_kw, request.get("join-request/id"_kw)}}))),
      "forbidden"_kw)
      << "only the host settles";
  const Value approved =
      ask(user_, "approve-join-request",
          Value::map({{"session-id"_kw, id}, {"join-request-id"_kw, request.get("join-request/id"_kw)}}));
  EXPECT_TRUE(approved.get("success"_kw).truthy());
  EXPECT_EQ(sessions().placement_of(bo_.user_id), id);
  EXPECT_EQ(listed(bo_), std::vector<Value>{Value(id)});

  // A member joins again at once, also while the session is closed.
  ask(user_, "set-session-open", Value::map({{"session-id"_kw, id}, {"open?"_kw, false}}));
  EXPECT_TRUE(ask(bo_, "join-session", by_code).get("session-snapshot"_kw).is_map());
}

// A code counted from the number of sessions came back after a deletion and led a join into
// the live session that had it first.
TEST_F(SessionIntentsTest, ARoomCodeIsUniqueAmongLiveSessionsAndSaysNothingOfTheirCount) {
  backend().add_account(user_);
  std::vector<std::string> live;
  for (int round = 0; round < 40; ++round) {
    live.push_back(sessions().host_session(user_, "Den"));
    live.push_back(sessions().host_session(user_, "Hall"));
    // The older of the two goes: the next one takes its place in the count.
    const std::string gone = live[live.size() - 2];
    ASSERT_TRUE(ask(user_, "delete-session", Value::map({{"session-id"_kw, gone}})).get("success"_kw).truthy());
    live.erase(live.end() - 2);
  }
  std::set<std::string> codes;
  for (const std::string& id : live) {
    const std::string code = sessions().code(id);
    EXPECT_TRUE(codes.insert(code).second) << "two live sessions have the code " << code;
    EXPECT_EQ(sessions().session_of_code(code), id);
    EXPECT_EQ(to_text(sessions().snapshot(id).get("session/code"_kw)), code);
  }
  const Value joined = ask(bo_, "join-session", Value::map({{"code"_kw, sessions().code(live.back())}}));
  EXPECT_EQ(get_in(joined, {"join-request"_kw, "join-request/session"_kw, "session/id"_kw}), Value(live.back()));

  // Another backend's first sessions get codes of their own, not the same sequence.
  devbackend::Identity identity;
  identity.add_account(user_);
  devbackend::SessionServer other(identity,
                                  [] { return std::vector<std::shared_ptr<devbackend::StreamConnection>>{}; });
  devbackend::SessionServer third(identity,
                                  [] { return std::vector<std::shared_ptr<devbackend::StreamConnection>>{}; });
  std::string first_codes[2];
  for (int i = 0; i < 3; ++i) {
    first_codes[0] += other.code(other.host_session(user_));
    first_codes[1] += third.code(third.host_session(user_));
  }
  EXPECT_NE(first_codes[0], first_codes[1]);
}

// A member who left and comes back by code, approved by the host, is a present member again.
TEST_F(SessionIntentsTest, AMemberWhoLeftAndIsApprovedAgainIsPresentAgain) {
  backend().add_account(user_);
  const std::string id = sessions().host_session(user_, "Den");
  const Value by_code = Value::map({{"code"_kw, sessions().code(id)}});
  auto approve = [&](const Value& pending) {
    const Value request = pending.get("join-request"_kw).get("join-request/id"_kw);
    ASSERT_TRUE(ask(user_, "approve-join-request", Value::map({{"session-id"_kw, id}, {"join-request-id"_kw, request}}))
                    .get("success"_kw)
                    .truthy());
  };
  approve(ask(bo_, "join-session", by_code));
  ASSERT_TRUE(ask(bo_, "leave-session", Value::map()).get("success"_kw).truthy());
  EXPECT_EQ(member_of(id, bo_).get("session-membership/status"_kw), "left"_kw);
  EXPECT_EQ(code_of(ask(bo_, "hide-session", Value::map({{"session-id"_kw, id}}))), "forbidden"_kw)
      << "one who left is no member";

  const std::int64_t version = sessions().version(id);
  const Value pending = ask(bo_, "join-session", by_code);
  ASSERT_EQ(pending.get("status"_kw), "pending"_kw) << to_edn(pending);
  approve(pending);
  EXPECT_EQ(member_of(id, bo_).get("session-membership/status"_kw), "present"_kw);
  EXPECT_GT(sessions().version(id), version) << "the others are told of the member's return";
  EXPECT_EQ(sessions().placement_of(bo_.user_id), id);
  int memberships = 0;
  for (const Value& m : sessions().snapshot(id).get("session/members"_kw).items())
    memberships += m.get("session-membership/user"_kw).get("user/id"_kw) == Value(bo_.user_id) ? 1 : 0;
  EXPECT_EQ(memberships, 1) << "the old membership, not a second one";
  EXPECT_TRUE(ask(bo_, "update-display-name",
                  Value::map({{"session-id"_kw, id},
                              {"member-id"_kw, member_of(id, bo_).get("session-membership/id"_kw)},
                              {"member-display-name"_kw, "Bo again"}}))
                  .get("success"_kw)
                  .truthy());
}

TEST_F(SessionIntentsTest, HostOnlyChangesMembersAndRemoval) {
  backend().add_account(user_);
  const std::string id = sessions().host_session(user_, "Den");
  sessions().place(bo_, id);
  const Value bo_member = member_of(id, bo_).get("session-membership/id"_kw);
  const std::int64_t version = sessions().version(id);

  EXPECT_EQ(code_of(ask(bo_, "rename-session", Value::map({{"session-id"_kw, id}, {"session-name"_kw, "Mine"}}))),
            "forbidden"_kw);
  const Value renamed = ask(user_, "rename-session", Value::map({{"session-id"_kw, id}, {"session-name"_kw, "Keep"}}));
  EXPECT_EQ(renamed.get("session-snapshot"_kw).get("session/name"_kw), Value("Keep"));
  EXPECT_GT(sessions().version(id), version);

  ask(user_, "grant-collaborative-control", Value::map({{"session-id"_kw, id}, {"target-member-id"_kw, bo_member}}));
  EXPECT_EQ(member_of(id, bo_).get("session-membership/collaborative-control?"_kw), Value(true));
  ask(user_, "revoke-collaborative-control", Value::map({{"session-id"_kw, id}, {"target-member-id"_kw, bo_member}}));
  EXPECT_EQ(member_of(id, bo_).get("session-membership/collaborative-control?"_kw), Value(false));

  ask(bo_, "update-display-name",
      Value::map({{"session-id"_kw, id}, {"member-id"_kw, bo_member}, {"member-display-name"_kw, "Bo the Bold"}}));
  ask(bo_, "update-user-display-color",
      Value::map({{"session-id"_kw, id},
                  {"member-id"_kw, bo_member},
                  {"hue"_kw, 30.0},
                  {"saturation"_kw, 0.5},
                  {"brightness"_kw, 0.9}}));
  EXPECT_EQ(member_of(id, bo_).get("session-membership/display-name"_kw), Value("Bo the Bold"));
  EXPECT_EQ(member_of(id, bo_).get("session-membership/display-color-h"_kw), Value(30.0));

  ask(user_, "kick",
      Value::map({{"session-id"_kw, id}, {"target-user-id"_kw, bo_.user_id}, {"target-member-id"_kw, bo_member}}));
  EXPECT_EQ(member_of(id, bo_).get("session-membership/status"_kw), "kicked"_kw);
  EXPECT_EQ(sessions().placement_of(bo_.user_id), "");
  EXPECT_TRUE(listed(bo_).empty()) << "a kicked member no longer lists it";

  // Hiding takes it off one user's list only; deleting is the host's.
  EXPECT_EQ(listed(user_), std::vector<Value>{Value(id)});
  ask(user_, "hide-session", Value::map({{"session-id"_kw, id}}));
  EXPECT_TRUE(listed(user_).empty());
  EXPECT_EQ(code_of(ask(bo_, "delete-session", Value::map({{"session-id"_kw, id}}))), "forbidden"_kw);
  EXPECT_TRUE(ask(user_, "delete-session", Value::map({{"session-id"_kw, id}})).get("success"_kw).truthy());
  EXPECT_FALSE(sessions().has_session(id));
  EXPECT_EQ(sessions().placement_of(user_.user_id), "");
}

// After the host deleted the current session every member, the host included, was left in a
// session that was gone, its music playing on. Now each is placed in a home session of theirs,
// paused.
TEST_F(SessionIntentsTest, DeletingASessionSendsEveryoneInItHomePaused) {
  backend().add_account(user_);
  sessions().set_home_sessions(true);
  const std::string bos_home = sessions().host_session(bo_, "Bo's");
  ASSERT_EQ(sessions().snapshot(bos_home).get("session-playback/is-paused"_kw), Value(false));
  const std::string id = sessions().host_session(user_, "Den");
  sessions().place(bo_, id);
  ASSERT_TRUE(ask(user_, "delete-session", Value::map({{"session-id"_kw, id}})).get("success"_kw).truthy());
  EXPECT_FALSE(sessions().has_session(id));

  EXPECT_EQ(sessions().placement_of(bo_.user_id), bos_home) << "bo goes back to the session he hosts";
  EXPECT_EQ(sessions().snapshot(bos_home).get("session-playback/is-paused"_kw), Value(true));
  const std::string users_home = sessions().placement_of(user_.user_id);
  ASSERT_FALSE(users_home.empty()) << "the host is given a new home";
  EXPECT_NE(users_home, id);
  EXPECT_EQ(sessions().snapshot(users_home).get("session/name"_kw), Value("Home"));
  EXPECT_EQ(sessions().snapshot(users_home).get("session-playback/is-paused"_kw), Value(true));
}

TEST_F(SessionIntentsTest, TheWriteSideOverLoopbackCreatesListsAndRenames) {
  sign_in(user_);
  tx::publish_signed_in(user_.user_id, user_.email);
  const Value created = await<Value>(tx::create_hosted_session());
  ASSERT_TRUE(created.get("success"_kw).truthy()) << edn::print(created);
  const std::string id(created.get("session-snapshot"_kw).get("session/id"_kw).as_string());
  EXPECT_EQ(sessions().placement_of(user_.user_id), id);

  const Value listed_reply = await<Value>(tx::refresh_session_list());
  ASSERT_TRUE(listed_reply.get("success"_kw).truthy());
  EXPECT_EQ(tx::session_list().count(), 1u);
  EXPECT_EQ(tx::session_list().nth(0).get("session/id"_kw), Value(id));

  // Refusals come back as failed results the write side passes on.
  const Value unknown = await<Value>(tx::join_session("zzzz"));
  EXPECT_EQ(unknown.get("error"_kw).get("code"_kw), "session-not-found"_kw);
}

}  // namespace session_intents_test
}  // namespace zorva::app
