// One snapshot as one transaction: the retractions of what the snapshot no longer has, the UI
// values it mirrors, the placement data, and chunked transactions.
#include "app/sync/snapshot_tx.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/sync/scene_reads.h"
#include "store/conn.h"
#include "sync_fixture.h"

namespace zorva::app::sync::reconcile {
namespace snapshot_tx_test {

using testing::edn;
using testing::session_pull;
using testing::set_ui;
using testing::store_assets;
using testing::stored_ids;
using testing::ui;
using SnapshotTx = testing::SyncTest;

// A fully populated stored session: two members, two transcripts with analyses and changes, pending
// changes, a scene and all three playback assets.
Value full_snapshot() {
  // The ids are what the later checks look for. Both context changes hang under a1 and none under
  // a2, so dropping t1's changes and dropping t2's analysis can be told apart. The song and image
  // are named by bare id and the ambience by a map, so both forms of a playback reference get
  // stored.
  return edn(R"({:session/id "s1" :session/version 1
    :session/members [{:session-membership/id "m1" :session-membership/user "u1"}
                      {:session-membership/id "m2" :session-membership/user "u2"}]
    :session/transcripts
      [{:session-transcript/id "t1" :session-transcript/text "one"
        :session-transcript/analysis {:session-transcript-analysis/id "a1"
          :session-transcript-analysis/context-changes
            [{:session-transcript-analysis-change/id "c1" :session-transcript-analysis-change/type :mood
              :session-transcript-analysis-change/predicted-value "mood/calm"}
             {:session-transcript-analysis-change/id "c2" :session-transcript-analysis-change/type :mood
              :session-transcript-analysis-change/predicted-value "mood/tense"}]}}
       {:session-transcript/id "t2" :session-transcript/text "two"
        :session-transcript/analysis {:session-transcript-analysis/id "a2"}}]
    :session/pending-context-changes {:session-context-pending-changes/id "p1"
                                      :session-context-pending-changes/mood "mood/tense"}
    :session-context/mood "mood/calm" :session-context/location "location/inn" :session-context/scene "forest"
    :session-playback/current-song-asset "song" :session-playback/current-ambience-asset {:asset/id "amb"}
    :session-playback/current-image-asset "img"})");
}

// Brings the store to the state the retraction tests start from. The order matters: what the
// snapshot refers to has to be there before the snapshot itself goes in.
void store_full_session() {
  // The store refuses a snapshot whose song asset it does not hold, so the three assets come
  // first.
  store_assets({"song", "amb", "img"});
  // The snapshot's scene value "forest" can select a scene only if a scene with that id is stored;
  // the UI mirror test relies on this one.
  state::connection::app_transact(Value::vector({edn("{:scene/id \"forest\"}")}));
  set_ui("ui/current-session-id"_kw, "s1");
  transact_session_snapshot(full_snapshot());
}

// Pulls just the ids behind each reference of "s1", which is enough to see whether a link is still
// there. A session that is not stored gives nil, through session_pull.
Value stored_session() {
  return session_pull("s1", R"([{:session/members [:session-membership/id]}
      {:session/pending-context-changes [:session-context-pending-changes/id]}
      {:session-context/scene [:context-value/id]} {:session-context/mood [:context-value/id]}
      {:session-context/location [:context-value/id]}
      {:session-playback/current-song-asset [:asset/id]} {:session-playback/current-ambience-asset [:asset/id]}
      {:session-playback/current-image-asset [:asset/id]}])");
}

// Flattens one reference attribute of a pulled session to a sorted list of ids, so that single and
// many-valued references compare against the same kind of expected list. An attribute the pull did
// not return yields an empty list.
std::vector<std::string> ids_under(const Value& pulled, const char* attr, const char* id_attr) {
  std::vector<std::string> out;
  const Value v = pulled.get(Value::keyword(attr));
  // A to-one reference such as :session-context/mood is pulled as a single map and gives one id; a
  // to-many one such as :session/members is pulled as a collection of maps.
  if (v.is_map())
    out.push_back(to_text(v.get(Value::keyword(id_attr))));
  else
    for (const Value& e : v.items()) out.push_back(to_text(e.get(Value::keyword(id_attr))));
  // The order of a pulled to-many reference is no part of the expectation, so the ids are sorted,
  // and the rows have to list theirs in sorted order.
  std::sort(out.begin(), out.end());
  return out;
}

using Ids = std::vector<std::string>;

