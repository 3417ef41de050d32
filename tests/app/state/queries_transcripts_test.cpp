/*
 * Checks how stored transcripts become the rows that the screens read: the display status of a
 * proposed change, the two analysis view models of a row, the labels of references, and when rows
 * are rebuilt or kept. The fixture imports session s1 and places the user in it. The tests then
 * write with connection::app_transact and read the same subscription cell again, so the store is
 * the state that links one step to the next. A cell moves only when a watched attribute changes,
 * which is why several tests pair an unwatched write with a watched one. The last test runs random
 * transactions against a full rebuild of the rows.
 */
#include "app/state/queries_transcripts.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_session.h"
#include "session_fixture.h"

namespace zorva::app::state::queries {
namespace queries_transcripts_test {

using testing::edn;

// Session s1: t1 with an analysis proposing a mood change (applied automatically) and a scene
// change (rejected for the scene restriction), t2 without analysis, t3 with an analysis without
// changes.
class TranscriptViewModels : public testing::StateTest {
 protected:
  // The mood and the scene are written under the ids that the changes in kWire predict, so that
  // the labels "Tense" and "Dungeon" can be found. The user is placed in s1 last; without a
  // current session the subscription yields an empty vector and the row checks would have nothing
  // to look at.
  void SetUp() override {
    StateTest::SetUp();
    connection::app_transact(
        edn("[{:context-value/id \"mood/tense\" :context-value/type :mood :context-value/value \"Tense\"}"
            " {:scene/id \"scene-1\" :scene/name \"Dungeon\"}]"));
    testing::import_session(kWire);
    testing::place("u1", "s1");
  }

