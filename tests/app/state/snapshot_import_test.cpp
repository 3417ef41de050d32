// Spans app/data/data_structures/db/snapshot.cpp and connection.cpp.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "app/data/data_structures/db/snapshot.h"
#include "app/data/data_structures/session_sync.h"
#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "state_fixture.h"

namespace zorva::app::state {
namespace snapshot_import_test {

using data_structures::db::snapshot::session_wire_to_upsert_tx;
using testing::edn;
using testing::set_ui;
using SnapshotImport = testing::StateTest;

// A session of two members, with transcripts whose analyses propose a mood and a scene change,
// and a pending change from the last analysis.
Value wire(int version, int transcripts, const std::string& first_text) {
  // The three arguments are what varies; the rest is fixed. Two calls with equal arguments give
  // equal maps, and wire(3, 6, "hello") differs from wire(4, 6, "hello again") in just the version
  // and the text of t0.
  MapBuilder w;
  w.assoc("session/id"_kw, "s1");
  w.assoc("session/version"_kw, version);
  w.assoc("session/name"_kw, "Table");
  w.assoc("session/host"_kw, "u1");
  w.assoc("session-context/mood"_kw, "mood/calm");
  // The two members use different user forms: m1 nests a user map with a display name, m2 gives a
  // bare user id. The import has to turn both into references to user entities.
  w.assoc("session/members"_kw, edn(R"([{:session-membership/id "m1" :session-membership/status :present
                                          :session-membership/user {:user/id "u1" :user/display-name "Ada"}}
                                         {:session-membership/id "m2" :session-membership/user "u2"
                                          :session-membership/collaborative-control? true}])"));
  VectorBuilder ts;
  for (int i = 0; i < transcripts; ++i) {
    // The index ties the ids of a transcript together: for i = 1 they are t1, a1, c1m and c1s.
    const std::string n = std::to_string(i);
    // From the second transcript on, the analysis refers back to the transcript before it, so a1
    // lists t0. The first one has nil there, which covers a missing context.
    Value analysis = Value::map({
        {"session-transcript-analysis/id"_kw, "a" + n},
        {"session-transcript-analysis/status"_kw, "done"_kw},
        {"session-transcript-analysis/transcript-context"_kw,
         i > 0 ? Value::vector({"t" + std::to_string(i - 1)}) : Value()},
        {"session-transcript-analysis/mood-at-request"_kw, "mood/calm"},
        {"session-transcript-analysis/context-changes"_kw,
         Value::vector({Value::map({{"session-transcript-analysis-change/id"_kw, "c" + n + "m"},
                                    {"session-transcript-analysis-change/type"_kw, "mood"_kw},
                                    {"session-transcript-analysis-change/predicted-value"_kw, "mood/tense"},
                                    {"session-transcript-analysis-change/guess-confidence"_kw, 0.5}}),
                        Value::map({{"session-transcript-analysis-change/id"_kw, "c" + n + "s"},
                                    {"session-transcript-analysis-change/type"_kw, "scene"_kw},
                                    {"session-transcript-analysis-change/predicted-value"_kw, "tavern"}})})},
    });
    // Speakers alternate, even indexes m1 and odd ones m2, which is why t1 is expected to point at
    // m2. The text argument reaches t0 alone.
    ts.conj(Value::map({{"session-transcript/id"_kw, "t" + n},
                        {"session-transcript/text"_kw, i == 0 ? first_text : "line " + n},
                        {"session-transcript/speaker-member"_kw, i % 2 == 0 ? "m1" : "m2"},
                        {"session-transcript/final?"_kw, true},
                        {"session-transcript/analysis"_kw, analysis}}));
  }
  w.assoc("session/transcripts"_kw, std::move(ts).build());
  w.assoc("session/history-events"_kw,
          edn(R"([{:session-history-event/id "h1" :session-history-event/type :player-joined}])"));
  // Names the last analysis by id, so six transcripts give a5. At least one transcript is needed,
  // since zero would produce a-1, an id that no analysis in the map carries.
  w.assoc("session/pending-context-changes"_kw,
          Value::map({{"session-context-pending-changes/id"_kw, "p1"},
                      {"session-context-pending-changes/analysis-source"_kw, "a" + std::to_string(transcripts - 1)},
                      {"session-context-pending-changes/mood"_kw, "mood/tense"}}));
  return std::move(w).build();
}

Value import(const Value& w) {
  // Returns the transaction report, whose :tx-data lists the datoms really written; the tests
  // below judge an import by that list.
  return connection::app_transact(session_wire_to_upsert_tx(w), edn("{:resolve-existing-refs? true}"));
}

TEST_F(SnapshotImport, IdenticalReimportWritesNothing) {
  // Both UI values are set before the database is captured below, because a later change to them
  // would make the final equality check fail.
  set_ui("ui/current-session-id"_kw, "s1");
  set_ui("ui/current-user-id"_kw, "u2");
  const Value first = wire(3, 6, "hello");
  import(first);

  // Keeps the database value after the first import as the reference for the second.
  const Value stored = connection::db();
  EXPECT_EQ(queries::db_current_session_value(stored, "session/version"_kw, Value()), 3);
  // The host is u1, so u2 gets control through the collaborative flag on membership m2 and not
  // through being host.
  EXPECT_EQ(queries::current_user_authority(),
            edn(R"({:host? false :session-id "s1" :collaborative-control? true :can-control? true})"));
  // Pulls across the nested references, so the result shows that ids in the wire map became links
  // between entities rather than plain text.
  const Value session = db_api::pull(
      stored,
      edn(R"([{:session/members [:session-membership/id {:session-membership/user [:user/id :user/display-name]}]}
                                                   {:session/transcripts [:session-transcript/id {:session-transcript/speaker-member [:session-membership/id]}
                                                                          {:session-transcript/analysis [{:session-transcript-analysis/context-changes [{:session-transcript-analysis-change/predicted-value [:context-value/id :scene/id]}]}]}]}
                                                   {:session/pending-context-changes [{:session-context-pending-changes/analysis-source [:session-transcript-analysis/id]}]}])"),
      edn(R"([:session/id "s1"])"));
  // The user of m2 has no display name because the wire map gave just the id; an entity for u2
  // exists all the same.
  EXPECT_EQ(session.get("session/members"_kw),
            edn(R"([{:session-membership/id "m1" :session-membership/user {:user/id "u1" :user/display-name "Ada"}}
                    {:session-membership/id "m2" :session-membership/user {:user/id "u2"}}])"));
  EXPECT_EQ(session.get("session/transcripts"_kw).count(), 6u);
  // The same attribute leads to different kinds of entity depending on the change type: a mood
  // resolves to a :context-value/id, a scene to a :scene/id.
  EXPECT_EQ(session.get("session/transcripts"_kw).nth(1),
            edn(R"({:session-transcript/id "t1" :session-transcript/speaker-member {:session-membership/id "m2"}
                    :session-transcript/analysis {:session-transcript-analysis/context-changes
                      [{:session-transcript-analysis-change/predicted-value {:context-value/id "mood/tense"}}
                       {:session-transcript-analysis-change/predicted-value {:scene/id "tavern"}}]}})"));
  // The pending change must reach the analysis a5 that was imported within the last transcript.
  EXPECT_EQ(session.get("session/pending-context-changes"_kw),
            edn(R"({:session-context-pending-changes/analysis-source {:session-transcript-analysis/id "a5"}})"));

