// Track changes and the end of a song: the report to the backend with its retries, the claim
// that makes it once per song, the next song played at once as the heard song, and the location
// transition a track change arms.
#include "app/audio/playback_track.h"

#include <gtest/gtest.h>

#include "app/state/queries.h"
#include "app/state/queries_playback.h"
#include "app/sync/sync_queue.h"
#include "playback_fixture.h"

namespace zorva::testing {
namespace playback_track_test {

// The coordinator started on session "s1", playing "a" and "rain".
class PlaybackTrackTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    ASSERT_EQ(coordinator::start(), Value(true));
    settle();
    ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
    clear_calls();
  }
  // The music's song plays to its end: the output says so and calls back.
  void finish_song() {
    out("music").is_completed = true;
    out("music").is_playing = false;
    out("music").on_completed();
  }
  static Value failed() { return edn("{:success false :error {:code :http-failed :message \"offline\"}}"); }
  // Seconds since the start of the test at which each submission went out.
  std::vector<std::int64_t> submission_seconds() const {
    std::vector<std::int64_t> out;
    for (const auto& s : submitted) out.push_back((s.at_ms - kStartMs) / 1000);
    return out;
  }
};

TEST_F(PlaybackTrackTest, ASongEndingWhilePausedIsNotReportedUntilTheUserPressesPlay) {
  set_playback("{:session-playback/is-paused true}");
  settle();
  finish_song();
  settle();
  EXPECT_TRUE(submitted.empty());
  // The play transaction's recovery: one attempt, whatever the pause flag says.
  reply = [](const Submitted&) { return failed(); };
  (void)settle(coordinator::recover_completed_song(true, true).future());
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].payload, edn(R"({:session-id "s1" :asset-list-type :song :member-current-asset-id "a"})"));
  EXPECT_FALSE(submitted[0].preserve_loading) << "the loading action shows the report";
  EXPECT_TRUE(submitted[0].keep_message) << "what the Session tab says stays";
  settle();
  EXPECT_EQ(submitted.size(), 1u) << "no retry";
}

TEST_F(PlaybackTrackTest, AFailedReportIsRetriedAfterGrowingWaitsUntilOneSucceeds) {
  reply = [this](const Submitted&) { return submitted.size() < 6 ? failed() : Value::map({{"success"_kw, true}}); };
  finish_song();
  settle();
  EXPECT_EQ(submission_seconds(), (std::vector<std::int64_t>{0, 1, 3, 7, 15, 31}));
}

TEST_F(PlaybackTrackTest, AReportThatKeepsFailingIsSubmittedNineTimesThenTheClaimIsReleased) {
  reply = [](const Submitted&) { return failed(); };
  finish_song();
  settle();
  EXPECT_EQ(submission_seconds(), (std::vector<std::int64_t>{0, 1, 3, 7, 15, 31, 61, 91, 121}));
  EXPECT_TRUE(playback::cells().completion_recovery_asset_id.is_nil());
}

TEST_F(PlaybackTrackTest, LeavingTheSessionDuringAWaitEndsTheLoopWithoutAnotherAttempt) {
  reply = [](const Submitted&) { return failed(); };
  finish_song();
  loop.run_until_idle();
  loop.advance(std::chrono::milliseconds(1000));
  ASSERT_EQ(submitted.size(), 2u);
  // Another session playing the same song: only the session tells the loop to stop.
  transact(
      R"([{:session/id "s2" :session-playback/is-paused false :session-playback/current-song-asset [:asset/id "a"]}])");
  set_ui("ui/current-session-id"_kw, "s2");
  settle();
  ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
  EXPECT_EQ(submitted.size(), 2u);
  EXPECT_TRUE(playback::cells().completion_recovery_asset_id.is_nil()) << "no next song: the claim goes";
}

