/*
 * Checks how a session's proposed context changes become labelled entries for display, and when
 * they count as something to act on. The seeding helper stores context values and scenes that need
 * different ways of finding a label, and a builder turns short proposal lists into session maps
 * ready to transact. Direct database reads and live cells are held against the same expected
 * values, so both paths must agree. Seeding has to come before a proposal is transacted, because
 * proposals point at stored context values by id.
 */
#include "app/state/queries_pending_context.h"

#include <gtest/gtest.h>

#include <vector>

#include "app/state/connection.h"
#include "reads_fixture.h"

namespace zorva::app::state::queries {
namespace queries_pending_context_test {

using testing::edn;
using testing::set_ui;
using testing::transact;
using PendingContext = testing::StateTest;

// The scene values differ in how a label is found: scene/no-scene has the text "Nothing",
// scene/crypt has no text at all, and sc-tomb and scene/lost have empty text, but only sc-tomb is
// also the id of a stored scene.
void seed() {
  transact(R"([{:context-value/id "mood/tense" :context-value/type :mood :context-value/value "Tense"}
    {:context-value/id "location/inn" :context-value/type :location :context-value/value "Inn"}
    {:context-value/id "scene/no-scene" :context-value/type :scene :context-value/value "Nothing"}
    {:context-value/id "scene/crypt" :context-value/type :scene}
    {:context-value/id "sc-tomb" :context-value/type :scene :context-value/value ""}
    {:context-value/id "scene/lost" :context-value/type :scene :context-value/value ""}
    {:context-value/type :mood :context-value/value "No id"}
    {:scene/id "sc-crypt" :scene/name "Crypt"} {:scene/id "sc-tomb" :scene/name "Tomb"}
    {:session/id "s1"}])");
  set_ui("ui/current-session-id"_kw, "s1");
}

// Each pair is an attribute suffix and a context value id. {"mood", "mood/tense"} becomes
// :session-context-pending-changes/mood [:context-value/id "mood/tense"], and an empty list leaves
// a pending entity with only its id and creation time.
Value pending_with(std::initializer_list<std::pair<const char*, Value>> proposals) {
  // The id and instant are fixed because the expected display maps repeat them literally in their
  // head.
  Value pending =
      Value::map({{"session-context-pending-changes/id"_kw, "p1"},
                  {"session-context-pending-changes/created-at"_kw, edn("#inst \"2026-01-02T03:04:05Z\"")}});
  for (const auto& [attr, id] : proposals)
    pending = std::move(pending).assoc(Value::keyword(std::string("session-context-pending-changes/") + attr),
                                       Value::vector({"context-value/id"_kw, id}));
  // The :session/id puts the pending entity on the s1 that was seeded, not on a new session.
  return Value::map({{"session/id"_kw, "s1"}, {"session/pending-context-changes"_kw, pending}});
}

TEST_F(PendingContext, DisplayMapsAndLabels) {
  seed();
  const std::string head = R"(:pending-id "p1" :created-at #inst "2026-01-02T03:04:05Z")";
  struct Case {
    const char* name;
    Value session;
    std::string display;  // db_pending_context_changes, the entries after the head
    bool actionable;
  };
  // The no-scene row expects "No Scene" although the stored text is "Nothing", so the id decides
  // there and not the text. With empty text the label comes from the scene of that id, and failing
  // that from the id itself.
  const std::vector<Case> cases = {
      {"mood and scene", pending_with({{"mood", "mood/tense"}, {"scene", "scene/crypt"}}),
       R"(:mood {:label "Tense" :context-id "mood/tense"} :scene {:label "Crypt" :context-id "scene/crypt"})", true},
      {"no-scene choice", pending_with({{"scene", "scene/no-scene"}}),
       R"(:scene {:label "No Scene" :context-id "scene/no-scene"})", true},
      {"empty text, scene of that id", pending_with({{"scene", "sc-tomb"}}),
       R"(:scene {:label "Tomb" :context-id "sc-tomb"})", true},
      {"empty text, no scene", pending_with({{"scene", "scene/lost"}}),
       R"(:scene {:label "scene/lost" :context-id "scene/lost"})", true},
      {"location", pending_with({{"location", "location/inn"}}),
       R"(:location {:label "Inn" :context-id "location/inn"})", true},
      {"no proposals", pending_with({}), "", false},
  };
  // Both cells are made once, before the first row, so they have to follow every change from row
  // to row.
  Ref<Cell> actionable = subscribe_to_actionable_pending_context_changes();
  Ref<Cell> show = is_subscribe_to_show_actionable_pending_context_changes();
  for (const Case& c : cases) {
    const std::string display = "{" + head + " " + c.display + "}";
    // Unlinks the previous row's pending entity first, so that a row's proposals are not read
    // together with earlier ones.
    transact(R"([[:db/retract [:session/id "s1"] :session/pending-context-changes]])");
    connection::app_transact(Value::vector({c.session}));
    const Value db = connection::db();
    EXPECT_EQ(db_pending_context_changes(db), edn(display)) << c.name;
    // Without proposals the display map still exists, holding just the head, while the actionable
    // read gives nil. That difference is what the last row pins down.
    const Value expected_actionable = c.actionable ? edn(display) : Value();
    EXPECT_EQ(unconfirmed_pending_context_changes(db), expected_actionable) << c.name;
    EXPECT_EQ(actionable->value(), expected_actionable) << c.name;
    EXPECT_EQ(show->value(), c.actionable) << c.name;
  }
}

// The value may be a pulled map, a bare id, a lookup ref or nil. An id that is not stored comes
// back as its own label, and nil stays nil instead of becoming an empty string.
TEST_F(PendingContext, LabelsOfValues) {
  seed();
  const Value db = connection::db();
  struct Case {
    Value value;
    Value label;
  };
  const std::vector<Case> cases = {
      {edn(R"({:context-value/id "mood/x" :context-value/value "Given"})"), "Given"},  // a pulled map is used as it is
      {"location/inn", "Inn"},
      {edn(R"([:context-value/id "location/inn"])"), "Inn"},
      {"mood/not-stored", "mood/not-stored"},
      {"scene/crypt", "Crypt"},  // the name whose slug the id is
      {Value(), Value()},
  };
  for (const Case& c : cases) EXPECT_EQ(pending_context_value_label(db, c.value), c.label) << to_edn(c.value);
  EXPECT_EQ(pending_context_label(Value()), Value());
  EXPECT_EQ(pending_context_label(edn(R"({:label "Tense" :context-id "mood/tense"})")), "Tense");
  // A proposed value without an id gives no field.
  EXPECT_EQ(pending_context_field(db, edn("{:session-context-pending-changes/mood {:db/id 5}}"),
                                  "session-context-pending-changes/mood"_kw),
            Value());
}

// Nil is expected at two stages: before any current session exists, and after seeding, when the
// session exists but has no pending entity.
TEST_F(PendingContext, NoSessionOrNoPendingEntity) {
  Ref<Cell> show = is_subscribe_to_show_actionable_pending_context_changes();
  EXPECT_EQ(db_pending_context_changes(connection::db()), Value());
  seed();
  EXPECT_EQ(db_pending_context_changes(connection::db()), Value());
  EXPECT_EQ(show->value(), false);
  connection::app_transact(Value::vector({pending_with({{"mood", "mood/tense"}})}));
  EXPECT_EQ(show->value(), true);
  // A changed label reaches the prompt.
  transact(R"([{:context-value/id "mood/tense" :context-value/value "Very tense"}])");
  EXPECT_EQ(subscribe_to_actionable_pending_context_changes()->value().get("mood"_kw).get("label"_kw), "Very tense");
  // The current session is not watched: leaving it changes nothing until a watched attribute does.
  set_ui("ui/current-session-id"_kw, Value());
  EXPECT_EQ(show->value(), true);
  // Writing a label touches a watched attribute, so the cell recomputes and only now finds that
  // there is no current session.
  transact(R"([{:context-value/id "mood/calm" :context-value/value "Calm"}])");
  EXPECT_EQ(show->value(), false);
  testing::expect_unrelated_transaction_runs_no_selector();
}

}  // namespace queries_pending_context_test
}  // namespace zorva::app::state::queries