  // References are plain ids here: the speaker is "m1" and the predicted values are "mood/tense"
  // and "scene-1". The tests expect them resolved in the rows. Keys are left out on purpose, such
  // as the rejection reason of c1, the resolution source of c2 and everything but the id of a3, to
  // show that the view models fill them with nil.
  static constexpr const char* kWire =
      "{:session/id \"s1\" :session/host \"u1\""
      " :session/members [{:session-membership/id \"m1\" :session-membership/user {:user/id \"u1\"}"
      "                    :session-membership/display-name \"Ada\"}]"
      " :session/transcripts"
      " [{:session-transcript/id \"t1\" :session-transcript/text \"the dragon wakes\""
      "   :session-transcript/started-at #inst \"2024-01-01T00:00:01Z\" :session-transcript/final? true"
      "   :session-transcript/speaker-member \"m1\""
      "   :session-transcript/analysis"
      "   {:session-transcript-analysis/id \"a1\" :session-transcript-analysis/status :done"
      "    :session-transcript-analysis/context-change-status :detected"
      "    :session-transcript-analysis/scene-restriction-used? true"
      "    :session-transcript-analysis/result \"raw\""
      "    :session-transcript-analysis/context-changes"
      "    [{:session-transcript-analysis-change/id \"c1\" :session-transcript-analysis-change/type :mood"
      "      :session-transcript-analysis-change/status :applied"
      "      :session-transcript-analysis-change/resolution-source :automatic"
      "      :session-transcript-analysis-change/predicted-value \"mood/tense\""
      "      :session-transcript-analysis-change/guess-confidence 0.8"
      "      :session-transcript-analysis-change/change-threshold 0.6}"
      "     {:session-transcript-analysis-change/id \"c2\" :session-transcript-analysis-change/type :scene"
      "      :session-transcript-analysis-change/status :rejected"
      "      :session-transcript-analysis-change/rejection-reason :scene-restricted"
      "      :session-transcript-analysis-change/predicted-value \"scene-1\"}]}}"
      "  {:session-transcript/id \"t2\" :session-transcript/text \"no analysis\" :session-transcript/speaker-member "
      "\"m1\"}"
      "  {:session-transcript/id \"t3\" :session-transcript/text \"quiet\""
      "   :session-transcript/analysis {:session-transcript-analysis/id \"a3\"}}]}";
};

// Finds a row by its id, so that the checks do not depend on the order of the rows. A missing row
// gives nil, which the overlay test uses to assert that a row is gone.
Value row_of(const Value& rows, const char* id) {
  for (const Value& r : rows.items())
    if (r.get("session-transcript/id"_kw) == Value(id)) return r;
  return Value();
}

// The rules are tried in order and the first match decides, so several cases carry inputs that
// would also fit a later rule. A pending change with an automatic source and a scene restriction
// is still prompt-pending.
TEST(TranscriptDisplayStatus, FirstMatchingRule) {
  // The columns are status, rejection reason, resolution source and expected result. For an
  // applied change the source decides: automatic gives automatic-applied, user-accepted gives
  // prompted-applied, and host-override or nil gives plain applied. A rejection for another reason
  // than the scene restriction is prompted-rejected. The string "applied" is not the keyword, so
  // it ends as unresolved like an unknown status.
  const std::vector<std::tuple<Value, Value, Value, Value>> cases = {
      {"pending"_kw, "scene-restricted"_kw, "automatic"_kw, "prompt-pending"_kw},
      {"rejected"_kw, "scene-restricted"_kw, Value(), "scene-restricted-rejected"_kw},
      {"rejected"_kw, "scene-restricted"_kw, "automatic"_kw, "scene-restricted-rejected"_kw},
      {"applied"_kw, Value(), "automatic"_kw, "automatic-applied"_kw},
      {"applied"_kw, "scene-restricted"_kw, "user-accepted"_kw, "prompted-applied"_kw},
      {"applied"_kw, Value(), Value(), "applied"_kw},
      {"applied"_kw, Value(), "host-override"_kw, "applied"_kw},
      {"rejected"_kw, "low-confidence"_kw, Value(), "prompted-rejected"_kw},
      {"rejected"_kw, Value(), "automatic"_kw, "prompted-rejected"_kw},
      {Value(), Value(), Value(), "unresolved"_kw},
      {"superseded"_kw, "scene-restricted"_kw, "automatic"_kw, "unresolved"_kw},
      {Value("applied"), Value(), "automatic"_kw, "unresolved"_kw},
  };
  // The three inputs are printed on failure, because the expected value alone does not tell which
  // case broke.
  for (const auto& [status, reason, source, expected] : cases)
    EXPECT_EQ(display_status(status, reason, source), expected) << to_edn(status) << to_edn(reason) << to_edn(source);
}

TEST_F(TranscriptViewModels, RowsCarryBothViewModels) {
  const Value rows = subscribe_to_active_session_transcripts()->value();
  ASSERT_EQ(rows.count(), 3u);
  const Value t1 = row_of(rows, "t1");
  // The model names every key even where the store has no value, so the comparison also fails when
  // a key is dropped instead of being nil. The changes keep the order of kWire, c1 before c2.
  const Value expected = edn(
      "{:id \"a1\" :status :done :context-change-status :detected :error nil :raw-result \"raw\""
      " :scene-restriction {:could-affect? false :used? true}"
      " :changes [{:id \"c1\" :type :mood :status :applied :display-status :automatic-applied :outcome nil"
      "            :rejection-reason nil :resolution-source :automatic :resolved-by-user-id nil"
      "            :resolved-by-display-name nil :detected-at nil :resolved-at nil :guess-confidence 0.8"
      "            :change-threshold 0.6 :predicted {:label \"Tense\" :id \"mood/tense\"}"
      "            :scene-guess {:label nil :id nil} :ground-truth {:label nil :id nil}}"
      "           {:id \"c2\" :type :scene :status :rejected :display-status :scene-restricted-rejected :outcome nil"
      "            :rejection-reason :scene-restricted :resolution-source nil :resolved-by-user-id nil"
      "            :resolved-by-display-name nil :detected-at nil :resolved-at nil :guess-confidence nil"
      "            :change-threshold nil :predicted {:label \"Dungeon\" :id \"scene-1\"}"
      "            :scene-guess {:label nil :id nil} :ground-truth {:label nil :id nil}}]}");
  // Both models are equal here because the session has no setting that hides the details; the next
  // test separates them.
  EXPECT_EQ(t1.get("session-transcript/analysis-view-model"_kw), expected);
  EXPECT_EQ(t1.get("session-transcript/history-analysis-view-model"_kw), expected);
  // The stored speaker is a reference, and the row carries the member itself with its display name
  // and user id, so a reader of the row needs no further lookup.
  EXPECT_EQ(t1.get("session-transcript/speaker-member"_kw),
            edn("{:session-membership/id \"m1\" :session-membership/display-name \"Ada\""
                " :session-membership/user {:user/id \"u1\"}}"));

  const Value t2 = row_of(rows, "t2");
  // A get of nil cannot tell an absent key from a key that holds nil. The contains check proves
  // that t2 has the key, and with it that row_of found the row at all.
  EXPECT_TRUE(t2.contains("session-transcript/analysis-view-model"_kw));
  EXPECT_EQ(t2.get("session-transcript/analysis-view-model"_kw), Value());
  EXPECT_EQ(t2.get("session-transcript/history-analysis-view-model"_kw), Value());
  // An analysis that has only an id still gives a full model with an empty vector of changes. This
  // keeps it apart from t2, whose missing analysis gives nil.
  EXPECT_EQ(row_of(rows, "t3").get("session-transcript/history-analysis-view-model"_kw),
            edn("{:id \"a3\" :status nil :context-change-status nil :error nil :raw-result nil :changes []"
                " :scene-restriction {:could-affect? false :used? false}}"));
}

TEST_F(TranscriptViewModels, HiddenDetailsLeaveOnlyTheHistoryViewModel) {
  const Ref<Cell> cell = subscribe_to_active_session_transcripts("transcript-section-transcripts"_kw);
  // Only false hides the details; true and nil both show them. The order matters: true follows
  // false, so the model has to come back in the same cell, which proves that the setting is
  // followed and not read once at subscription.
  for (const Value& setting : {Value(false), Value(true), Value()}) {
    connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, edn("[:session/id \"s1\"]")},
                                   {"session-settings/show-transcript-analysis-details?"_kw, setting}})}));
    const Value t1 = row_of(cell->value(), "t1");
    EXPECT_EQ(t1.get("session-transcript/analysis-view-model"_kw).is_nil(), setting == Value(false)) << to_edn(setting);
    // The history model ignores the setting, so it has to be present in all three rounds.
    EXPECT_FALSE(t1.get("session-transcript/history-analysis-view-model"_kw).is_nil());
  }
}