TEST_F(PlaybackTrackTest, OneRecoveryPerFinishedSongAndAnotherSongReplacesTheClaim) {
  hold_replies = true;
  finish_song();
  loop.run_until_idle();
  ASSERT_EQ(submitted.size(), 1u);
  out("music").on_completed();
  (void)coordinator::recover_completed_song(false);
  loop.run_until_idle();
  EXPECT_EQ(submitted.size(), 1u) << "the claim is taken";
  EXPECT_EQ(playback::cells().completion_recovery_asset_id, Value("a"));

  EXPECT_TRUE(coordinator::claim_completion_recovery(Value("b")));
  EXPECT_FALSE(coordinator::claim_completion_recovery(Value("b")));
  EXPECT_FALSE(coordinator::release_completion_recovery(Value("a")));
  EXPECT_TRUE(coordinator::release_completion_recovery(Value("b")));
  EXPECT_TRUE(playback::cells().completion_recovery_asset_id.is_nil());
}

TEST_F(PlaybackTrackTest, TheNextSongOfTheReplyIsRememberedAndHandedOffFromItsStart) {
  reply = [](const Submitted&) {
    return edn(R"({:success true :action-result {:data {:tx-result {:next-asset-id "b"}}}})");
  };
  finish_song();
  settle();
  ASSERT_EQ(submitted.size(), 1u);
  const Value map = state_map();
  EXPECT_EQ(map.get("current-song-asset-id"_kw), Value("b"));
  EXPECT_EQ(map.get("alignment-song-asset-id"_kw), Value("a"));
  EXPECT_EQ(map.get("local-song?"_kw), Value(true));
  EXPECT_EQ(calls("music").front().rfind("handoff_to_url https://cdn.test/b.mp3 once 1500 0 ", 0), 0u)
      << calls("music").front();
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
}

// A song that ended once and comes back (a scene or a mood chosen again brings it) is reported
// again when it ends again, also when the sync that handed the music off after its first end was
// overtaken by a newer one: a snapshot that changes the song and the ambience asks for one each.
TEST_F(PlaybackTrackTest, ASongThatEndedOnceIsReportedAgainWhenItEndsAgain) {
  reply = [](const Submitted&) {
    return edn(R"({:success true :action-result {:data {:tx-result {:next-asset-id "b"}}}})");
  };
  out("music").held.insert("handoff_to_url");
  finish_song();
  loop.run_until_idle();
  ASSERT_EQ(submitted.size(), 1u);
  // The session's snapshot naming "b" arrives while the hand-off to it runs.
  set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]
                   :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms 1704067200000})");
  out("music").held.clear();
  out("music").release("handoff_to_url");
  settle();
  ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  out("music").is_completed = false;
  out("music").is_playing = true;

  set_playback(R"({:session-playback/current-song-asset [:asset/id "a"]
                   :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms 1704067200000})");
  settle();
  ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
  finish_song();
  settle();
  ASSERT_EQ(submitted.size(), 2u) << "the second end is reported";
  EXPECT_EQ(submitted[1].payload.get("member-current-asset-id"_kw), Value("a"));
}

// A list of one song: the reply names the finished song again, which plays again from its start
// and is reported again when it ends again.
TEST_F(PlaybackTrackTest, ASongTheReplyNamesAgainPlaysFromItsStartAndIsReportedAgain) {
  reply = [](const Submitted&) {
    return edn(R"({:success true :action-result {:data {:tx-result {:next-asset-id "a"}}}})");
  };
  finish_song();
  settle();
  ASSERT_EQ(submitted.size(), 1u);
  const std::vector<std::string> replayed = calls("music");
  EXPECT_NE(std::find(replayed.begin(), replayed.end(), "seek_ms 0"), replayed.end());
  out("music").is_completed = false;
  out("music").is_playing = true;
  finish_song();
  settle();
  EXPECT_EQ(submitted.size(), 2u) << "the second end is reported";
}

TEST_F(PlaybackTrackTest, TheNextSongIdIsReadFromTheFirstPlaceThatHasIt) {
  struct Case {
    const char* reply;
    Value id;
  };
  for (const Case& c : {Case{R"({:action-result {:data {:tx-result {:next-asset-id "x"}}
                                  :tx-result {:next-asset-id "y"}} :next-asset-id "z"})",
                             "x"},
                        Case{R"({:action-result {:tx-result {:next-asset-id "y"}} :next-asset-id "z"})", "y"},
                        Case{R"({:next-asset-id "z"})", "z"}, Case{"{:success true}", Value()}}) {
    EXPECT_EQ(coordinator::next_song_id_from_result(edn(c.reply)), c.id) << c.reply;
  }
}

