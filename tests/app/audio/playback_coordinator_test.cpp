// The coordinator: coalesced syncs, its start, sessions coming and going, interruptions, the
// local hold, the transition brackets, lifecycle signals and teardown.
#include "app/audio/playback_coordinator.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "app/action/transactions_playback.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "core/log.h"
#include "playback_fixture.h"
#include "support/fake_settings_audio.h"

namespace zorva::testing {
namespace playback_coordinator_test {

using namespace std::chrono_literals;

using PlaybackCoordinatorTest = PlaybackTest;

// The coordinator state at the moment `f` settles (a sync may record another one later).
async::Task<Value> state_when_settled(async::Future<Value> f) {
  try {
    co_await f;
  } catch (...) {
  }
  co_return playback::cells().coordinator_state;
}

long count_starting(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

class StartedCoordinatorTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    ASSERT_EQ(coordinator::start(), Value(true));
    settle();
    ASSERT_EQ(playback::cells().coordinator_state.get("active?"_kw), Value(true));
    clear_calls();
  }
  // The session moves on to "b", begun now, whose file this device is still fetching.
  void move_on_to_a_late_copy() {
    out("music").held = {"handoff_to_url"};
    set_playback(R"({:session-playback/current-song-asset [:asset/id "b"] :session-playback/anchor-position-ms 0
                     :session-playback/anchor-started-at-ms )" +
                 std::to_string(api::auth::session::now_ms()) + "}");
    loop.run_until_idle();
    ASSERT_EQ(out("music").pending.count("handoff_to_url"), 1u);
  }
};

TEST_F(PlaybackCoordinatorTest, StartInstallsItselfOnceAndTheFirstSyncPlaysTheSession) {
  EXPECT_EQ(coordinator::start(), Value(true));
  EXPECT_EQ(&playback::control(), coordinator::coordinator_control().get());
  const Ref<app::state::Cell> song = app::state::queries::subscribe_to_current_session_song();
  const std::size_t watches = song->watch_count();
  EXPECT_EQ(coordinator::start(), Value()) << "started once";
  EXPECT_EQ(song->watch_count(), watches) << "nothing installed twice";
  settle();
  EXPECT_EQ(playback::cells().sync_passes, 1);
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
  EXPECT_EQ(channels::loaded_asset_id("ambience"_kw), Value("rain"));
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false));
  EXPECT_EQ(playback::cells().coordinator_state,
            edn(R"({:session-id "s1" :active? true :paused? false :anchor-position-ms 5000
                    :anchor-started-at-ms 1704067199000 :music {:asset-id "a" :url "https://cdn.test/a.mp3"}
                    :ambience {:asset-id "rain" :url "https://cdn.test/rain.ogg"}})"));
}

TEST_F(StartedCoordinatorTest, ABurstOfStoreChangesRunsOneDrainOfExactlyTwoSyncs) {
  const std::int64_t before = playback::cells().sync_passes;
  // One transaction that changes the song, the ambience and both live volumes fires four watches.
  transact(R"([{:session/id "s1" :session-playback/current-song-asset [:asset/id "b"]
                :session-playback/current-ambience-asset [:asset/id "wind"]}
               {:db/id [:ui/id "main"] :ui/music-volume 40 :ui/ambience-volume 60}])");
  ASSERT_TRUE(playback::cells().sync_future.has_value()) << "one drain runs";
  settle();
  EXPECT_EQ(playback::cells().sync_passes - before, 2);
  // The first sync had started both channel changes before it went stale; they completed, and the
  // second found the channels holding their targets.
  EXPECT_EQ(count_starting(calls("music"), "handoff_to_url https://cdn.test/b.mp3"), 1);
  EXPECT_EQ(count_starting(calls("ambience"), "crossfade_to_url https://cdn.test/wind.ogg"), 1);
  EXPECT_EQ(playback::cells().coordinator_state.get("music"_kw).get("asset-id"_kw), Value("b"));
  EXPECT_FALSE(playback::cells().sync_future.has_value());
  EXPECT_FALSE(playback::cells().sync_in_progress);
}

