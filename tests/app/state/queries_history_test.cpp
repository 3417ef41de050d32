/*
 * Checks the history events read for the current session, both through a subscribed cell and
 * through a direct call that gives ids. The fixture imports two sessions and a test then places
 * user u1 in one of them; a cell taken beforehand has to follow that move and later transactions.
 * Rows are compared as sets with the entity ids removed, so neither their order nor the assigned
 * ids affect the result.
 */
#include "app/state/queries_history.h"

#include <gtest/gtest.h>

#include "session_fixture.h"

namespace zorva::app::state::queries {
namespace queries_history_test {

using testing::edn;

class HistoryEvents : public testing::StateTest {
 protected:
  // h1 has a time, an actor and a detail, while h2 has none of these. The expected rows leave the
  // missing keys out of h2 instead of giving them nil.
  void SetUp() override {
    StateTest::SetUp();
    testing::import_session(
        "{:session/id \"s1\" :session/history-events"
        " [{:session-history-event/id \"h1\" :session-history-event/type :player-joined"
        "   :session-history-event/at #inst \"2024-01-01T00:00:01Z\" :session-history-event/actor-user-id \"u1\""
        "   :session-history-event/actor-display-name \"Ada\" :session-history-event/label \"Ada joined\""
        "   :session-history-event/detail \"via code\"}"
        "  {:session-history-event/id \"h2\" :session-history-event/type :mood-changed"
        "   :session-history-event/label \"Mood\"}]}");
    testing::import_session("{:session/id \"s2\" :session/history-events [{:session-history-event/id \"h9\"}]}");
  }
};

// The rows without their entity ids, which the store assigns, as a set.
Value rows_without_eids(const Value& rows) {
  SetBuilder out;
  for (const Value& r : rows.items()) {
    // A row without an integer entity id fails the test here, but the loop goes on because EXPECT
    // does not stop it. Two rows that differ in nothing but this id would merge in the set, so row
    // counts need their own check.
    EXPECT_TRUE(r.get("db/id"_kw).is_int());
    out.conj(r.dissoc("db/id"_kw));
  }
  return std::move(out).build();
}

Value as_set(const Value& v) {
  SetBuilder out;
  for (const Value& x : v.items()) out.conj(x);
  return std::move(out).build();
}

TEST_F(HistoryEvents, RowsAndIdsOfTheCurrentSessionOnly) {
  const Ref<Cell> events = subscribe_to_active_session_history_events("transcript-history-screen-events"_kw);
  EXPECT_EQ(events->value(), Value::vector());
  EXPECT_EQ(current_session_history_event_ids(), Value::vector());

  testing::place("u1", "s1");
  EXPECT_EQ(
      rows_without_eids(events->value()),
      edn("#{{:session-history-event/id \"h1\" :session-history-event/type :player-joined"
          "   :session-history-event/at #inst \"2024-01-01T00:00:01Z\" :session-history-event/actor-user-id \"u1\""
          "   :session-history-event/actor-display-name \"Ada\" :session-history-event/label \"Ada joined\""
          "   :session-history-event/detail \"via code\"}"
          "  {:session-history-event/id \"h2\" :session-history-event/type :mood-changed"
          "   :session-history-event/label \"Mood\"}}"));
  EXPECT_EQ(as_set(current_session_history_event_ids()), edn("#{\"h1\" \"h2\"}"));

  // An event without an id is a row, but has no id to give.
  connection::app_transact(
      edn("[{:db/id [:session/id \"s1\"] :session/history-events [{:session-history-event/label \"anonymous\"}]}]"));
  EXPECT_EQ(events->value().count(), 3u);
  EXPECT_EQ(current_session_history_event_ids().count(), 2u);

  // The transaction finds h2 by its id and sends a new label alone, so the type imported earlier
  // must survive in the row.
  connection::app_transact(edn("[{:session-history-event/id \"h2\" :session-history-event/label \"Mood: tense\"}]"));
  EXPECT_TRUE(rows_without_eids(events->value())
                  .contains(edn("{:session-history-event/id \"h2\" :session-history-event/type :mood-changed"
                                " :session-history-event/label \"Mood: tense\"}")));

  testing::place("u1", "s2");
  EXPECT_EQ(rows_without_eids(events->value()), edn("#{{:session-history-event/id \"h9\"}}"));
  EXPECT_EQ(current_session_history_event_ids(), edn("[\"h9\"]"));
}

TEST_F(HistoryEvents, EachSuffixHasItsOwnCell) {
  testing::place("u1", "s1");
  const Ref<Cell> plain = subscribe_to_active_session_history_events();
  const Ref<Cell> a = subscribe_to_active_session_history_events("a"_kw);
  EXPECT_NE(plain.get(), a.get());
  EXPECT_EQ(plain->value(), a->value());
  // Passing false counts as giving no suffix: it returns the same cell as the call without
  // arguments, whose key has no second element.
  EXPECT_EQ(subscribe_to_active_session_history_events(false).get(), plain.get());
  EXPECT_TRUE(connection::subscriptions().subscriptions.count(edn("[:session/active-history-events]")));
  EXPECT_TRUE(connection::subscriptions().subscriptions.count(edn("[:session/active-history-events :a]")));
}

}  // namespace queries_history_test
}  // namespace zorva::app::state::queries