TEST_F(PlaybackTrackTest, AHostAdvanceKeepsTheHeardSongAndAnyOtherNewSongDropsIt) {
  playback::remember_heard_song(edn(R"({:baseline-id "a" :asset-id "b" :url "https://cdn.test/b.mp3"})"));
  settle();
  ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  const auto apply = [&](const char* song, const char* event) {
    Value update = Value::map(
        {{"session-snapshot"_kw,
          edn(std::string(R"({:session/id "s1" :session-playback/current-song-asset {:asset/id ")") + song + "\"}}")}});
    if (event) update = update.assoc("sync-metadata"_kw, edn(std::string("{:playback-event {:type ") + event + "}}"));
    ASSERT_EQ(app::sync::reconcile::apply_session_sync_now(update).get("status"_kw), "applied"_kw);
    settle();
  };
  apply("c", ":host-advance");
  EXPECT_EQ(playback::cells().heard_song_baseline, Value("c"));
  EXPECT_EQ(state_map().get("current-song-asset-id"_kw), Value("b"));
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  apply("a", nullptr);
  EXPECT_TRUE(playback::cells().heard_song_baseline.is_nil());
  EXPECT_EQ(state_map().get("local-song?"_kw), Value(false));
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
}

// Another member's song end moved the table on to a song this device has not fetched yet: its
// session update waits for the song, and the song still playing here keeps its own anchor
// meanwhile (not the next song's, which would send it back to its start). The next song then
// starts where its own anchor says.
TEST_F(PlaybackTrackTest, ANextSongNotFetchedYetLeavesThePlayingSongWhereItIsUntilItArrives) {
  loop.advance(std::chrono::seconds(40));
  clear_calls();
  const std::int64_t moved_at = api::auth::session::now_ms();
  const Value update = Value::map(
      {{"session-snapshot"_kw, edn(R"({:session/id "s1" :session/version 5 :session-playback/is-paused false
                :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms )" +
                                   std::to_string(moved_at) + R"( :session-playback/current-song-asset {:asset/id "z"}
                :session-playback/current-ambience-asset {:asset/id "rain"}})")}});
  ASSERT_EQ(app::sync::reconcile::apply_session_sync_now(update).get("status"_kw), "deferred"_kw);
  settle();
  const Value waiting = state_map();
  EXPECT_EQ(waiting.get("current-song-asset-id"_kw), Value("a"));
  EXPECT_EQ(waiting.get("session-playback/anchor-position-ms"_kw), Value(5000));
  EXPECT_EQ(waiting.get("session-playback/anchor-started-at-ms"_kw), Value(kStartMs - 1000));
  for (const std::string& call : calls("music"))
    EXPECT_NE(call.rfind("seek_ms", 0), 0u) << "the playing song was moved: " << call;

  loop.advance(std::chrono::milliseconds(700));
  transact(R"([{:asset/id "z" :asset/name "Zed" :asset/url "https://cdn.test/z.mp3"}])");
  (void)app::sync::reconcile::retry_pending_session_sync();
  settle();
  EXPECT_EQ(state_map().get("current-song-asset-id"_kw), Value("z"));
  ASSERT_FALSE(calls("music").empty());
  EXPECT_EQ(calls("music").front().rfind("handoff_to_url https://cdn.test/z.mp3 once 1500 700 ", 0), 0u)
      << ::testing::PrintToString(calls("music"));
}

// The session moves on (another member's song end, a scene, next) while this device still plays
// its song: the hand-off fetches the next file with the old song sounding on, and the credits and
// the media metadata name the old song until the next one is in, or at once when nothing sounds.
TEST_F(PlaybackTrackTest, TheCreditsNameTheSongHeardUntilTheHandOffReachesTheNextSong) {
  std::string published = "Ballad";  // as the coordinator's start published it
  SlotScope<playback::MediaMetadata> metadata_seen{
      playback::media_metadata_slot(),
      [&published](std::optional<std::string> title, std::optional<std::string>, std::optional<std::string>) {
        published = title.value_or("");
        return async::Future<bool>::ready(true);
      }};
  const Ref<app::state::Cell> credits = app::state::queries::subscribe_to_song_credits();
  const auto heard = [&] { return credits->value().get("current-song-name"_kw); };
  struct Case {
    const char* name;
    bool ended_before;  // the old song had played to its end before the session moved
    bool ends_during;   // it plays to its end while the next file is fetched
  };
  for (const Case& c :
       {Case{"the old song sounds through the fetch", false, false}, Case{"the old song had ended", true, false},
        Case{"the old song ends during the fetch", false, true}}) {
    SCOPED_TRACE(c.name);
    if (c.ended_before) finish_song();
    settle();
    out("music").held.insert("handoff_to_url");
    set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]
                     :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms 1704067200000})");
    loop.run_until_idle();
    ASSERT_TRUE(out("music").pending.count("handoff_to_url"));
    EXPECT_EQ(state_map().get("current-song-asset-id"_kw), Value("b")) << "the sync's target is the session's song";
    const Value fetching = c.ended_before ? Value("Reel") : Value("Ballad");
    EXPECT_EQ(heard(), fetching);
    EXPECT_EQ(published, fetching.as_string());
    if (c.ends_during) {
      out("music").is_playing = false;
      out("music").is_completed = true;
      loop.advance(std::chrono::milliseconds(300));
      EXPECT_EQ(heard(), Value("Reel")) << "nothing sounds any more";
      EXPECT_EQ(published, "Reel");
    }
    out("music").held.clear();
    out("music").release("handoff_to_url");
    settle();
    ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
    EXPECT_EQ(credits->value(), edn(R"({:current-song-name "Reel" :current-song-artist "Piper"})"));
    EXPECT_EQ(published, "Reel");

    // Back to "a", playing, for the next case.
    out("music").is_completed = false;
    out("music").is_playing = true;
    set_playback(R"({:session-playback/current-song-asset [:asset/id "a"]})");
    settle();
    ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
    ASSERT_EQ(heard(), Value("Ballad"));
  }
}

// The session moves on again (a mood chosen just then) while the hand-off after a song end still
// fetches the next file: the newer song's change begins at once, from the session's anchor, and
// the overtaken hand-off, once its file is in, names nothing (the output dropped that file when
// the newer change began). A sync for the song being fetched waits for that fetch instead.
TEST_F(PlaybackTrackTest, AHandOffOvertakenWhileItFetchesGivesWayToTheNewerSongAtOnce) {
  transact(R"([{:asset/id "c" :asset/name "Hymn" :asset/url "https://cdn.test/c.mp3"}])");
  reply = [](const Submitted&) {
    return edn(R"({:success true :action-result {:data {:tx-result {:next-asset-id "b"}}}})");
  };
  struct Case {
    const char* name;
    const char* session_song;  // what the session names while b is fetched
    bool newer_arrives_first;
  };
  for (const Case& c : {Case{"c, whose file comes in first", "c", true},
                        Case{"c, whose file comes in last", "c", false}, Case{"b itself", "b", false}}) {
    SCOPED_TRACE(c.name);
    const bool overtaken = std::string(c.session_song) != "b";
    const std::string url = std::string("https://cdn.test/") + c.session_song + ".mp3";
    const std::size_t reports = submitted.size();
    out("music").held.insert("handoff_to_url");
    finish_song();
    loop.run_until_idle();
    ASSERT_EQ(submitted.size(), reports + 1);
    ASSERT_EQ(calls("music").size(), 1u);
    ASSERT_EQ(calls("music").front().rfind("handoff_to_url https://cdn.test/b.mp3 once 1500 0 ", 0), 0u);
    async::Completer<void> fetching_b = out("music").pending.at("handoff_to_url");
    clear_calls();

    loop.advance(std::chrono::seconds(1));
    set_playback(std::string(R"({:session-playback/current-song-asset [:asset/id ")") + c.session_song +
                 R"("] :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms )" +
                 std::to_string(api::auth::session::now_ms()) + "}");
    loop.run_until_idle();
    std::optional<async::Completer<void>> fetching_newer;
    if (overtaken) {
      ASSERT_EQ(calls("music").size(), 1u) << "the newer song waits for b's fetch";
      EXPECT_EQ(calls("music").front().rfind("handoff_to_url " + url + " once 1500 0 ", 0), 0u) << calls("music")[0];
      fetching_newer = out("music").pending.at("handoff_to_url");
    } else {
      EXPECT_TRUE(calls("music").empty()) << "b is fetched once: " << ::testing::PrintToString(calls("music"));
    }
    out("music").held.clear();
    if (c.newer_arrives_first) {
      fetching_newer->complete();
      loop.run_until_idle();
    }
    fetching_b.complete();
    loop.run_until_idle();
    if (fetching_newer && !c.newer_arrives_first) fetching_newer->complete();
    settle();
    const channels::ChannelState& music = channels::channel_state("music"_kw);
    EXPECT_EQ(music.asset_id, Value(c.session_song));
    EXPECT_EQ(music.url, Value(url));
    EXPECT_FALSE(music.transitioning);
    EXPECT_EQ(submitted.size(), reports + 1) << "one report of the song end";

    // Back to "a", playing, for the next case.
    out("music").is_completed = false;
    out("music").is_playing = true;
    set_playback(R"({:session-playback/current-song-asset [:asset/id "a"]})");
    settle();
    ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
    clear_calls();
  }
}