TEST_F(PlaybackCoordinatorTest, WithoutASessionAnInactiveCoordinatorDoesNothingAndAnActiveOneTearsDown) {
  set_ui("ui/current-session-id"_kw, Value());
  EXPECT_EQ(sync_once(), Value());
  EXPECT_EQ(made, 0) << "no channel touched";

  set_ui("ui/current-session-id"_kw, "s1");
  ASSERT_EQ(sync_once().get("active?"_kw), Value(true));
  set_ui("ui/current-session-id"_kw, Value());
  EXPECT_EQ(sync_once(), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(playback::cells().coordinator_state, playback::initial_coordinator_state());
  EXPECT_EQ(out("music").calls.back(), "dispose");
}

TEST_F(StartedCoordinatorTest, ADirectSessionSwitchForgetsTargetsStopsBlankChannelsAndReseeksTheMusic) {
  transact(R"([{:session/id "s2" :session-playback/is-paused false :session-playback/anchor-position-ms 9000
                :session-playback/anchor-started-at-ms 0 :session-playback/current-song-asset [:asset/id "a"]}])");
  set_ui("ui/current-session-id"_kw, "s2");
  settle();
  EXPECT_EQ(calls("ambience").back(), "stop") << "no ambience in the new session";
  EXPECT_EQ(count_starting(calls("music"), "load_url"), 0) << "the same song is not reloaded";
  EXPECT_EQ(count_starting(calls("music"), "seek_ms 9000"), 1) << "the anchor counts as changed";
  EXPECT_EQ(playback::cells().coordinator_state.get("session-id"_kw), Value("s2"));
  EXPECT_EQ(playback::cells().coordinator_state.get("ambience"_kw), edn("{:asset-id nil :url nil}"));
}

TEST_F(StartedCoordinatorTest, TheEndOfAnInterruptionPausesThenReseeksTheMusicToItsAnchor) {
  snapshots.add({nullptr, std::nullopt, true});
  interrupted = true;
  settle();
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));
  EXPECT_EQ(count_starting(calls("music"), "seek_ms"), 0) << "the anchor did not change";
  clear_calls();
  snapshots.add({nullptr, std::nullopt, true});  // the same flag again: nothing
  loop.run_until_idle();
  EXPECT_FALSE(playback::cells().sync_future.has_value());

  interrupted = false;
  snapshots.add({nullptr, std::nullopt, false});
  const std::int64_t expected = coordinator::anchored_position_ms(state_map());
  settle();
  EXPECT_EQ(count_starting(calls("music"), "seek_ms " + std::to_string(expected)), 1);
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false));
}

TEST_F(StartedCoordinatorTest, AStoppedLocalHoldLeavesChannelsAndStateAlone) {
  playback::cells().local_hold = "stopped"_kw;
  const Value recorded = playback::cells().coordinator_state;
  set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
  settle();
  EXPECT_TRUE(calls("music").empty());
  EXPECT_EQ(playback::cells().coordinator_state, recorded);
  EXPECT_EQ(sync_once(), edn("{:active? true :paused? true :success true}"));

  // A paused hold syncs, keeping the channels paused; its release positions the music afresh.
  playback::cells().local_hold = "paused"_kw;
  settle(coordinator::resume_after_lifecycle().future());
  EXPECT_TRUE(playback::cells().local_hold.is_nil());
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
}

TEST_F(PlaybackCoordinatorTest, TransitionCountsNeverGoBelowZeroAndTheFlagFollowsBoth) {
  const auto flag = [] { return app::state::queries::ui_value("ui/playback-transitioning?"_kw, Value()); };
  settle(coordinator::finish_playback_transition().future());
  settle(coordinator::finish_playback_transition(false).future());
  EXPECT_EQ(playback::cells().playback_transition_count, 0);
  settle(coordinator::finish_track_change().future());
  EXPECT_EQ(playback::cells().track_transition_count, 0);

  coordinator::begin_playback_transition();
  coordinator::prepare_track_change();
  EXPECT_EQ(flag(), Value(true));
  settle(coordinator::finish_playback_transition().future());
  EXPECT_EQ(flag(), Value(true)) << "a track change is still open";
  settle(coordinator::finish_track_change().future());
  EXPECT_EQ(flag(), Value(false));
  EXPECT_EQ(playback::cells().playback_transition_count, 0);
  EXPECT_EQ(playback::cells().track_transition_count, 0);
}