// Each row stores the full snapshot, applies an edited copy and compares what is left. The rows
// pin down what a missing key means: members, transcripts and mood stay as stored, while pending
// changes, the scene and the playback slots are cleared. An empty vector differs from a missing
// key: it removes the members, or the analyses and their changes.
TEST_F(SnapshotTx, WhatTheSnapshotNoLongerHasIsRetracted) {
  struct Row {
    const char* name;
    std::function<Value(Value)> change;  // the next snapshot, from the full one
    // What is expected after the second snapshot. Members, scene, mood and the playback assets are
    // read through the session's references, analyses and changes from the whole store, and
    // pending both ways.
    Ids members, analyses, changes, pending, scene, mood, song, ambience, image;
  };
  // For rows whose edit leaves these alone; a row that spells out its own list is one where that
  // list is affected.
  const Ids all_members{"m1", "m2"}, all_analyses{"a1", "a2"}, all_changes{"c1", "c2"};
  const std::vector<Row> rows = {
      {"unchanged",
       [](Value s) { return s; },
       all_members,
       all_analyses,
       all_changes,
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"without members",
       [](Value s) { return s.dissoc("session/members"_kw); },
       all_members,
       all_analyses,
       all_changes,
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"one member fewer",
       [](Value s) { return s.assoc("session/members"_kw, edn("[{:session-membership/id \"m2\"}]")); },
       {"m2"},
       all_analyses,
       all_changes,
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"empty members",
       [](Value s) { return s.assoc("session/members"_kw, Value::vector()); },
       {},
       all_analyses,
       all_changes,
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"without transcripts",
       [](Value s) { return s.dissoc("session/transcripts"_kw); },
       all_members,
       all_analyses,
       all_changes,
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"empty transcripts",
       [](Value s) { return s.assoc("session/transcripts"_kw, Value::vector()); },
       all_members,
       {},
       {},
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"one change fewer",
       [](Value s) {
         // Two retractions in one edit: t1 keeps a1 but lists c2 alone, so c1 goes, and t2 arrives
         // without an analysis, so a2 goes. That leaves analyses {a1} and changes {c2}.
         return s.assoc("session/transcripts"_kw, edn(R"([{:session-transcript/id "t1" :session-transcript/analysis
             {:session-transcript-analysis/id "a1" :session-transcript-analysis/context-changes
              [{:session-transcript-analysis-change/id "c2" :session-transcript-analysis-change/type :mood}]}}
             {:session-transcript/id "t2"}])"));
       },
       all_members,
       {"a1"},
       {"c2"},
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"one change fewer, every analysis kept",
       [](Value s) {
         // The same edit with a2 repeated under t2, so c1 is the one thing missing. It shows that
         // a change is retracted even when no analysis is.
         return s.assoc("session/transcripts"_kw, edn(R"([{:session-transcript/id "t1" :session-transcript/analysis
             {:session-transcript-analysis/id "a1" :session-transcript-analysis/context-changes
              [{:session-transcript-analysis-change/id "c2" :session-transcript-analysis-change/type :mood}]}}
             {:session-transcript/id "t2" :session-transcript/analysis {:session-transcript-analysis/id "a2"}}])"));
       },
       all_members,
       all_analyses,
       {"c2"},
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"an analysis under a new id",
       [](Value s) {
         // t2's analysis changes from a2 to a3: the new one is stored and the replaced one is
         // retracted rather than left behind, giving {a1, a3}. c1 and c2 are named by id alone,
         // which is enough to keep them.
         return s.assoc("session/transcripts"_kw, edn(R"([{:session-transcript/id "t1" :session-transcript/analysis
             {:session-transcript-analysis/id "a1" :session-transcript-analysis/context-changes
              [{:session-transcript-analysis-change/id "c1"} {:session-transcript-analysis-change/id "c2"}]}}
             {:session-transcript/id "t2" :session-transcript/analysis {:session-transcript-analysis/id "a3"}}])"));
       },
       all_members,
       {"a1", "a3"},
       all_changes,
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"without pending changes",
       [](Value s) { return s.dissoc("session/pending-context-changes"_kw); },
       all_members,
       all_analyses,
       all_changes,
       {},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"other pending changes",
       [](Value s) {
         // A new id replaces the pending changes: p2 is linked and p1 is gone from the store, not
         // merely unlinked.
         return s.assoc("session/pending-context-changes"_kw, edn("{:session-context-pending-changes/id \"p2\"}"));
       },
       all_members,
       all_analyses,
       all_changes,
       {"p2"},
       {"forest"},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"without scene, mood or location",
       [](Value s) {
         // A missing scene is cleared, yet a missing mood leaves the stored "mood/calm" in place.
         return s.dissoc("session-context/scene"_kw)
             .dissoc("session-context/mood"_kw)
             .dissoc("session-context/location"_kw);
       },
       all_members,
       all_analyses,
       all_changes,
       {"p1"},
       {},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"nil scene",
       [](Value s) { return s.assoc("session-context/scene"_kw, Value()); },
       all_members,
       all_analyses,
       all_changes,
       {"p1"},
       {},
       {"mood/calm"},
       {"song"},
       {"amb"},
       {"img"}},
      {"empty playback slots",
       [](Value s) {
         // Three ways for a slot to hold no asset: the key is missing, the map has no :asset/id,
         // or the value is nil. Each clears the stored reference.
         return s.dissoc("session-playback/current-song-asset"_kw)
             .assoc("session-playback/current-ambience-asset"_kw, edn("{:asset/url \"x\"}"))
             .assoc("session-playback/current-image-asset"_kw, Value());
       },
       all_members,
       all_analyses,
       all_changes,
       {"p1"},
       {"forest"},
       {"mood/calm"},
       {},
       {},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A new connection for each row, since the store-wide id checks would otherwise also find what
    // an earlier row left, such as a3 or p2.
    state::connection::init(state::db::default_conn_config());
    store_full_session();
    // Both snapshots carry version 1, so these rows also depend on a snapshot of the version
    // already stored being applied.
    transact_session_snapshot(row.change(full_snapshot()));
    const Value s = stored_session();
    EXPECT_EQ(ids_under(s, "session/members", "session-membership/id"), row.members);
    // Asked of the whole store and not through the session, so an analysis that was unlinked but
    // not retracted would still show up here.
    EXPECT_EQ(stored_ids(":session-transcript-analysis/id"), row.analyses);
    EXPECT_EQ(stored_ids(":session-transcript-analysis-change/id"), row.changes);
    EXPECT_EQ(ids_under(s, "session/pending-context-changes", "session-context-pending-changes/id"), row.pending);
    EXPECT_EQ(stored_ids(":session-context-pending-changes/id"), row.pending) << "the entity itself goes";
    EXPECT_EQ(ids_under(s, "session-context/scene", "context-value/id"), row.scene);
    EXPECT_EQ(ids_under(s, "session-context/mood", "context-value/id"), row.mood);
    EXPECT_EQ(ids_under(s, "session-playback/current-song-asset", "asset/id"), row.song);
    EXPECT_EQ(ids_under(s, "session-playback/current-ambience-asset", "asset/id"), row.ambience);
    EXPECT_EQ(ids_under(s, "session-playback/current-image-asset", "asset/id"), row.image);
    // Holds for every row, also where the session lost members: after "one member fewer" the
    // session lists m2 alone, but the entity m1 is still stored.
    EXPECT_EQ(stored_ids(":session-membership/id"), (Ids{"m1", "m2"})) << "memberships are only detached";
  }
}