// The session's update naming "b" as its song (anchor and ambience as given).
Value moved_to_b(int version, std::int64_t position, std::int64_t since, const char* ambience = "rain") {
  return Value::map(
      {{"session-snapshot"_kw,
        edn::read(R"({:session/id "s1" :session/version )" + std::to_string(version) +
                  R"( :session-playback/is-paused false :session-playback/anchor-position-ms )" +
                  std::to_string(position) + " :session-playback/anchor-started-at-ms " + std::to_string(since) +
                  R"( :session-playback/current-song-asset {:asset/id "b"}
                :session-playback/current-ambience-asset {:asset/id ")" +
                  ambience + "\"}}")}});
}

// The session's update for the next song arrives just as this device's copy of the song ends:
// the hand-off to the next song is under way when the song ends, and the session plays the next
// song already, so the end is no song end of the session's to report. The next song is the
// session's, not a heard song of this device, in what follows: it goes where the session's anchor
// says, and its copy that played to its end is not played again from its start.
class SessionMovedOnAsTheSongEndedTest : public PlaybackTrackTest {
 protected:
  void SetUp() override {
    PlaybackTrackTest::SetUp();
    loop.advance(std::chrono::seconds(40));
    const Value moved = moved_to_b(5, 0, api::auth::session::now_ms());
    out("music").held.insert("handoff_to_url");
    ASSERT_EQ(app::sync::reconcile::apply_session_sync_now(moved).get("status"_kw), "applied"_kw);
    loop.run_until_idle();
    ASSERT_EQ(calls("music"), (std::vector<std::string>{"handoff_to_url https://cdn.test/b.mp3 once 1500 0 0.75"}));
    // A report would find the session moved on already: its reply carries the same update.
    reply = [moved](const Submitted&) {
      (void)app::sync::reconcile::apply_session_sync_now(moved);
      return edn(R"({:success true :next-asset-id "b"})");
    };
    finish_song();
    loop.run_until_idle();
    ASSERT_EQ(submitted.size(), 0u) << "the session left the song that ended";
    out("music").is_completed = false;
    out("music").release("handoff_to_url");
    settle();
    ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
    clear_calls();
  }
};

TEST_F(SessionMovedOnAsTheSongEndedTest, TheNextSongFollowsTheSessionsAnchor) {
  EXPECT_EQ(state_map().get("local-song?"_kw), Value(false));
  // Paused and played again elsewhere at 20 s: the song goes there too.
  loop.advance(std::chrono::seconds(3));
  ASSERT_EQ(
      app::sync::reconcile::apply_session_sync_now(moved_to_b(6, 20000, api::auth::session::now_ms())).get("status"_kw),
      "applied"_kw);
  settle();
  const std::vector<std::string> music = calls("music");
  EXPECT_NE(std::find(music.begin(), music.end(), "seek_ms 20000"), music.end()) << ::testing::PrintToString(music);
}

TEST_F(SessionMovedOnAsTheSongEndedTest, ItsCopyThatEndedHereIsNotPlayedAgainFromItsStart) {
  hold_replies = true;
  loop.advance(std::chrono::seconds(30));
  finish_song();
  loop.run_until_idle();
  ASSERT_EQ(submitted.size(), 1u) << "its end is reported";
  // Before the session moves on, another change of the session brings a sync.
  ASSERT_EQ(app::sync::reconcile::apply_session_sync_now(moved_to_b(6, 0, kStartMs + 40000, "wind")).get("status"_kw),
            "applied"_kw);
  loop.run_until_idle();
  const std::vector<std::string> music = calls("music");
  EXPECT_EQ(std::find(music.begin(), music.end(), "seek_ms 0"), music.end()) << ::testing::PrintToString(music);
  EXPECT_TRUE(channels::playback_completed("music"_kw));
  for (auto& c : held) c.complete(Value::map({{"success"_kw, false}}));
  held.clear();
}

// The session moves on to "b" while this device still plays "a", whose copy of "b" is late: "a"
// runs out during the fetch. Neither that end nor the completed flag it leaves once "b" is in is a
// song end of "b", which the session would skip for everyone; "b" playing to its end here is one.
TEST_F(PlaybackTrackTest, OnlyTheSessionsSongPlayedToItsEndHereIsReported) {
  out("music").held.insert("handoff_to_url");
  set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]
                   :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms 1704067200000})");
  loop.run_until_idle();
  ASSERT_TRUE(out("music").pending.count("handoff_to_url"));
  finish_song();
  loop.run_until_idle();
  EXPECT_TRUE(submitted.empty()) << "the session left the song that ran out";
  out("music").held.clear();
  out("music").release("handoff_to_url");
  settle();
  ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  // The output still says a sound completed: the one before "b".
  ASSERT_TRUE(channels::playback_completed("music"_kw));
  (void)settle(coordinator::recover_completed_song(false, false).future());
  (void)settle(coordinator::recover_completed_song(true, true).future());
  EXPECT_TRUE(submitted.empty()) << ::testing::PrintToString(intents());

  finish_song();
  settle();
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].payload.get("member-current-asset-id"_kw), Value("b"));
}