  // Live values of several kinds, each counting its writes.
  int writes = 0;
  // The watches share one counter held by reference, so writes has to stay in scope while the
  // transactions below run.
  auto count = [&writes](const Ref<Cell>& c) {
    c->add_watch("count"_kw, [&writes](const Value&, const Value&, const Value&) { ++writes; });
  };
  count(queries::subscribe_to_current_session_value("session/version"_kw, Value()));
  count(queries::subscribe_to_current_user_authority());
  count(queries::subscribe_to_current_session_host_display_name());
  count(queries::is_subscribe_to_authenticated());
  // Derived from the whole database, this value notices a datom added or removed under attributes
  // that the other four do not follow.
  count(connection::app_subscribe(edn("[:t/datoms]"),
                                  [](const Value& db) { return Value(static_cast<std::int64_t>(db.count())); }));

  // Equal versions are classed as a duplicate. The import is carried out regardless, to show that
  // writing nothing does not depend on skipping such a snapshot.
  EXPECT_EQ(data_structures::session_sync::snapshot_order(3, 3), "duplicate"_kw);
  const Value again = import(first);
  // Stricter than comparing databases: a value retracted and asserted again would leave the same
  // state but still appear in this list.
  EXPECT_EQ(again.get("tx-data"_kw), Value::vector()) << to_edn(again.get("tx-data"_kw));
  EXPECT_EQ(writes, 0);
  // The database must also equal the one captured before the repeat.
  EXPECT_EQ(connection::db(), stored);

  // A newer snapshot changes exactly what differs.
  const Value report = import(wire(4, 6, "hello again"));
  std::set<std::string> touched;
  // Collects attribute names in a set, so the retraction and assertion of one attribute count
  // once; the number of datoms is checked separately.
  for (const Value& d : report.get("tx-data"_kw).items()) touched.insert(std::string(d.get("a"_kw).qualified_name()));
  EXPECT_EQ(touched, (std::set<std::string>{"session/version", "session-transcript/text"}));
  // The version goes from 3 to 4 and the text from "hello" to "hello again", and each replacement
  // costs one retraction and one assertion.
  EXPECT_EQ(report.get("tx-data"_kw).count(), 4u);  // two retractions, two assertions
  EXPECT_EQ(writes, 1);                             // the version; a text replaced in place leaves the datom count
}

}  // namespace snapshot_import_test
}  // namespace zorva::app::state
