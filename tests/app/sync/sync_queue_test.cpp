// The session-sync queue: how each update is classed and applied, deferral for missing playback
// assets and its retry, resets, and a random-schedule property: the store never moves back.
#include "app/sync/sync_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "app/sync/catalog_tx.h"
#include "store/conn.h"
#include "sync_fixture.h"

namespace zorva::app::sync::reconcile {
namespace sync_queue_test {

using testing::edn;
using testing::session_pull;
using testing::set_ui;
using testing::store_assets;
using testing::stored_version;
using testing::ui;
using SyncQueue = testing::SyncTest;

// The snapshot of session `id` at `version` (nil leaves the key out): one member, one transcript
// per version so far (each transcript's text names the version that last wrote it), and the
// given playback song.
Value snapshot(const std::string& id, Value version, const std::string& song = "") {
  // A nil version still gives the content of version 1 (name "content 1", one transcript), so such
  // a snapshot differs from version 1 only in lacking the version key.
  const std::int64_t v = version.is_int() ? version.as_int() : 1;
  VectorBuilder transcripts;
  // Transcript ids build up from version to version while their text is rewritten: version 3
  // carries s1-t1 to s1-t3, all reading "said at 3". A row left over from an older snapshot
  // therefore shows in its text.
  for (std::int64_t i = 1; i <= v; ++i)
    transcripts.conj(Value::map({{"session-transcript/id"_kw, id + "-t" + std::to_string(i)},
                                 {"session-transcript/text"_kw, "said at " + std::to_string(v)},
                                 {"session-transcript/analysis"_kw, Value::map({{"session-transcript-analysis/id"_kw,
                                                                                 id + "-a" + std::to_string(i)}})}}));
  Value s = Value::map(
      {{"session/id"_kw, id},
       {"session/name"_kw, "content " + std::to_string(v)},
       {"session/members"_kw,
        Value::vector({Value::map({{"session-membership/id"_kw, id + "-m1"}, {"session-membership/user"_kw, "u1"}})})},
       {"session/transcripts"_kw, std::move(transcripts).build()}});
  // The key is left out, not set to nil, because a snapshot without a version is a case of its own
  // when updates are classed.
  if (!version.is_nil()) s = std::move(s).assoc("session/version"_kw, version);
  // With no song the slot is absent, so the snapshot names no asset and cannot be deferred for
  // one.
  if (!song.empty())
    s = std::move(s).assoc("session-playback/current-song-asset"_kw, Value::map({{"asset/id"_kw, song}}));
  return s;
}

// Both keys are present even when the metadata is nil. Tests compare the waiting update with a
// value built here, so the shape has to match exactly.
Value update(Value snap, Value metadata = Value()) {
  return Value::map({{"session-snapshot"_kw, std::move(snap)}, {"sync-metadata"_kw, std::move(metadata)}});
}

Value event(const char* name) { return Value::map({{"event"_kw, Value::keyword(name)}}); }

// The song is stored as a reference to an asset, so the id is read through a nested pull.
Value stored_song(const std::string& session_id) {
  return session_pull(session_id, "[{:session-playback/current-song-asset [:asset/id]}]")
      .get("session-playback/current-song-asset"_kw)
      .get("asset/id"_kw);
}

Value stored_name(const std::string& session_id) {
  return session_pull(session_id, "[:session/name]").get("session/name"_kw);
}

// Runs a finished task's result out of the manual loop.
template <class T>
T run(async::ManualLoop& loop, async::Future<T> f) {
  // The loop must run before the result is read, since work queued on a manual loop makes progress
  // only when the test drives it.
  loop.run_until_idle();
  return f.get();
}

// Every row meets a store holding version 5. Lower versions are stale and equal ones are
// duplicates, except that a final or partial transcript event has the same version applied again.
// That exception does not help an older snapshot, and a missing version counts as stale once a
// version is stored.
TEST_F(SyncQueue, EachUpdateIsClassedAgainstTheStoredVersion) {
  struct Row {
    const char* name;
    Value update;
    Value expected;
  };
  const Value s1 = "s1";
  const std::vector<Row> rows = {
      {"older", update(snapshot("s1", 4)), edn("{:session-id \"s1\" :status :stale}")},
      {"equal", update(snapshot("s1", 5)), edn("{:session-id \"s1\" :status :duplicate}")},
      {"equal, other event", update(snapshot("s1", 5), event("member-joined")),
       edn("{:session-id \"s1\" :status :duplicate}")},
      {"equal, final transcript", update(snapshot("s1", 5), event("transcript-final")),
       Value::map({{"session-id"_kw, s1},
                   {"status"_kw, "applied"_kw},
                   {"version"_kw, 5},
                   {"sync-metadata"_kw, event("transcript-final")}})},
      {"equal, partial transcript", update(snapshot("s1", 5), event("transcript-partial")),
       Value::map({{"session-id"_kw, s1},
                   {"status"_kw, "applied"_kw},
                   {"version"_kw, 5},
                   {"sync-metadata"_kw, event("transcript-partial")}})},
      {"older, final transcript", update(snapshot("s1", 4), event("transcript-final")),
       edn("{:session-id \"s1\" :status :stale}")},
      {"newer", update(snapshot("s1", 6)),
       Value::map(
           {{"session-id"_kw, s1}, {"status"_kw, "applied"_kw}, {"version"_kw, 6}, {"sync-metadata"_kw, Value()}})},
      {"without a version", update(snapshot("s1", Value())), edn("{:session-id \"s1\" :status :stale}")},
      {"another session", update(snapshot("s2", 9)), edn("{:status :ignored :reason :not-current-session}")},
      {"no snapshot", edn("{:sync-metadata {:event :transcript-final}}"),
       edn("{:status :failed :reason :missing-session-snapshot}")},
      {"a snapshot that is not a map", edn("{:session-snapshot [1 2]}"),
       edn("{:status :failed :reason :missing-session-snapshot}")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row gets a new connection and cleared queue state, because the row that applies version
    // 6 would otherwise change how the later rows are classed.
    state::connection::init(state::db::default_conn_config());
    reset_for_testing();
    // The placement stores version 5 and also makes s1 the current session. Without that, the s1
    // rows would be ignored for the same reason as the s2 row.
    ASSERT_EQ(apply_session_placed(snapshot("s1", 5)).get("status"_kw), "applied"_kw);
    EXPECT_EQ(apply_session_sync(row.update), row.expected);
    // Only an applied result carries a version, so the expected store is read from the row in that
    // case and is the starting version 5 in all others.
    const bool applied = row.expected.get("status"_kw) == "applied"_kw;
    EXPECT_EQ(stored_version("s1"), applied ? row.expected.get("version"_kw) : Value(5));
    // The name moves together with the version, which shows that a refused update wrote no
    // content. For the two equal rows that are applied the name is "content 5" either way, so
    // there it is the status that tells them from duplicates.
    EXPECT_EQ(stored_name("s1"),
              Value("content " + std::string(applied ? to_text(row.expected.get("version"_kw)) : "5")));
  }
}

TEST_F(SyncQueue, WithoutAStoredVersionEverySnapshotIsNew) {
  // No placement runs in this test, so the current session is set by hand; otherwise the updates
  // would be ignored as belonging to another session.
  set_ui("ui/current-session-id"_kw, "s1");
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", Value()))).get("status"_kw), "applied"_kw);
  // Applying a snapshot without a version leaves none stored, so the next update still finds
  // nothing to compare with. That is why version 3 is new, and only then does version 1 become
  // stale.
  EXPECT_EQ(stored_version("s1"), Value());
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", 3))).get("status"_kw), "applied"_kw);
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", 1))).get("status"_kw), "stale"_kw);
  // Without a database value there can be no stored version, so the order is new and the call does
  // not fail.
  EXPECT_EQ(session_snapshot_order(Value(), snapshot("s9", 1)), "new"_kw) << "no database value";
}

TEST_F(SyncQueue, APlacementIsAppliedWhateverTheCurrentSessionAndWritesItsDataEvenWhenNotNew) {
  // No current session has been set here: an ordinary update would be held against it, but a
  // placement sets it instead.
  ASSERT_EQ(apply_session_placed(snapshot("s1", 2)).get("status"_kw), "applied"_kw);
  EXPECT_EQ(ui("ui/current-session-id"_kw), Value("s1"));
  ASSERT_EQ(apply_session_placed(snapshot("s2", 7)).get("status"_kw), "applied"_kw);
  EXPECT_EQ(ui("ui/current-session-id"_kw), Value("s2"));
  // The flag is set so that its removal can be observed. The snapshot below is stale at version 1
  // against the stored 2, yet its placement data is written: the current session changes and the
  // flag goes, while the session's own version stays at 2.
  set_ui("ui/moving"_kw, "joining"_kw);
  EXPECT_EQ(apply_session_placed(snapshot("s1", 1)), edn("{:session-id \"s1\" :status :stale}"));
  EXPECT_EQ(ui("ui/current-session-id"_kw), Value("s1")) << "a stale placement still places";
  EXPECT_EQ(ui("ui/moving"_kw), Value());
  EXPECT_EQ(stored_version("s1"), Value(2));
}

TEST_F(SyncQueue, MissingPlaybackAssetsDeferTheSnapshotUntilTheyArrive) {
  // The old song and the ambience asset are stored and song-new is not, so exactly one slot of the
  // next snapshot is missing its asset.
  store_assets({"song-old", "amb-1"});
  ASSERT_EQ(apply_session_placed(snapshot("s1", 1, "song-old")).get("status"_kw), "applied"_kw);
  // The slots cover three cases: the song is a map whose asset is absent, the ambience is a bare
  // id whose asset is present, and the image is nil and names nothing.
  Value incoming = snapshot("s1", 2, "song-new")
                       .assoc("session-playback/current-ambience-asset"_kw, "amb-1")
                       .assoc("session-playback/current-image-asset"_kw, Value());
  const Value md = Value::map({{"playback-event"_kw, Value::map({{"type"_kw, "host-advance"_kw}})}});
  EXPECT_EQ(apply_session_sync(update(incoming, md)), edn("{:status :deferred :reason :missing-assets}"));
  // Leaving the version at 1 is what lets the retry work: the waiting snapshot at version 2 still
  // compares as newer. Had 2 been stored with the partial content, the retry would find an equal
  // version and be dropped as a duplicate.
  EXPECT_EQ(stored_version("s1"), Value(1)) << "applied without its version";
  EXPECT_EQ(stored_name("s1"), Value("content 2")) << "the rest of the snapshot is applied at once";
  EXPECT_EQ(stored_song("s1"), Value("song-old")) << "the stored song stays meanwhile";
  EXPECT_EQ(session_pull("s1", "[{:session-playback/current-ambience-asset [:asset/id]}]")
                .get("session-playback/current-ambience-asset"_kw)
                .get("asset/id"_kw),
            Value("amb-1"));
  // What waits is the whole original update, with the missing song and the metadata, and not the
  // stripped form that was applied. The retry could not restore the song otherwise.
  EXPECT_EQ(pending_session_sync(), update(incoming, md));
  EXPECT_EQ(consume_playback_event_type(), "host-advance"_kw) << "noted before the deferred transaction";
  // Reading the event type also clears it, so a second read finds nil.
  EXPECT_EQ(consume_playback_event_type(), Value());

  // An asset batch without the song retries and defers again; the one with it applies in full.
  EXPECT_TRUE(run(loop_, apply_current_assets_async(edn("{:asset-catalog [{:asset/id \"other\"}]}")).future()));
  EXPECT_EQ(stored_version("s1"), Value(1));
  // The failed retry must leave the update waiting, or the batch that does bring the song would
  // have nothing to apply.
  EXPECT_FALSE(pending_session_sync().is_nil());
  EXPECT_TRUE(run(loop_, apply_current_assets_async(edn("{:asset-catalog [{:asset/id \"song-new\"}]}")).future()));
  EXPECT_EQ(stored_version("s1"), Value(2));
  EXPECT_EQ(stored_song("s1"), Value("song-new"));
  EXPECT_TRUE(pending_session_sync().is_nil());
}

TEST_F(SyncQueue, OnlyASlotNamingAMissingAssetIsStripped) {
  // Only "here" is stored. The three slots below hold a map naming it, a number, and a map without
  // an asset id; none of them names an asset that is missing.
  store_assets({"here"});
  const Value kept =
      edn("{:session/id \"s1\" :session-playback/current-song-asset {:asset/id \"here\"} "
          ":session-playback/current-ambience-asset 42 :session-playback/current-image-asset {:asset/url \"x\"}}");
  EXPECT_EQ(strip_missing_playback_assets(kept), kept) << "present, or naming no asset id: never deferred";
  // A bare string in a slot is read as an asset id, just like a map with the id key, so "gone" is
  // looked up and found missing.
  const Value missing = kept.assoc("session-playback/current-image-asset"_kw, "gone");
  // Only the image slot changes. The number and the present song pass through as they were, so
  // stripping one slot does not disturb its neighbours.
  EXPECT_EQ(strip_missing_playback_assets(missing), kept.assoc("session-playback/current-image-asset"_kw, Value()));
  EXPECT_TRUE(strip_missing_playback_assets(missing).contains("session-playback/current-image-asset"_kw))
      << "the key stays, with nil";
  EXPECT_FALSE(is_asset_present(state::connection::db(), "gone"));
  // A value that cannot be an asset id is answered as not present and raises no error.
  EXPECT_FALSE(is_asset_present(state::connection::db(), Value::vector({1, 2})));
  EXPECT_TRUE(is_asset_present(state::connection::db(), "here"));
}

// A snapshot that waits counts in the comparison along with the stored version. The store says
// version 1 throughout the wait, so on that alone version 4 would look new.
TEST_F(SyncQueue, OnlyTheLatestDeferralWaitsAndOlderSnapshotsAreStaleAgainstIt) {
  ASSERT_EQ(apply_session_placed(snapshot("s1", 1)).get("status"_kw), "applied"_kw);
  // Neither song-a nor song-b is stored, so both snapshots are deferred and the second takes the
  // place of the first.
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", 3, "song-a"))).get("status"_kw), "deferred"_kw);
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", 5, "song-b"))).get("status"_kw), "deferred"_kw);
  EXPECT_EQ(pending_session_sync().get("session-snapshot"_kw).get("session/version"_kw), Value(5));
  // Complete, but older than what waits: applying it would move the session back.
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", 4))), edn("{:session-id \"s1\" :status :stale}"));
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", Value()))).get("status"_kw), "stale"_kw);
  // Content 5 was written by the deferral itself, and neither version 4 nor the snapshot without a
  // version has overwritten it.
  EXPECT_EQ(stored_name("s1"), Value("content 5"));
  // Storing song-b alone is enough, since version 3 and its song-a no longer wait for anything.
  store_assets({"song-b"});
  EXPECT_TRUE(run(loop_, retry_pending_session_sync().future()));
  EXPECT_EQ(stored_version("s1"), Value(5));
  EXPECT_EQ(stored_song("s1"), Value("song-b"));
}

TEST_F(SyncQueue, ADeferredPlacementPlacesAtOnceAndItsRetryIsNoPlacement) {
  // The deferral holds back only the missing song and the version; the current session is set
  // straight away.
  EXPECT_EQ(apply_session_placed(snapshot("s1", 4, "song-x")).get("status"_kw), "deferred"_kw);
  EXPECT_EQ(ui("ui/current-session-id"_kw), Value("s1"));
  // The waiting update has lost its placement mark, so the retry runs as an ordinary update.
  EXPECT_EQ(pending_session_sync().get("placement?"_kw), Value());
  // The flag is set after the placement was applied. If the retry still counted as a placement it
  // would clear the flag, and with it a move begun while the snapshot was waiting.
  set_ui("ui/moving"_kw, "joining"_kw);
  store_assets({"song-x"});
  EXPECT_TRUE(run(loop_, retry_pending_session_sync().future()));
  EXPECT_EQ(stored_version("s1"), Value(4));
  EXPECT_EQ(ui("ui/moving"_kw), "joining"_kw) << "the retry writes no placement data";
}

TEST_F(SyncQueue, AfterAResetNothingQueuedOrWaitingIsApplied) {
  ASSERT_EQ(apply_session_placed(snapshot("s1", 1)).get("status"_kw), "applied"_kw);
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", 2, "song-z"))).get("status"_kw), "deferred"_kw);
  EXPECT_TRUE(reset_session_sync_state());
  // The song is now present, so the retry would bring version 2 in if the reset had left the
  // update waiting.
  store_assets({"song-z"});
  // A retry with nothing waiting still completes with true.
  EXPECT_TRUE(run(loop_, retry_pending_session_sync().future()));
  EXPECT_EQ(stored_version("s1"), Value(1));

  // An update queued by a transaction's listener while the queue drains, then a reset in the
  // same pass: the queued update is answered :queued and never applied.
  std::vector<Value> from_listener;
  store::conn::listen(state::connection::conn(), "test/requeue"_kw, [&](const Value&) {
    // The listener runs on every transaction, and this guard lets only the first one queue an
    // update. The vector is filled after the nested call returns, which is soon enough because
    // that call only queues and starts no transaction of its own.
    if (!from_listener.empty()) return;
    // This runs inside the transaction for version 3, while the queue is draining, so version 9 is
    // put in the queue and not applied on the spot.
    from_listener.push_back(apply_session_sync(update(snapshot("s1", 9))));
    // The reset drops version 9 before the drain can reach it. The update already being applied is
    // not undone, so the store ends at version 3.
    reset_session_sync_state();
  });
  EXPECT_EQ(apply_session_sync(update(snapshot("s1", 3))).get("status"_kw), "applied"_kw);
  ASSERT_EQ(from_listener.size(), 1u);
  EXPECT_EQ(from_listener[0], edn("{:status :queued}"));
  EXPECT_EQ(stored_version("s1"), Value(3));
}

// The same nested call as in the reset test, but with no reset after it, so the queued version 7
// must survive and be applied.
TEST_F(SyncQueue, AnUpdateQueuedDuringADrainIsAppliedByThatDrain) {
  ASSERT_EQ(apply_session_placed(snapshot("s1", 1)).get("status"_kw), "applied"_kw);
  std::vector<Value> from_listener;
  store::conn::listen(state::connection::conn(), "test/requeue"_kw, [&](const Value&) {
    if (from_listener.empty()) from_listener.push_back(apply_session_sync(update(snapshot("s1", 7))));
  });
  // The outer call returns only when the queue is empty: version 2 is applied, its listener queues
  // 7, and 7 is applied before control comes back. The store therefore reads 7 with no retry and
  // no turn of the loop.
  const Value last = apply_session_sync(update(snapshot("s1", 2)));
  EXPECT_EQ(from_listener, std::vector<Value>{edn("{:status :queued}")});
  EXPECT_EQ(last.get("status"_kw), "applied"_kw);
  EXPECT_EQ(stored_version("s1"), Value(7));
}

TEST_F(SyncQueue, ARefusedTransactionIsAFailedResultAndTheUpdateWaits) {
  ASSERT_EQ(apply_session_placed(snapshot("s1", 1)).get("status"_kw), "applied"_kw);
  // Pending changes whose analysis source is in no transcript: the store refuses the temporary id.
  const Value broken = snapshot("s1", 2).assoc(
      "session/pending-context-changes"_kw,
      edn("{:session-context-pending-changes/id \"p1\" :session-context-pending-changes/analysis-source \"nowhere\"}"));
  // The refusal comes back as a result with an error message and does not escape as an exception,
  // so the caller needs no handler.
  const Value r = apply_session_sync(update(broken, event("transcript-final")));
  EXPECT_EQ(r.get("status"_kw), "failed"_kw);
  EXPECT_FALSE(to_text(r.get("error"_kw).get("message"_kw)).empty());
  // The refused transaction leaves the stored version alone, so version 2 would still count as
  // newer on a later try.
  EXPECT_EQ(stored_version("s1"), Value(1));
  // The update waits unchanged, metadata included, just as one deferred for missing assets does.
  EXPECT_EQ(pending_session_sync(), update(broken, event("transcript-final")));
}

// The property: whatever the order, duplication and deferral of a session's snapshots 1..N, the
// store never shows older content than it did before, and once every held-back asset is released
// it holds version N with every transcript of it.
TEST_F(SyncQueue, RandomSchedulesNeverMoveTheSessionBackAndEndAtTheNewest) {
  // Google Test reports seed 0 unless shuffling is on, so a plain run repeats seeds 0 to 59, and a
  // shuffled run with seed 7 uses 7000 to 7059. The trace names the seed of a failing round.
  const unsigned base_seed = static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed());
  for (unsigned round = 0; round < 60; ++round) {
    const unsigned seed = base_seed * 1000u + round;
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    state::connection::init(state::db::default_conn_config());
    reset_for_testing();
    // The updates below are no placements, so without a current session they would be ignored and
    // the property would hold for no reason.
    set_ui("ui/current-session-id"_kw, "s1");
    // N lies between 3 and 10, so each of the three songs is played by at least one version.
    const int n = 3 + static_cast<int>(rng() % 8);

    // Each version plays one of three songs; some songs are held back until released.
    std::vector<std::string> songs = {"song-0", "song-1", "song-2"};
    std::vector<bool> held(3);
    for (int i = 0; i < 3; ++i) {
      // About half the songs start out missing, which mixes deferred and complete snapshots within
      // one round.
      held[i] = rng() % 2 == 0;
      if (!held[i]) store_assets({songs[i]});
    }
    std::vector<Value> deliveries;
    for (int v = 1; v <= n; ++v) {
      // One to three copies of every version are sent and none is dropped, so version N is sure to
      // arrive.
      const int copies = 1 + static_cast<int>(rng() % 3);
      for (int c = 0; c < copies; ++c) {
        // About a third of the deliveries carry an event that has an equal version applied again,
        // so repeats exercise both the duplicate path and the reapply path.
        Value md = rng() % 3 == 0 ? event("transcript-final") : Value();
        // The song follows from the version modulo 3: versions 1, 4 and 7 all play song-1.
        deliveries.push_back(update(snapshot("s1", v, songs[static_cast<std::size_t>(v) % 3]), md));
      }
    }
    // Delays reorder: each delivery moves a random distance back.
    for (std::size_t i = 0; i < deliveries.size(); ++i) {
      // The offset is 0 to 3 and limited by what is left, so the last element can only swap with
      // itself. A delivery comes at most 3 places early, but one that was pushed back can be
      // pushed again and arrive much later.
      const std::size_t j = i + rng() % std::min<std::size_t>(4, deliveries.size() - i);
      std::swap(deliveries[i], deliveries[j]);
    }

    std::int64_t shown = 0;  // the newest content the store has shown
    auto check_never_older = [&] {
      const Value name = stored_name("s1");
      // Until the first snapshot is applied there is no name to compare.
      if (name.is_nil()) return;
      // The prefix "content " is 8 characters long, so "content 12" gives 12.
      const std::int64_t content = std::stoll(std::string(name.as_string()).substr(8));
      ASSERT_GE(content, shown) << "content moved back";
      shown = content;
      const Value version = stored_version("s1");
      // A deferral writes newer content without its version, so the version may lag behind the
      // content (content 5 with version 3) but must not run ahead of it.
      if (!version.is_nil()) {
        ASSERT_LE(version.as_int(), content);
      }
    };
    for (const Value& u : deliveries) {
      // The result is ignored on purpose: whether the update is applied, stale, duplicate or
      // deferred, the property is about what the store shows.
      apply_session_sync(u);
      check_never_older();
      // After about one delivery in five a song is picked, and if it is still held back its asset
      // arrives. That retries the waiting snapshot in the middle of the schedule, so the content
      // is checked again.
      if (rng() % 5 == 0) {
        const std::size_t which = rng() % 3;
        if (held[which]) {
          held[which] = false;
          run(loop_,
              apply_current_assets_async(
                  Value::map({{"asset-catalog"_kw, Value::vector({Value::map({{"asset/id"_kw, songs[which]}})})}}))
                  .future());
          check_never_older();
        }
      }
      // A fatal assertion inside the lambda leaves only the lambda, so the test has to stop itself
      // here.
      if (HasFatalFailure()) return;
    }
    // The songs still held back are released together; the batch is empty when chance has released
    // them all already.
    VectorBuilder rest;
    for (std::size_t i = 0; i < 3; ++i)
      if (held[i]) rest.conj(Value::map({{"asset/id"_kw, songs[i]}}));
    run(loop_, apply_current_assets_async(Value::map({{"asset-catalog"_kw, std::move(rest).build()}})).future());
    check_never_older();

    EXPECT_EQ(stored_version("s1"), Value(n));
    EXPECT_EQ(stored_song("s1"), Value(songs[static_cast<std::size_t>(n) % 3]));
    EXPECT_TRUE(pending_session_sync().is_nil());
    const Value rows =
        state::db_api::q(edn("[:find ?id ?text :where [?s :session/id \"s1\"] [?s :session/transcripts ?t] "
                             "[?t :session-transcript/id ?id] [?t :session-transcript/text ?text]]"),
                         state::connection::db());
    // Version N lists N transcripts, so a lower count means rows were lost, and any text other
    // than "said at N" means an older snapshot wrote last.
    EXPECT_EQ(rows.count(), static_cast<std::size_t>(n));
    for (const Value& row : rows.items()) EXPECT_EQ(row.nth(1), Value("said at " + std::to_string(n)));
    // The test ends at the first failing seed, so the output describes a single schedule.
    if (HasFailure()) return;
  }
}

}  // namespace sync_queue_test
}  // namespace zorva::app::sync::reconcile