// A list of two songs: "a" ends here and its report goes out; the backend moves on to "b", and a
// press of next, there before the report's reply, brings the table round to "a" again, from its
// start. The reply naming "b" is old news then: "b" is no song of this device's, and "a" is the
// session's own again, heard where the table is.
TEST_F(PlaybackTrackTest, AReplyOvertakenByANewerPlaceOfTheSameSongPutsNoSongOfItsOwnOnThisDevice) {
  hold_replies = true;
  loop.advance(std::chrono::seconds(40));
  finish_song();
  loop.run_until_idle();
  ASSERT_EQ(submitted.size(), 1u);

  loop.advance(std::chrono::milliseconds(300));
  const std::int64_t pressed_at = api::auth::session::now_ms();
  coordinator::prepare_track_change();
  set_playback(R"({:session-playback/current-song-asset [:asset/id "a"] :session-playback/anchor-position-ms 0
                   :session-playback/anchor-started-at-ms )" +
               std::to_string(pressed_at) + "}");
  settle(coordinator::finish_track_change().future());

  loop.advance(std::chrono::milliseconds(400));
  clear_calls();
  held.front().complete(edn(R"({:success true :next-asset-id "b"})"));
  held.clear();
  settle();
  const Value map = state_map();
  EXPECT_EQ(map.get("local-song?"_kw), Value(false));
  EXPECT_EQ(map.get("current-song-asset-id"_kw), Value("a"));
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
  const std::vector<std::string> music = calls("music");
  const auto sought = std::find(music.begin(), music.end(), "seek_ms 400");
  const auto played = std::find(music.begin(), music.end(), "play");
  ASSERT_NE(played, music.end()) << ::testing::PrintToString(music);
  EXPECT_LT(sought, played) << "the copy that ran out plays where the table is: " << ::testing::PrintToString(music);

  // Its next end here is reported again.
  hold_replies = false;
  out("music").is_completed = false;
  finish_song();
  settle();
  ASSERT_EQ(submitted.size(), 2u);
  EXPECT_EQ(submitted[1].payload.get("member-current-asset-id"_kw), Value("a"));
}