TEST_F(TranscriptViewModels, TheCellFollowsWatchedAttributesOnly) {
  const Ref<Cell> section = subscribe_to_active_session_transcripts("transcript-section-transcripts"_kw);
  const Ref<Cell> history = subscribe_to_active_session_transcripts("transcript-history-screen-transcripts"_kw);
  // Different keys give different cells with equal contents. Passing nil is the same as passing no
  // key, and both calls return one and the same cell.
  EXPECT_NE(section.get(), history.get());
  EXPECT_EQ(section->value(), history->value());
  EXPECT_EQ(subscribe_to_active_session_transcripts(Value()).get(), subscribe_to_active_session_transcripts().get());

  // Reads through the cell at each call and does not hold on to a row, since a row is a value that
  // no later transaction changes. Position 0 is c1, the first change in kWire.
  auto c1_status = [&] {
    return row_of(section->value(), "t1")
        .get("session-transcript/history-analysis-view-model"_kw)
        .get("changes"_kw)
        .nth(0)
        .get("display-status"_kw);
  };
  // Only the status is written, so c1 keeps its automatic source. The result is prompt-pending all
  // the same, since pending is decided before the source is looked at.
  connection::app_transact(
      edn("[{:session-transcript-analysis-change/id \"c1\" :session-transcript-analysis-change/status :pending}]"));
  EXPECT_EQ(c1_status(), "prompt-pending"_kw);

  // The raw result is not watched: the rows keep the earlier text until a watched attribute moves.
  connection::app_transact(
      edn("[{:session-transcript-analysis/id \"a1\" :session-transcript-analysis/result \"new\"}]"));
  auto raw = [&] {
    return row_of(section->value(), "t1").get("session-transcript/history-analysis-view-model"_kw).get("raw-result"_kw);
  };
  EXPECT_EQ(raw(), "raw");
  // The text of t1 is watched, so this write makes the cell compute again. The rebuilt row then
  // also picks up the raw result that was stored by the write before.
  connection::app_transact(edn("[{:session-transcript/id \"t1\" :session-transcript/text \"the dragon sleeps\"}]"));
  EXPECT_EQ(raw(), "new");

  // Leaving the session, or being placed in s2, which kWire does not hold, gives an empty vector
  // and not nil, so readers can count and iterate without a check. The same cell fills again after
  // the return to s1.
  testing::place("u1", Value());
  EXPECT_EQ(section->value(), Value::vector());
  testing::place("u1", "s2");
  EXPECT_EQ(section->value(), Value::vector());
  testing::place("u1", "s1");
  EXPECT_EQ(section->value().count(), 3u);
  // Pins the size of the watched set. A change to the set has to be made here too, and the random
  // test below builds its own expectation on the same set.
  EXPECT_EQ(transcript_change_attrs().count(), 42u);
}