TEST_F(StartedCoordinatorTest, OnlyAResumeOrRecoveryOfTheOutputResumesPlayback) {
  using zorva::audio::AudioLifecycleSignal;
  using zorva::audio::AudioRole;
  struct Case {
    AudioLifecycleSignal signal;
    std::set<AudioRole> roles;
    int resumes;
  };
  const std::vector<Case> cases = {
      {AudioLifecycleSignal::resumed, {AudioRole::input, AudioRole::output}, 1},
      {AudioLifecycleSignal::engineRecovered, {AudioRole::output}, 1},
      {AudioLifecycleSignal::resumed, {AudioRole::input}, 0},
      {AudioLifecycleSignal::suspended, {AudioRole::output}, 0},
      {AudioLifecycleSignal::engineFailed, {AudioRole::output}, 0},
      {AudioLifecycleSignal::discarded, {AudioRole::output}, 0},
  };
  for (const Case& c : cases) {
    playback::cells().local_hold = "paused"_kw;
    const int before = interruption_resumes;
    lifecycle.add({c.signal, c.roles});
    settle();
    EXPECT_EQ(interruption_resumes - before, c.resumes) << static_cast<int>(c.signal);
    EXPECT_EQ(playback::cells().local_hold.is_nil(), c.resumes == 1) << "the hold is released by a resume only";
  }
}

// The music waits where an output outage stopped it while the table plays on. Once the output is
// back, the music goes to the session's place: also when a hand-off was under way and its song
// started where the hand-off was asked (a dead output does not move it on). A recovery of the
// input alone changes nothing.
TEST_F(StartedCoordinatorTest, AfterAnOutputOutageTheMusicGoesBackToTheSessionsPlace) {
  using zorva::audio::AudioLifecycleSignal;
  using zorva::audio::AudioRole;
  // How the output comes back: its recovery reported, or a binding of it published first (while
  // another attempt to start it is still under way).
  const auto recovered = [this](const std::set<AudioRole>& roles) {
    lifecycle.add({AudioLifecycleSignal::engineRecovered, roles});
  };
  const auto bound = [this](const std::set<AudioRole>&) {
    snapshots.add({zorva::audio::AudioBinding::forTarget(1, "output-1", zorva::audio::AudioBindingStatus::active,
                                                         endpoint_target(AudioRole::output, "output:name:desk", "Desk"),
                                                         zorva::audio::AudioVerification::verified),
                   std::nullopt, false});
  };
  struct Case {
    const char* name;
    bool mid_handoff;
    std::set<AudioRole> roles;
    std::function<void(const std::set<AudioRole>&)> back;
    std::int64_t heard;  // ms behind the table
    bool seeks;
  };
  const std::vector<Case> cases = {
      {"mid-song", false, {AudioRole::output}, recovered, 4000, true},
      {"mid-hand-off, the next song from its start", true, {AudioRole::output}, recovered, 15000, true},
      {"mid-song, bound again before the recovery is told", false, {AudioRole::output}, bound, 4000, true},
      {"the input's recovery", false, {AudioRole::input}, recovered, 4000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.mid_handoff) {
      out("music").held = {"handoff_to_url"};
      set_playback(
          "{:session-playback/current-song-asset [:asset/id \"b\"] :session-playback/anchor-position-ms 0 "
          ":session-playback/anchor-started-at-ms " +
          std::to_string(api::auth::session::now_ms()) + "}");
      loop.run_until_idle();
      ASSERT_EQ(out("music").pending.count("handoff_to_url"), 1u);
    }
    // The outage: the table plays on for 15 s meanwhile.
    lifecycle.add({AudioLifecycleSignal::engineFailed, c.roles});
    loop.advance(15s);
    const std::int64_t table = coordinator::anchored_position_ms(state_map());
    out("music").position = table - c.heard;
    clear_calls();
    c.back(c.roles);
    loop.run_until_idle();
    if (c.mid_handoff) out("music").release("handoff_to_url");
    settle();
    const std::vector<std::string> music = calls("music");
    const auto seek = std::find_if(music.begin(), music.end(),
                                   [](const std::string& call) { return call.rfind("seek_ms ", 0) == 0; });
    ASSERT_EQ(seek != music.end(), c.seeks) << ::testing::PrintToString(music);
    if (c.seeks) EXPECT_EQ(*seek, "seek_ms " + std::to_string(table));
    // Back to the session's first song, in place, the output well.
    lifecycle.add({AudioLifecycleSignal::engineRecovered, c.roles});
    out("music").held.clear();
    set_playback("{:session-playback/current-song-asset [:asset/id \"a\"]}");
    settle();
  }
}

