/*
 * Checks the member list and the join requests that the current session shows to a viewer. A
 * seeded session supplies memberships with different gaps, and the tests change the viewer, the
 * session or single attributes, then compare direct reads with cells subscribed earlier. Both
 * paths must agree after each change, and transactions that touch nothing they read must not run a
 * selector again.
 */
#include "app/state/queries_members.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "app/state/connection.h"
#include "reads_fixture.h"

namespace zorva::app::state::queries {
namespace queries_members_test {

using testing::edn;
using testing::set_ui;
using testing::transact;
using Members = testing::StateTest;

// Host u1 (Ada), guest u2 (Bo) with collaborative control and a colour, u3 who has left, and a
// membership whose user is not in the store.
void seed() {
  // The string db/id values are temporary names that tie the entities together inside this one
  // transaction. The brightness of 2.0 lies above the range on purpose of the clamping check, and
  // m4 has neither a user nor a name.
  transact(R"([{:db/id "u1" :user/id "u1" :user/display-name "Ada"}
    {:db/id "u2" :user/id "u2" :user/display-name "Bo"}
    {:db/id "u3" :user/id "u3"}
    {:db/id "s" :session/id "s1" :session/host "u1"
     :session/members [{:session-membership/id "m1" :session-membership/user "u1" :session-membership/session "s"
                        :session-membership/status :present :session-membership/display-name "Ada the host"}
                       {:session-membership/id "m2" :session-membership/user "u2" :session-membership/session "s"
                        :session-membership/status :present :session-membership/display-name "Bo"
                        :session-membership/collaborative-control? true
                        :session-membership/display-color-h 20.0 :session-membership/display-color-s 0.5
                        :session-membership/display-color-v 2.0}
                       {:session-membership/id "m3" :session-membership/user "u3" :session-membership/session "s"
                        :session-membership/status :left}
                       {:session-membership/id "m4" :session-membership/session "s"
                        :session-membership/status :present}]}])");
  set_ui("ui/current-session-id"_kw, "s1");
}

// Views by membership id, so the unordered listing compares as a whole.
Value by_id(const Value& views) {
  std::vector<Value> v(views.items().begin(), views.items().end());
  // The membership ids are distinct, so this order is complete and two equal listings give equal
  // vectors.
  std::sort(v.begin(), v.end(),
            [](const Value& a, const Value& b) { return compare(a.get("id"_kw), b.get("id"_kw)) < 0; });
  return Value::vector(std::move(v));
}

// The status is fixed to present because members who have left are not listed. Colour is given as
// EDN text, and a nil argument stays in the map as a key with a nil value.
Value view(const char* id, Value user_id, Value name, const char* color, bool host, bool self, bool manage,
           Value collaborative) {
  return Value::map({{"id"_kw, id},
                     {"user-id"_kw, user_id},
                     {"display-name"_kw, name},
                     {"display-color"_kw, edn(color)},
                     {"status"_kw, "present"_kw},
                     {"host?"_kw, host},
                     {"self?"_kw, self},
                     {"can-manage?"_kw, manage},
                     {"collaborative-control?"_kw, collaborative}});
}

TEST_F(Members, WhatEachViewerSees) {
  seed();
  const char* dflt = "{:hue 210.0 :saturation 0.7 :brightness 0.9}";
  const char* bo = "{:hue 20.0 :saturation 0.5 :brightness 1.0}";  // brightness clamped
  struct Case {
    Value viewer;
    Value members;
  };
  // A row is manageable when the viewer is the host and the row is not the viewer's own. So u1
  // manages m2 and m4, even though m4 has no user, but not m1; u2 manages none. Members without a
  // colour get the default, and a missing collaborative flag reads as nil, not false.
  const std::vector<Case> cases = {
      {"u1", Value::vector({view("m1", "u1", "Ada the host", dflt, true, true, false, Value()),
                            view("m2", "u2", "Bo", bo, false, false, true, true),
                            view("m4", Value(), Value(), dflt, false, false, true, Value())})},
      {"u2", Value::vector({view("m1", "u1", "Ada the host", dflt, true, false, false, Value()),
                            view("m2", "u2", "Bo", bo, false, true, false, true),
                            view("m4", Value(), Value(), dflt, false, false, false, Value())})},
      // Signed out: nobody's own row, nobody manages.
      {Value(), Value::vector({view("m1", "u1", "Ada the host", dflt, true, false, false, Value()),
                               view("m2", "u2", "Bo", bo, false, false, false, true),
                               view("m4", Value(), Value(), dflt, false, false, false, Value())})},
  };
  // Subscribed once before the loop, so the same cell has to recompute for each viewer.
  Ref<Cell> live = subscribe_to_session_members();
  for (const Case& c : cases) {
    set_ui("ui/current-user-id"_kw, c.viewer);
    EXPECT_EQ(by_id(session_members(connection::db())), c.members) << to_edn(c.viewer);
    EXPECT_EQ(by_id(live->value()), c.members) << to_edn(c.viewer);
  }
}

// Regression: without a host and without a signed-in user, the membership without a user was
// taken for the host's own row and every row was manageable.
TEST_F(Members, MissingIdsMatchNothing) {
  seed();
  // The retraction names no value and so removes whatever host is set. Host, signed-in user and
  // the user of m4 are then all nil, and two nils must not count as the same person.
  transact(R"([[:db/retract [:session/id "s1"] :session/host]])");
  for (const Value& m : session_members(connection::db()).items()) {
    EXPECT_EQ(m.get("host?"_kw), false) << to_edn(m);
    EXPECT_EQ(m.get("self?"_kw), false) << to_edn(m);
    EXPECT_EQ(m.get("can-manage?"_kw), false) << to_edn(m);
  }
}

TEST_F(Members, MembersFollowTheSession) {
  Ref<Cell> live = subscribe_to_session_members();
  EXPECT_EQ(live->value(), edn("[]"));
  seed();
  // Four memberships are seeded, but m3 has left. Setting its status to present below brings the
  // count to four.
  EXPECT_EQ(live->value().count(), 3u);
  transact(R"([{:session-membership/id "m3" :session-membership/status :present}])");
  EXPECT_EQ(live->value().count(), 4u);
  transact(R"([{:session-membership/id "m2" :session-membership/display-name "Bob"}])");
  EXPECT_EQ(std::count_if(live->value().items().begin(), live->value().items().end(),
                          [](const Value& m) { return m.get("display-name"_kw) == "Bob"; }),
            1);
  // The user's own display name is neither read nor watched.
  const std::uint64_t before = connection::selector_runs();
  transact(R"([{:user/id "u2" :user/display-name "Robert"}])");
  EXPECT_EQ(connection::selector_runs(), before);
  // Clearing the current session empties the list, giving an empty vector and not nil.
  set_ui("ui/current-session-id"_kw, Value());
  EXPECT_EQ(live->value(), edn("[]"));
}

TEST_F(Members, JoinRequests) {
  // Both cells exist before there are any requests, so the later checks show that they pick up the
  // new values.
  Ref<Cell> requests = subscribe_to_pending_join_requests();
  Ref<Cell> own = subscribe_to_pending_join_request();
  EXPECT_EQ(session_pending_join_requests(connection::db()), edn("[]"));
  EXPECT_EQ(pending_join_request(), Value());
  set_ui("ui/join-requests"_kw,
         edn(R"([{:join-request/id "j2" :join-request/user {:user/id "u9" :user/display-name "Cy"}}
                                        {:join-request/id "j1"}])"));
  // The requests keep their given order, j2 before j1, and are not sorted by id. A request without
  // a user still gets a row, with nil for user id and name.
  const Value views = edn(R"([{:id "j2" :user-id "u9" :display-name "Cy"} {:id "j1" :user-id nil :display-name nil}])");
  EXPECT_EQ(session_pending_join_requests(connection::db()), views);
  EXPECT_EQ(requests->value(), views);
  // Unlike the listed requests, the viewer's own request is returned as stored, with its keys
  // unchanged.
  const Value mine = edn(R"({:join-request/id "j7" :join-request/status :pending :join-request/session "s2"})");
  set_ui("ui/pending-join-request"_kw, mine);
  EXPECT_EQ(pending_join_request(), mine);
  EXPECT_EQ(own->value(), mine);
  // Runs while both cells are still held, so there are live subscriptions that could wrongly run
  // again.
  testing::expect_unrelated_transaction_runs_no_selector();
}

}  // namespace queries_members_test
}  // namespace zorva::app::state::queries