TEST_F(TranscriptViewModels, ReferenceLabelsFallBackToStoredNamesThenTheId) {
  // A text inside the reference wins over the store, and a context value's text wins over a scene
  // name. Without a text the store is asked by id, so {:context-value/id "mood/tense"} becomes
  // "Tense". A string that nothing in the store matches is its own label. A value with no usable
  // id, such as {:db/id 5} or 42, gives nil for both label and id.
  const Value db = connection::db();
  const std::vector<std::tuple<Value, Value, Value>> cases = {
      {edn("{:context-value/id \"mood/x\" :context-value/value \"X\" :scene/name \"ignored\"}"), "X", "mood/x"},
      {edn("{:scene/id \"scene-9\" :scene/name \"Nine\"}"), "Nine", "scene-9"},
      {edn("{:context-value/id \"mood/tense\"}"), "Tense", "mood/tense"},
      {"scene-1", "Dungeon", "scene-1"},
      {"mood/tense", "Tense", "mood/tense"},
      {"nowhere/at-all", "nowhere/at-all", "nowhere/at-all"},
      {edn("{:db/id 5}"), Value(), Value()},
      {Value(), Value(), Value()},
      {Value(std::int64_t{42}), Value(), Value()},
  };
  for (const auto& [value, label, id] : cases) {
    // The label needs the database for its lookup, while the id comes from the value alone.
    EXPECT_EQ(transcript_analysis_ref_label(db, value), label) << to_edn(value);
    EXPECT_EQ(transcript_analysis_ref_id(value), id) << to_edn(value);
  }
}

// The screens draw the subscription's rows through the overlay: a provisional stored row of the
// user gives way to the live line that continues it, and a final one retires it.
TEST_F(TranscriptViewModels, OverlaidOnTheLiveLines) {
  // Makes t2 provisional. It is the stored row that the live line "seg" continues: "no analysis"
  // is the beginning of "no analysis yet".
  connection::app_transact(edn("[{:session-transcript/id \"t2\" :session-transcript/final? false}]"));
  const Ref<Cell> cell = subscribe_to_active_session_transcripts();
  const Value own =
      edn("{:session-id \"s1\" :lines {\"seg\" {:text \"no analysis yet\" :started-at #inst \"2024-01-01T00:00:02Z\""
          " :local-final? false}}}");
  Value shown = overlay_live_transcripts(cell->value(), own, initial_live_line_state());
  // Three rows are left because live-seg takes the place of t2 beside t1 and t3; a fourth would
  // mean that the same speech is shown twice.
  EXPECT_EQ(shown.count(), 3u);
  EXPECT_TRUE(row_of(shown, "t2").is_nil());
  EXPECT_EQ(row_of(shown, "live-seg").get("session-transcript/text"_kw), "no analysis yet");

  // The stored row is now final and starts at 2.5 seconds, half a second after the live line. The
  // two still have to be recognised as the same speech although their start times differ.
  connection::app_transact(
      edn("[{:session-transcript/id \"t2\" :session-transcript/final? true"
          " :session-transcript/started-at #inst \"2024-01-01T00:00:02.5Z\"}]"));
  // A fresh initial state is passed again, so the result depends on the rows and the live lines
  // only and on nothing from the first overlay.
  shown = overlay_live_transcripts(cell->value(), own, initial_live_line_state());
  EXPECT_EQ(shown.count(), 3u);
  EXPECT_FALSE(row_of(shown, "t2").is_nil());
  EXPECT_TRUE(row_of(shown, "live-seg").is_nil());
}