// A process stopped for a while (its mixer with it) wakes with the music where it stood while the
// table played on: the music goes back to the session's place, as after an output outage. A loop
// held up while the output played on leaves the music where it is, so does a loop that kept its
// time, and a paused session stays paused.
TEST_F(StartedCoordinatorTest, AfterTheAppStoodStillTheMusicGoesBackToTheSessionsPlace) {
  struct Case {
    const char* name;
    bool paused;
    bool stalls;           // time moves on without the loop running
    bool output_plays_on;  // the song went on meanwhile
    bool seeks;
  };
  const std::vector<Case> cases = {
      {"stopped 30 s mid-song", false, true, false, true},
      {"the loop held up 30 s, the output playing on", false, true, true, false},
      {"30 s of a loop that kept its time", false, false, false, false},
      {"stopped 30 s while the session is paused", true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOutput& music = out("music");
    music.length = 600000;
    if (c.paused) {
      set_playback("{:session-playback/is-paused true :session-playback/anchor-position-ms 7000}");
      settle();
      ASSERT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));
    }
    // In place, or past it by a pause's fade.
    const std::int64_t at = coordinator::anchored_position_ms(state_map());
    music.position = c.paused ? at + 1500 : at;
    coordinator::watch_for_stalls();
    clear_calls();
    if (c.stalls) {
      if (c.output_plays_on) music.position += 30000;
      loop.fake_clock().set(loop.now() + 30s);
      loop.run_until_idle();
    } else {
      loop.advance(30s);
    }
    const std::int64_t table = coordinator::anchored_position_ms(state_map());
    playback::cells().stall_watch.cancel();
    settle();
    const std::vector<std::string> played = calls("music");
    const auto seek = std::find_if(played.begin(), played.end(),
                                   [](const std::string& call) { return call.rfind("seek_ms ", 0) == 0; });
    ASSERT_EQ(seek != played.end(), c.seeks) << ::testing::PrintToString(played);
    if (c.seeks) {
      EXPECT_EQ(*seek, "seek_ms " + std::to_string(table));
    }
    EXPECT_EQ(std::find(played.begin(), played.end(), "play"), played.end()) << ::testing::PrintToString(played);
    EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(c.paused));
    set_playback("{:session-playback/is-paused false :session-playback/anchor-started-at-ms " +
                 std::to_string(api::auth::session::now_ms()) + "}");
    settle();
  }
}

// The session pauses while this device's copy of its next song is still on its way. The song
// heard here fades out as everywhere, and the copy, once in, is loaded where the session paused,
// not handed to (which would start it on this device alone). Play starts it where the table is.
TEST_F(StartedCoordinatorTest, ALateCopyArrivingWhileTheSessionIsPausedStaysPausedAtTheAnchor) {
  ASSERT_NO_FATAL_FAILURE(move_on_to_a_late_copy());
  loop.advance(2s);
  set_playback("{:session-playback/is-paused true :session-playback/anchor-position-ms 2000}");
  loop.advance(5s);  // past the pause's fade
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true)) << "the old song is paused";
  const std::vector<std::string> paused = calls("music");
  const auto load = std::find_if(paused.begin(), paused.end(),
                                 [](const std::string& call) { return call.rfind("load_url ", 0) == 0; });
  ASSERT_NE(load, paused.end()) << ::testing::PrintToString(paused);
  EXPECT_EQ(*load, "load_url https://cdn.test/b.mp3");
  EXPECT_NE(std::find(load, paused.end(), "seek_ms 2000"), paused.end()) << "at the paused anchor";
  EXPECT_EQ(std::find(paused.begin(), paused.end(), "play"), paused.end()) << ::testing::PrintToString(paused);

  // The hand-off's file comes in, late: it starts nothing.
  clear_calls();
  out("music").held.clear();
  out("music").release("handoff_to_url");
  settle();
  EXPECT_TRUE(calls("music").empty()) << ::testing::PrintToString(calls("music"));
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));

  loop.advance(3s);
  set_playback("{:session-playback/is-paused false :session-playback/anchor-started-at-ms " +
               std::to_string(api::auth::session::now_ms()) + "}");
  settle();
  const std::vector<std::string> played = calls("music");
  EXPECT_NE(std::find(played.begin(), played.end(), "seek_ms 2000"), played.end()) << ::testing::PrintToString(played);
  EXPECT_NE(std::find(played.begin(), played.end(), "play"), played.end()) << ::testing::PrintToString(played);
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false));
}