// The same for a skip: "c" cannot be played here and is reported so; the backend moves on to "b",
// and a press of next brings the table round to "c" before the reply comes.
TEST_F(PlaybackTrackTest, ASkipOvertakenByANewerPlaceOfTheSameSongPutsNoSongOfItsOwnOnThisDevice) {
  transact(R"([{:asset/id "c" :asset/name "Hymn" :asset/url "https://cdn.test/c.mp3"}])");
  const auto on_c = [this](std::int64_t since) {
    set_playback(R"({:session-playback/current-song-asset [:asset/id "c"] :session-playback/anchor-position-ms 0
                     :session-playback/anchor-started-at-ms )" +
                 std::to_string(since) + "}");
  };
  hold_replies = true;
  out("music").failing.insert("handoff_to_url");
  on_c(api::auth::session::now_ms());
  loop.run_until_idle();
  ASSERT_EQ(intents(), (std::vector<std::string>{"member-ready-for-next"}));
  ASSERT_EQ(submitted[0].payload.get("member-current-asset-id"_kw), Value("c"));

  loop.advance(std::chrono::milliseconds(300));
  coordinator::prepare_track_change();
  on_c(api::auth::session::now_ms());
  const async::Future<void> pressed = coordinator::finish_track_change().future();
  loop.run_until_idle();

  // Its file plays now.
  out("music").failing.clear();
  held.front().complete(edn(R"({:success true :next-asset-id "b"})"));
  held.clear();
  settle(pressed);
  settle();
  EXPECT_EQ(state_map().get("local-song?"_kw), Value(false));
  EXPECT_EQ(state_map().get("current-song-asset-id"_kw), Value("c"));
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("c"));
}