// Writes that no row reads (the UI entity's, an unrelated entity's) between two reads: the next
// read still takes the untouched rows over, the very same values, beside the new one.
TEST_F(TranscriptViewModels, KeptRowsOutliveUnrelatedWrites) {
  const Ref<Cell> cell = subscribe_to_active_session_transcripts();
  // Held as the yardstick for the identity check further down; its rows stay as they were whatever
  // is written later.
  const Value before = cell->value();
  ASSERT_EQ(before.count(), 3u);
  connection::app_transact(Value::vector({Value::map({{"db/id"_kw, db::ui_ref()}, {"ui/music-volume"_kw, 40.0}})}));
  connection::app_transact(edn("[{:asset/id \"song\" :asset/name \"Song\"}]"));
  // Adding t4 changes the watched list of transcripts. It is the first write here that makes the
  // cell compute again, after two that must not have cost it the kept rows.
  connection::app_transact(
      edn("[{:session/id \"s1\" :session/transcripts [{:session-transcript/id \"t4\" :session-transcript/text "
          "\"new\"}]}]"));
  const Value after = cell->value();
  EXPECT_EQ(after, session_transcript_data(connection::db(), Value("s1")));
  ASSERT_EQ(after.count(), 4u);
  // Identity is compared and not equality, since a row that was needlessly rebuilt would be equal
  // too and the loss of reuse would go unnoticed.
  for (const char* id : {"t1", "t2", "t3"}) EXPECT_TRUE(row_of(after, id).identical(row_of(before, id))) << id;

  // A write to an entity a row reads, even of an attribute that is not watched, is not followed:
  // that row is built anew with the next read.
  connection::app_transact(
      edn("[{:session-transcript-analysis/id \"a1\" :session-transcript-analysis/result \"again\"}]"));
  // The new transcript t5 causes the next computation. Without it the cell would keep the earlier
  // raw result, as that attribute is not watched.
  connection::app_transact(
      edn("[{:session/id \"s1\" :session/transcripts [{:session-transcript/id \"t5\" :session-transcript/text "
          "\"more\"}]}]"));
  const Value last = cell->value();
  EXPECT_EQ(last, session_transcript_data(connection::db(), Value("s1")));
  EXPECT_EQ(row_of(last, "t1").get("session-transcript/analysis-view-model"_kw).get("raw-result"_kw), Value("again"));
}