// A room code the backend gave a new session moves to that session's snapshot, and only when the
// store takes that snapshot: a refused one leaves the store as it was, the old holder's code too.
TEST_F(SnapshotTx, ARoomCodeMovesOnlyWithASnapshotTheStoreTakes) {
  transact_session_snapshot(edn(R"({:session/id "s1" :session/version 1 :session/code "ABCD"})"));
  // A database value is an immutable snapshot of the store, so it can be held and compared after
  // the refused transaction.
  const Value before = state::connection::db();
  // A song the store does not hold: the store refuses the snapshot.
  EXPECT_ANY_THROW(transact_session_snapshot(edn(R"({:session/id "s2" :session/version 1 :session/code "ABCD"
      :session-playback/current-song-asset "nowhere"})")));
  // Taking the code from s1 must be part of the same transaction as storing s2. Were it transacted
  // on its own beforehand, s1 would have lost "ABCD" here although s2 was refused.
  EXPECT_TRUE(state::connection::db().identical(before));

  // The refused snapshot again, without the unknown song.
  transact_session_snapshot(edn(R"({:session/id "s2" :session/version 1 :session/code "ABCD"})"));
  EXPECT_EQ(session_pull("s2", "[:session/code]").get("session/code"_kw), Value("ABCD"));
  // Pulling :session/id along with the code shows that s1 itself is still stored and has lost
  // nothing but its code.
  EXPECT_EQ(session_pull("s1", "[:session/id :session/code]"), edn(R"({:session/id "s1"})"));
}

TEST_F(SnapshotTx, SkippingPlaybackAssetsKeepsEveryStoredOne) {
  store_full_session();
  // Without the option a missing song key clears the slot, as the "empty playback slots" row
  // shows; with it the stored "song" has to survive.
  transact_session_snapshot(full_snapshot().dissoc("session-playback/current-song-asset"_kw),
                            edn("{:skip-playback-assets? true}"));
  EXPECT_EQ(ids_under(stored_session(), "session-playback/current-song-asset", "asset/id"), Ids{"song"});
}

TEST_F(SnapshotTx, TheSnapshotsContextAndSettingsAreMirroredIntoTheUi) {
  store_full_session();
  // The selections are references, so each is pulled down to an id. Mood and location point at
  // context values, the scene at a scene entity.
  const Value pulled =
      state::db_api::pull(state::connection::db(),
                          edn("[{:ui/selected-mood [:context-value/id]} {:ui/selected-location [:context-value/id]} "
                              "{:ui/selected-scene [:scene/id]}]"),
                          state::db::ui_ref());
  EXPECT_EQ(pulled, edn("{:ui/selected-mood {:context-value/id \"mood/calm\"} "
                        ":ui/selected-location {:context-value/id \"location/inn\"} "
                        ":ui/selected-scene {:scene/id \"forest\"}}"));
  // Called directly, this returns the data without transacting it. False and nil are carried over
  // as they are, and a setting the snapshot does not mention gets no entry, so its stored UI value
  // is left alone.
  EXPECT_EQ(session_context_ui_tx(edn(R"({:session-context/stream-friendly-mode? false
      :session-settings/prompt-mood-changes? true :session-settings/prompt-scene-changes? nil})")),
            Value::map({{"db/id"_kw, state::db::ui_ref()},
                        {"ui/stream-friendly-mode?"_kw, false},
                        {"ui/prompt-mood-changes?"_kw, true},
                        {"ui/prompt-scene-changes?"_kw, Value()}}));
  // Gives the nil in the next snapshot something to remove; on an unset attribute the check would
  // pass without any retraction.
  set_ui("ui/prompt-scene-changes?"_kw, true);
  transact_session_snapshot(full_snapshot().assoc("session-settings/prompt-scene-changes?"_kw, Value()));
  EXPECT_EQ(ui("ui/prompt-scene-changes?"_kw), Value()) << "a present nil retracts";

  // A scene context value that names no scene neither sets nor clears the selection.
  transact_session_snapshot(full_snapshot().assoc("session-context/scene"_kw, "nowhere"));
  // "forest" is still selected from the earlier snapshot, although "nowhere" matches no stored
  // scene.
  EXPECT_EQ(
      state::db_api::pull(state::connection::db(), edn("[{:ui/selected-scene [:scene/id]}]"), state::db::ui_ref()),
      edn("{:ui/selected-scene {:scene/id \"forest\"}}"));
  // No scene at all clears it.
  transact_session_snapshot(full_snapshot().dissoc("session-context/scene"_kw));
  EXPECT_EQ(scene_reads().selected_scene_id(state::connection::db()), Value());
}

TEST_F(SnapshotTx, RegressionAMoodFirstNamedByTheSnapshotIsMirroredWithoutFailing) {
  // Guards the order of the data: the UI's lookup ref to a context value comes after the upsert
  // whose identity entity creates it, or the whole snapshot would be refused.
  set_ui("ui/current-session-id"_kw, "s1");
  // "mood/new" is not stored beforehand, so this snapshot has to create it and refer to it in one
  // transaction. It also has no :session/version and is applied all the same.
  EXPECT_FALSE(transact_session_snapshot(edn("{:session/id \"s1\" :session-context/mood \"mood/new\"}")).is_nil());
  EXPECT_EQ(state::db_api::pull(state::connection::db(), edn("[{:ui/selected-mood [:context-value/id]}]"),
                                state::db::ui_ref()),
            edn("{:ui/selected-mood {:context-value/id \"mood/new\"}}"));
}

// Compares whole vectors, so the order of the entries is fixed too. Setting the session and
// retracting :ui/moving are common to all cases; the rest depends on whether the user had no
// session, another one, or this one.
TEST_F(SnapshotTx, PlacementDataDependsOnWhereTheUserWas) {
  const Value& ui_ref = state::db::ui_ref();
  // A retraction without a value, which removes whatever the attribute holds, so the expected data
  // need not know it.
  auto retract = [&](const char* attr) { return Value::vector({"db/retract"_kw, ui_ref, Value::keyword(attr)}); };
  const Value place = Value::map({{"db/id"_kw, ui_ref}, {"ui/current-session-id"_kw, "s1"}});
  const Value stage = Value::map({{"db/id"_kw, ui_ref}, {"ui/session-stage"_kw, "active"_kw}});
  // Expected only when the user leaves another session: it empties the join code draft and sets
  // the context tab.
  const Value moved =
      Value::map({{"db/id"_kw, ui_ref}, {"ui/session-join-code-draft"_kw, ""}, {"ui/context-tab"_kw, 3}});

  // With nil for the database there is no previous session to read, and the result is the same as
  // for a first session.
  EXPECT_EQ(placement_tx(Value(), "s1"),
            Value::vector({place, retract("ui/moving"), retract("ui/join-requests"), stage}))
      << "no database value";
  const Value db = state::connection::db();
  EXPECT_EQ(placement_tx(db, "s1"), Value::vector({place, retract("ui/moving"), retract("ui/join-requests"), stage}))
      << "a first session";
  set_ui("ui/current-session-id"_kw, "s0");
  EXPECT_EQ(placement_tx(state::connection::db(), "s1"),
            Value::vector({place, retract("ui/moving"), retract("ui/join-requests"), stage, moved}))
      << "moving from another session";
  // Already in "s1": the stage, the join requests and the tab are left untouched. The pending
  // request goes because the session it names is the one being placed.
  set_ui("ui/current-session-id"_kw, "s1");
  set_ui("ui/pending-join-request"_kw, edn("{:join-request/id \"j\" :join-request/session {:session/id \"s1\"}}"));
  EXPECT_EQ(placement_tx(state::connection::db(), "s1"),
            Value::vector({place, retract("ui/moving"), retract("ui/pending-join-request")}))
      << "the session it is already in, asked for";
}

TEST_F(SnapshotTx, ChunksAreOneTransactionAndOneYieldEach) {
  // Zero is the edge case with nothing to wait for; two shows that the transactions are counted
  // per entry and not per call.
  for (int n : {0, 1, 2}) {
    SCOPED_TRACE(n);
    int transactions = 0;
    store::conn::listen(state::connection::conn(), "test/count"_kw, [&](const Value&) { ++transactions; });
    VectorBuilder data;
    // The ids repeat between passes, so a0 is written again when n is 2. That is an upsert on the
    // identity attribute and still counts as a transaction.
    for (int i = 0; i < n; ++i) data.conj(Value::map({{"asset/id"_kw, "a" + std::to_string(i)}}));
    async::Future<void> done = transact_chunks(std::move(data).build());
    EXPECT_EQ(transactions, 0) << "even the first chunk waits for a yield";
    // With no data the future is ready at once; otherwise it becomes ready only after the loop has
    // run.
    EXPECT_EQ(done.is_ready(), n == 0);
    loop_.run_until_idle();
    EXPECT_TRUE(done.is_ready());
    EXPECT_EQ(transactions, n);
    // The listener counts into this pass's variable: it must not hear the transactions after it.
    store::conn::unlisten(state::connection::conn(), "test/count"_kw);
  }
  // A failing chunk stops the rest; the ones before it stay.
  async::Future<void> failing = transact_chunks(
      edn("[{:asset/id \"ok\"} [:db/add [:asset/id \"none\"] :asset/name \"x\"] {:asset/id \"never\"}]"));
  // The middle entry adds to an asset looked up by an id that is not stored, so its transaction
  // throws while the loop runs.
  loop_.run_until_idle();
  ASSERT_TRUE(failing.is_ready());
  // The error is kept in the future and surfaces from get(), not from the loop.
  EXPECT_THROW(failing.get(), Error);
  // a0 and a1 come from the passes above, on the same connection. "ok" was committed before the
  // failure and is not rolled back, and "never" was not reached.
  EXPECT_EQ(stored_ids(":asset/id"), (Ids{"a0", "a1", "ok"}));
}

TEST_F(SnapshotTx, RetractEntityDataFollowsTheIdsOrder) {
  // The ids are given out of alphabetical order, so a result that sorted them would fail.
  EXPECT_EQ(retract_entity_txs("scene/id"_kw, edn("[\"b\" \"a\"]")),
            edn("[[:db/retractEntity [:scene/id \"b\"]] [:db/retractEntity [:scene/id \"a\"]]]"));
  // Stale members are those stored but no longer listed; with no session stored there is nothing
  // to compare the snapshot with.
  EXPECT_TRUE(stale_session_member_retractions(full_snapshot()).empty()) << "nothing stored";
  // A nil song would normally clear the slot, but without :session/id there is no session to
  // retract it from.
  EXPECT_TRUE(stale_playback_asset_retractions(edn("{:session-playback/current-song-asset nil}")).empty())
      << "no session id";
}

}  // namespace snapshot_tx_test
}  // namespace zorva::app::sync::reconcile