// Play after a pause: the music starts where the session is when its sound starts, also when the
// sync that starts it had to wait first (here for the ambience's next file, on a slow link).
TEST_F(StartedCoordinatorTest, AResumeStartsTheMusicWhereTheSessionIsWhenItsSoundStarts) {
  set_playback("{:session-playback/is-paused true :session-playback/anchor-position-ms 4000}");
  settle();
  ASSERT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));
  out("ambience").held = {"load_url"};
  set_playback(R"({:session-playback/current-ambience-asset [:asset/id "wind"]})");
  loop.run_until_idle();
  ASSERT_EQ(out("ambience").pending.count("load_url"), 1u);
  clear_calls();
  set_playback("{:session-playback/is-paused false :session-playback/anchor-started-at-ms " +
               std::to_string(api::auth::session::now_ms()) + "}");
  loop.run_until_idle();
  loop.advance(3s);
  out("ambience").held.clear();
  out("ambience").release("load_url");
  settle();
  const std::vector<std::string> music = calls("music");
  const auto play = std::find(music.begin(), music.end(), "play");
  ASSERT_NE(play, music.end()) << ::testing::PrintToString(music);
  const auto seek = std::find_if(std::make_reverse_iterator(play), music.rend(),
                                 [](const std::string& call) { return call.rfind("seek_ms ", 0) == 0; });
  ASSERT_NE(seek, music.rend()) << ::testing::PrintToString(music);
  // 3 s after the play at 4000 ms, and the moment the ambience took to start.
  const std::int64_t at = std::stoll(seek->substr(std::string("seek_ms ").size()));
  EXPECT_GE(at, 7000) << ::testing::PrintToString(music);
  EXPECT_LE(at, 7100) << ::testing::PrintToString(music);
}

// A press while this device's copy of the session's next song is still on its way reaches the
// session: once the member is told the file is still fetched, the transport is free again (the
// copy plays where the table is when it comes), so a pause and then a play both go out at once.
TEST_F(StartedCoordinatorTest, APressWhileTheCopyIsFetchedLongReachesTheSession) {
  const Ref<app::state::Cell> transitioning =
      app::state::queries::subscribe_to_ui_value("ui/playback-transitioning?"_kw, false, "test-transition"_kw);
  ASSERT_NO_FATAL_FAILURE(move_on_to_a_late_copy());
  loop.advance(channels::kFetchingWordsAfter + 500ms);
  ASSERT_EQ(app::state::queries::get_session_api_error(), Value(channels::kFetchingWords));

  // A pause fades the music out first.
  const async::Future<Value> paused = app::state::transactions::pause_session().future();
  loop.advance(200ms);
  ASSERT_TRUE(paused.is_ready()) << "the pause is done while the copy is still coming";
  EXPECT_EQ(transitioning->value(), Value(false)) << "the transport is free";
  set_playback("{:session-playback/is-paused true :session-playback/anchor-position-ms 1500}");
  loop.run_until_idle();
  submitted.clear();
  const async::Future<Value> played = app::state::transactions::play_session().future();
  loop.advance(200ms);
  ASSERT_EQ(intents(), (std::vector<std::string>{"play"}));
  EXPECT_EQ(submitted[0].payload.get("anchor-position-ms"_kw), Value(1500));
  EXPECT_TRUE(played.is_ready());
  EXPECT_EQ(transitioning->value(), Value(false));
  out("music").held.clear();
  out("music").release("handoff_to_url");
  settle();
}