// The subscription keeps the rows of transcripts that a transaction did not touch. Against the
// plain rebuild of session_transcript_data, after random transactions: whenever a watched
// attribute moved, the cell holds exactly the rebuilt rows; otherwise it keeps what it held.
TEST_F(TranscriptViewModels, KeptRowsMatchAFullRebuild) {
  // A change whose label has to be looked up by its id: mood/ghost has no text of its own.
  connection::app_transact(
      edn("[{:session-transcript-analysis/id \"a3\" :session-transcript-analysis/context-changes"
          "  [{:session-transcript-analysis-change/id \"c3\" :session-transcript-analysis-change/type :mood"
          "    :session-transcript-analysis-change/predicted-value {:context-value/id \"mood/ghost\"}}]}]"));
  // The two cells are read in turn at each step and have to agree with one model, so the upkeep of
  // one must not disturb the other.
  const Ref<Cell> a = subscribe_to_active_session_transcripts("a"_kw);
  const Ref<Cell> b = subscribe_to_active_session_transcripts("b"_kw);
  // The plain answer to compare with: built from the current database without any kept rows, and
  // an empty vector when no session is current, just as the cell gives it.
  auto rebuilt = [] {
    const Value db = connection::db();
    const Value session_id = db_current_session_id(db);
    return session_id.is_nil() ? Value::vector() : session_transcript_data(db, session_id);
  };
  // Holds what the cells should show, which is not always what the store says: after an unwatched
  // write it stays behind on purpose.
  Value model = rebuilt();
  ASSERT_EQ(a->value(), model);

  // The seed that gtest reports is 0 unless the tests are shuffled, so a plain run repeats the
  // same steps and a shuffled one can be repeated with its seed.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // t1 to t3 hold the analyses; the ones after them come and go.
  auto transcript = [&] { return "t" + std::to_string(1 + pick(6)); };
  // Yields t4 to t6 only. The retraction below uses it, so that t1 to t3 and their analyses are
  // there for the whole run.
  auto passing_transcript = [&] { return "t" + std::to_string(4 + pick(3)); };
  const Value statuses[] = {"pending"_kw, "applied"_kw, "rejected"_kw, Value()};
  // Touches a watched attribute of one transcript, so that the same transaction is notified.
  auto watched_touch = [&] {
    // The random number makes the text differ from the stored one almost surely; an equal text
    // would change nothing, and the transaction would go unnoticed.
    return Value::map(
        {{"session-transcript/id"_kw, "t2"}, {"session-transcript/text"_kw, "touch " + std::to_string(rng())}});
  };
  // The six attributes added here decide which user and session are current. They are not in the
  // transcript set, but a change to them moves the cell as well.
  Value watch_set = transcript_change_attrs();
  for (const char* attr : {"session-membership/session", "session/code", "session/id", "user/id", "ui/current-user-id",
                           "ui/current-session-id"})
    watch_set = std::move(watch_set).conj(Value::keyword(attr));
  for (int step = 0; step < 1000; ++step) {
    Value tx;
    // Ten equally likely actions; 9 falls to the default, the unwatched write.
    switch (pick(10)) {
      case 0:
        // Either updates a transcript or attaches a new one. With only three texts to choose from,
        // a write often repeats what is stored, which exercises the case of a transaction without
        // a change.
        tx = Value::vector(
            {Value::map({{"db/id"_kw, edn("[:session/id \"s1\"]")},
                         {"session/transcripts"_kw,
                          Value::vector({Value::map({{"session-transcript/id"_kw, transcript()},
                                                     {"session-transcript/text"_kw, "text " + std::to_string(pick(3))},
                                                     {"session-transcript/speaker-member"_kw,
                                                      edn("[:session-membership/id \"m1\"]")}})})}})});
        break;
      case 1:
        tx = Value::vector({Value::vector(
            {"db/retractEntity"_kw, Value::vector({"session-transcript/id"_kw, passing_transcript()})})});
        break;
      case 2:
        tx = Value::vector({Value::map({{"session-transcript-analysis-change/id"_kw, pick(2) ? "c1" : "c2"},
                                        {"session-transcript-analysis-change/status"_kw, statuses[pick(4)]}})});
        break;
      case 3:  // a referenced context value's text, alone (not watched) or with a watched change
        // The step number makes each written text new. When written alone it leaves the cell with
        // the old label, and the label has to catch up with the next watched change, even if that
        // change is to another transcript.
        tx = Value::vector(
            {Value::map({{"context-value/id"_kw, "mood/tense"},
                         {"context-value/value"_kw, pick(2) ? Value("Tense " + std::to_string(step)) : Value()}})});
        if (pick(2) == 0) tx = std::move(tx).conj(watched_touch());
        break;
      case 4:  // a scene taking the id that a label is looked up by, or leaving it
        // The label of c3 can change here though neither c3 nor its context value is written.
        // Keeping a row only because the entities it read are untouched would therefore be wrong.
        tx = pick(2) ? Value::vector({edn("{:scene/id \"mood/ghost\" :scene/name \"Ghost\"}")})
                     : Value::vector({edn("[:db/retractEntity [:scene/id \"mood/ghost\"]]")});
        tx = std::move(tx).conj(watched_touch());
        break;
      case 5:
        tx = Value::vector({Value::map({{"session-membership/id"_kw, "m1"},
                                        {"session-membership/display-name"_kw, "Ada " + std::to_string(pick(3))}})});
        break;
      case 6:
        // Gives nil in one of three draws and otherwise true or false with equal chance, so that
        // the setting is also removed and set again.
        tx = Value::vector({Value::map({{"db/id"_kw, edn("[:session/id \"s1\"]")},
                                        {"session-settings/show-transcript-analysis-details?"_kw,
                                         pick(3) == 0 ? Value() : Value(pick(2) == 0)}})});
        break;
      case 7:
        // In one of four draws the user leaves the session. The cell then has to become empty, and
        // later build the rows again after writes that happened in between.
        tx = Value::vector({Value::map(
            {{"db/id"_kw, db::ui_ref()}, {"ui/current-session-id"_kw, pick(4) == 0 ? Value() : Value("s1")}})});
        break;
      case 8:  // the UI entity's own, or an entity no row reads
        tx = pick(2)
                 ? Value::vector(
                       {Value::map({{"db/id"_kw, db::ui_ref()}, {"ui/music-volume"_kw, Value(double(pick(100)))}})})
                 : Value::vector(
                       {Value::map({{"asset/id"_kw, "song"}, {"asset/name"_kw, "Song " + std::to_string(pick(3))}})});
        break;
      default:  // not watched
        // A new raw result at each step changes the store for certain, yet the model stays as it
        // is until a watched attribute moves.
        tx = Value::vector({Value::map({{"session-transcript-analysis/id"_kw, "a1"},
                                        {"session-transcript-analysis/result"_kw, "result " + std::to_string(step)}})});
        break;
    }
    // A write that asserts what is already there changes nothing and notifies nobody.
    const Value report = connection::app_transact(tx);
    bool notified = false;
    // The first of the changed sets holds the attributes that really changed. One of them in the
    // watched set is enough for the cells to follow, and only then is the model rebuilt.
    for (const Value& attr : connection::changed_sets(report).first) notified = notified || watch_set.contains(attr);
    if (notified) model = rebuilt();
    ASSERT_EQ(a->value(), model) << "step " << step << " " << to_edn(tx);
    ASSERT_EQ(b->value(), model) << "step " << step;
  }
}

}  // namespace queries_transcripts_test
}  // namespace zorva::app::state::queries