TEST_F(PlaybackTrackTest, ALocationChangeArmsTheTransitionAndTheFirstCurrentSyncAfterItStartsIt) {
  coordinator::prepare_track_change(true);
  EXPECT_TRUE(zorva::audio::locationTransitionPending());
  EXPECT_FALSE(playback::is_sync_current(playback::cells().sync_generation)) << "syncs stay out while it is open";
  EXPECT_EQ(sync_once(), edn("{:success true :transition-in-progress? true}"));
  EXPECT_TRUE(transitions.empty());
  settle(coordinator::finish_track_change().future());
  EXPECT_EQ(transitions, (std::vector<std::string>{"full"}));
  EXPECT_FALSE(zorva::audio::locationTransitionPending());

  coordinator::prepare_track_change();
  settle(coordinator::finish_track_change().future());
  EXPECT_EQ(transitions.size(), 1u) << "only a location change arms it";
}

TEST_F(PlaybackTrackTest, ASongFinishedWhileATrackChangeWasOpenIsReportedWhenItCloses) {
  coordinator::prepare_track_change();
  finish_song();
  settle();
  EXPECT_TRUE(submitted.empty()) << "not while the track change is open";
  settle(coordinator::finish_track_change().future());
  EXPECT_EQ(intents(), (std::vector<std::string>{"member-ready-for-next"}));
}

TEST_F(PlaybackTrackTest, AFinishedSongIsReportedAfterSignOutAndANewSignIn) {
  settle(coordinator::teardown().future());
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value());
  // The same device signs in again and lands in the session: the next sync plays it.
  settle(*coordinator::schedule_sync());
  ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
  finish_song();
  settle();
  EXPECT_EQ(intents(), (std::vector<std::string>{"member-ready-for-next"}));
}

}  // namespace playback_track_test
}  // namespace zorva::testing