TEST_F(StartedCoordinatorTest, AFailingDisposalStillResetsEverythingThenFails) {
  playback::remember_heard_song(edn(R"({:baseline-id "a" :asset-id "b" :url "https://cdn.test/b.mp3"})"));
  playback::cells().local_hold = "paused"_kw;
  playback::cells().completion_recovery_asset_id = Value("a");
  coordinator::begin_playback_transition();
  out("music").failing = {"dispose"};
  const async::Future<Value> torn = coordinator::teardown().future();
  const async::Future<Value> recorded = state_when_settled(torn).future();
  loop.run_until_idle();
  ASSERT_TRUE(torn.is_ready());
  EXPECT_THROW(torn.get(), Error);
  const playback::Cells& c = playback::cells();
  EXPECT_TRUE(c.local_hold.is_nil());
  EXPECT_TRUE(c.heard_song_baseline.is_nil());
  EXPECT_TRUE(c.completion_recovery_asset_id.is_nil());
  EXPECT_EQ(c.playback_transition_count, 0);
  EXPECT_EQ(recorded.get(), playback::initial_coordinator_state());
  EXPECT_EQ(state_map().get("local-song?"_kw), Value(false)) << "the heard song is gone from the store";
  EXPECT_EQ(app::state::queries::ui_value("ui/playback-transitioning?"_kw, Value()), Value(false));
}

TEST_F(StartedCoordinatorTest, ATeardownStartsNoSyncUntilDoneThenSyncsWhatChangedMeanwhile) {
  const std::shared_ptr<ScriptedOutput> music = outputs.at("music");
  music->held = {"dispose"};
  const std::int64_t passes = playback::cells().sync_passes;
  const async::Future<Value> torn = coordinator::teardown().future();
  loop.run_until_idle();
  ASSERT_FALSE(torn.is_ready()) << "the music's disposal is held";
  // A change while the channels go: the request is recorded, no sync starts on them.
  transact(R"([{:session/id "s1" :session-playback/current-song-asset [:asset/id "b"]}])");
  EXPECT_EQ(coordinator::schedule_sync(), std::nullopt);
  loop.run_until_idle();
  EXPECT_EQ(playback::cells().sync_passes, passes);
  EXPECT_FALSE(playback::cells().sync_in_progress);
  EXPECT_EQ(outputs.at("music"), music) << "no channel made while tearing down";

  music->pending.at("dispose").complete();
  settle();
  ASSERT_TRUE(torn.is_ready());
  EXPECT_EQ(torn.get(), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(playback::cells().sync_passes, passes + 1) << "the recorded request, served once";
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  EXPECT_EQ(playback::cells().coordinator_state.get("music"_kw).get("asset-id"_kw), Value("b"));
}

// A sync that runs when a teardown starts goes stale: it takes no further step on the channels
// being disposed and does not loop into another pass before the teardown is done.
TEST_F(StartedCoordinatorTest, ASyncRunningWhenATeardownStartsTakesNoFurtherStepsAndNoNextPass) {
  const std::shared_ptr<ScriptedOutput> music = outputs.at("music");
  music->held = {"seek_ms", "dispose"};
  set_playback("{:session-playback/anchor-position-ms 100}");
  loop.run_until_idle();
  ASSERT_TRUE(playback::cells().sync_in_progress);
  ASSERT_EQ(music->pending.count("seek_ms"), 1u) << "the sync waits on the music's seek";
  const std::int64_t passes = playback::cells().sync_passes;

  const async::Future<Value> torn = coordinator::teardown().future();
  set_playback("{:session-playback/anchor-position-ms 200}");
  music->pending.at("seek_ms").complete();
  loop.run_until_idle();
  ASSERT_FALSE(torn.is_ready()) << "the music's disposal is held";
  EXPECT_EQ(playback::cells().sync_passes, passes) << "no next pass while tearing down";
  EXPECT_EQ(outputs.at("music"), music) << "no channel made while tearing down";

  music->pending.at("dispose").complete();
  settle();
  ASSERT_TRUE(torn.is_ready());
  EXPECT_EQ(playback::cells().sync_passes, passes + 1) << "the request during the teardown, served after it";
  EXPECT_EQ(playback::cells().coordinator_state.get("anchor-position-ms"_kw), Value(200));
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
}

TEST_F(StartedCoordinatorTest, AnErrorInASyncEndsThatDrainAndTheNextRequestStartsANewOne) {
  out("music").playing_throws = true;
  set_playback("{:session-playback/anchor-position-ms 100}");
  ASSERT_TRUE(playback::cells().sync_future.has_value());
  const async::Future<void> failing = *playback::cells().sync_future;
  settle();
  ASSERT_TRUE(failing.is_ready());
  EXPECT_THROW(failing.get(), Error);
  EXPECT_FALSE(playback::cells().sync_in_progress);
  EXPECT_FALSE(playback::cells().sync_future.has_value());

  out("music").playing_throws = false;
  const std::optional<async::Future<void>> next = coordinator::schedule_sync();
  ASSERT_TRUE(next.has_value());
  settle();
  EXPECT_NO_THROW(next->get());
  EXPECT_EQ(playback::cells().coordinator_state.get("anchor-position-ms"_kw), Value(100));
}

// A press whose sync fails still frees the transport, and the failure is told in the log, also
// when the sync might have ended early for a late copy of the music.
TEST_F(StartedCoordinatorTest, APressWhoseSyncFailsEndsItsTransitionAndLogsTheFailure) {
  const log::Capture captured;
  out("music").playing_throws = true;
  coordinator::begin_playback_transition();
  set_playback("{:session-playback/anchor-position-ms 100}");
  const async::Future<void> finished = coordinator::finish_playback_transition(true).future();
  settle();
  out("music").playing_throws = false;
  ASSERT_TRUE(finished.is_ready());
  EXPECT_NO_THROW(finished.get());
  EXPECT_EQ(app::state::queries::ui_value("ui/playback-transitioning?"_kw, Value()), Value(false));
  EXPECT_EQ(captured.lines_starting("[BEST-EFFORT] {:gave-up \"the playback operation\"").size(), 1u)
      << ::testing::PrintToString(captured.lines());

  // Freed at once for a late copy, and the sync fails once the copy is in.
  ASSERT_NO_FATAL_FAILURE(move_on_to_a_late_copy());
  loop.advance(channels::kFetchingWordsAfter + 500ms);
  coordinator::begin_playback_transition();
  set_playback("{:session-playback/anchor-position-ms 300}");
  const async::Future<void> freed = coordinator::finish_playback_transition(true).future();
  loop.advance(200ms);
  ASSERT_TRUE(freed.is_ready()) << "the transport is free while the copy is still coming";
  out("music").playing_throws = true;
  out("music").held.clear();
  out("music").release("handoff_to_url");
  settle();
  out("music").playing_throws = false;
  EXPECT_EQ(captured.lines_starting("[BEST-EFFORT] {:gave-up \"the playback operation\"").size(), 2u)
      << ::testing::PrintToString(captured.lines());
}

// A pause or play puts the whole table at the position it sends. A member whose music is not the
// session's song (its copy of the next one still coming, or its song run out) sends the session's
// anchored place, never the place in a song the table left; one that plays the session's song
// sends where it hears it.
TEST_F(StartedCoordinatorTest, APressSendsTheHeardPositionOnlyWhileThisDevicePlaysTheSessionsSong) {
  struct Case {
    const char* name;
    bool pause;
    std::function<void(ScriptedOutput&)> arrange;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"pause, playing the session's song", true, [](ScriptedOutput&) {}, 44562},
      {"pause, the session's next song still coming", true,
       [this](ScriptedOutput& music) {
         music.held = {"handoff_to_url"};
         set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
         loop.run_until_idle();
         ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
       },
       6295},
      {"pause, the song ran out here", true, [](ScriptedOutput& music) { music.is_completed = true; }, 6295},
      {"play after a pause, the song faded out past the pause's place", false,
       [this](ScriptedOutput&) {
         set_playback("{:session-playback/is-paused true}");
         settle();
         ASSERT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));
       },
       0},  // the paused anchor's place
      {"play, the session's next song still coming", false,
       [this](ScriptedOutput& music) {
         music.held = {"handoff_to_url"};
         set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
         loop.run_until_idle();
       },
       6295},
      {"play, the song ran out here and the session's next one still coming", false,
       [this](ScriptedOutput& music) {
         music.held = {"handoff_to_url"};
         set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
         loop.run_until_idle();
         music.is_completed = true;
         music.is_playing = false;
         music.on_completed();
         loop.run_until_idle();
       },
       6295},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedOutput& music = out("music");
    music.position = 44562;
    c.arrange(music);
    // The table is 6295 ms into the session's song.
    set_playback("{:session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms " +
                 std::to_string(api::auth::session::now_ms() - 6295) + "}");
    loop.run_until_idle();
    submitted.clear();
    const async::Future<Value> pressed = c.pause ? app::state::transactions::pause_session().future()
                                                 : app::state::transactions::play_session().future();
    loop.run_until_idle();
    ASSERT_FALSE(submitted.empty());
    EXPECT_EQ(submitted[0].intent, c.pause ? "pause" : "play");
    EXPECT_EQ(submitted[0].payload.get("anchor-position-ms"_kw), Value(c.expected));
    for (auto& [name, pending] : music.pending) pending.complete();
    (void)settle(pressed);
    // Back to the session's song, on a fresh output.
    (void)settle(channels::dispose_all());
    set_playback(R"({:session-playback/current-song-asset [:asset/id "a"] :session-playback/is-paused false})");
    (void)coordinator::schedule_sync();
    settle();
    ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
  }
}

}  // namespace playback_coordinator_test
}  // namespace zorva::testing
