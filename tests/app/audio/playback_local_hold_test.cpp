// Playback on this device alone: the audibility the heartbeat reports, holding, releasing and
// stopping locally while the session goes on, in fake time over scripted outputs.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/action/playback.h"
#include "playback_fixture.h"

namespace zorva::testing {
namespace playback_local_hold_test {

namespace local = app::action::playback;

// Exercises silence on one device while the session it belongs to carries on. The audibility tests
// ask the playback actions directly, with the coordinator never started, so answers rest on the
// store, the local hold and the interruption flag. The hold tests start the coordinator first, let
// music and ambience begin, and then pause, stop or resume in fake time. Results are read from the
// hold cell, the channel snapshots and the calls recorded by the scripted outputs, while an empty
// `submitted` shows that no playback intent was sent for the session.
long count_starting(const std::vector<std::string>& calls, const std::string& prefix) {
  return std::count_if(calls.begin(), calls.end(), [&](const std::string& c) { return c.rfind(prefix, 0) == 0; });
}

// The session "s1" of the fixture (song "a", ambience "rain", playing) on a fresh store, with the
// volumes and mute states, the hold and the output's interruption given per case.
struct AudibilityCase {
  const char* name;
  const char* session;                 // merged into s1's playback; "" for none
  const char* ui;                      // merged into the UI entity; "" for none
  std::vector<const char*> retracted;  // s1's attributes removed
  // Nil for no hold, otherwise :paused or :stopped, written straight into the shared cell.
  Value hold;
  bool interrupted;
  bool audible;
};

using LocalPlaybackTest = PlaybackTest;

// An interruption outranks the rest: the last row is paused, held and has nothing loaded, yet
// still counts as audible.
TEST_F(LocalPlaybackTest, AudibilityFollowsTheChannelsUnlessSilencedOrInterrupted) {
  const std::vector<AudibilityCase> cases = {
      {"playing at the default volumes", "", "", {}, Value(), false, true},
      {"music muted, ambience at live volume 10",
       "",
       "{:ui/music-mute-state :muted :ui/ambience-volume 10}",
       {},
       Value(),
       false,
       true},
      {"music muted while fading counts as unmuted",
       "",
       "{:ui/music-mute-state :transitioning :ui/ambience-volume 0}",
       {},
       Value(),
       false,
       true},
      {"music at 0, ambience muted",
       "",
       "{:ui/music-volume 0 :ui/ambience-mute-state :muted}",
       {},
       Value(),
       false,
       false},
      {"both live volumes 0", "", "{:ui/music-volume 0 :ui/ambience-volume 0.0}", {}, Value(), false, false},
      {"ghost volumes do not count",
       "",
       "{:ui/music-volume 0 :ui/ambience-volume 0 :ui/music-ghost-volume 80}",
       {},
       Value(),
       false,
       false},
      {"no current song or ambience",
       "",
       "",
       {"session-playback/current-song-asset", "session-playback/current-ambience-asset"},
       Value(),
       false,
       false},
      {"ambience alone", "", "", {"session-playback/current-song-asset"}, Value(), false, true},
      {"the session paused at full volume",
       "{:session-playback/is-paused true}",
       "{:ui/music-volume 100 :ui/ambience-volume 100}",
       {},
       Value(),
       false,
       false},
      {"a paused local hold", "", "", {}, "paused"_kw, false, false},
      {"a stopped local hold", "", "", {}, "stopped"_kw, false, false},
      {"an interrupted output with nothing loaded, paused",
       "{:session-playback/is-paused true}",
       "",
       {"session-playback/current-song-asset", "session-playback/current-ambience-asset"},
       "paused"_kw,
       true,
       true},
  };
  // Each row starts again from the seeded session, so it lists only what differs from a playing
  // song and ambience at default volumes.
  for (const AudibilityCase& c : cases) {
    SCOPED_TRACE(c.name);
    app::state::connection::init(app::state::db::default_conn_config());
    seed();
    if (*c.session) set_playback(c.session);
    // The insert at index 1 lands just inside the opening brace, so "{:ui/music-volume 0}" becomes
    // [{:db/id [:ui/id "main"] :ui/music-volume 0}], a transaction on the UI entity.
    if (*c.ui) transact(std::string("[") + std::string(c.ui).insert(1, ":db/id [:ui/id \"main\"] ") + "]");
    for (const char* attr : c.retracted)
      app::state::connection::app_transact(Value::vector(
          {Value::vector({"db/retract"_kw, Value::vector({"session/id"_kw, "s1"}), Value::keyword(attr)})}));
    // The cells are reset once per test, not once per row, so the hold and the interruption are
    // written every time, nil and false included. Otherwise a row would inherit them from the one
    // before.
    playback::cells().local_hold = c.hold;
    interrupted = c.interrupted;
    EXPECT_EQ(local::is_audible(), c.audible);
  }
}

// Nil, text and a negative number must all read as silence without an error; 0.5 is the control
// that shows a small positive volume is enough.
TEST_F(LocalPlaybackTest, AVolumeThatIsNoNumberCountsAsSilence) {
  const Value state = state_map();
  for (const Value& volume : {Value(), Value("loud"), Value(-1), Value(0.5)}) {
    SCOPED_TRACE(edn::print(volume));
    // The injected reader replaces the stored volumes and also checks that only the live volume is
    // asked for, never the ghost one.
    const local::VolumeReader reader = [&](const Value&, const Value& kind) {
      EXPECT_EQ(kind, "live"_kw);
      return volume;
    };
    EXPECT_EQ(local::is_channel_audible(state, "music"_kw, reader), volume == Value(0.5));
    EXPECT_EQ(local::is_audible_for(state, false, reader), volume == Value(0.5));
    EXPECT_TRUE(local::is_audible_for(state, true, reader)) << "an interruption is audible whatever the volume";
  }
}

// Begins each test with the session already playing here, so a later pause or stop is a real
// change and not the starting state.
class LocalHoldTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    ASSERT_EQ(coordinator::start(), Value(true));
    settle();
    // Guards the tests below: if the music had never started, their paused checks would pass
    // without any hold.
    ASSERT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false));
    // Start-up plays and loads through the same outputs; dropping those calls leaves only what the
    // test itself causes.
    clear_calls();
  }
  static Value hold() { return playback::cells().local_hold; }
  // Only an exact true counts, so a snapshot without the "paused?" value reads as not paused.
  static bool paused(const char* channel) {
    return channels::channel_snapshot(Value::keyword(channel)).get("paused?"_kw) == Value(true);
  }
};

TEST_F(LocalHoldTest, HoldingPausesThisDeviceAndResumingBringsItBackInLineWithTheSession) {
  settle(local::hold_locally().future());
  EXPECT_EQ(hold(), "paused"_kw);
  EXPECT_TRUE(paused("music"));
  EXPECT_TRUE(paused("ambience"));
  EXPECT_TRUE(submitted.empty()) << "the session is not touched";
  EXPECT_FALSE(local::is_audible());

  // Meanwhile the session moved on to another song; the release follows it.
  set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
  // Lets the coordinator react to the new song while the hold is still set, so the release has to
  // catch up with a change that has already gone by.
  settle();
  settle(local::resume_locally().future());
  EXPECT_TRUE(hold().is_nil());
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  EXPECT_FALSE(paused("music"));
  EXPECT_FALSE(paused("ambience"));
  EXPECT_TRUE(local::is_audible());
  EXPECT_TRUE(submitted.empty());
}

TEST_F(LocalHoldTest, StoppingStopsTheMusicThenTheAmbienceAndForgetsWhatTheyHeld) {
  // Keeps the music's stop call open until the test completes it, which makes the order of the two
  // channels visible.
  out("music").held = {"stop"};
  const async::Future<void> stopped = local::stop_locally().future();
  loop.run_until_idle();
  // Moves one timer at a time and halts as soon as the stop is pending. If the timers run out
  // first, the loop ends and the assertion below reports it.
  while (!out("music").pending.count("stop") && loop.advance_to_next_timer()) {
  }
  ASSERT_TRUE(out("music").pending.count("stop")) << "the music fades out, then stops";
  EXPECT_EQ(hold(), "stopped"_kw) << "set before the channels are touched";
  EXPECT_EQ(count_starting(calls("ambience"), "stop"), 0) << "the ambience waits for the music";
  out("music").pending.at("stop").complete();
  settle(stopped);
  EXPECT_EQ(count_starting(calls("ambience"), "stop"), 1);
  EXPECT_TRUE(channels::loaded_asset_id("music"_kw).is_nil());
  EXPECT_TRUE(channels::loaded_asset_id("ambience"_kw).is_nil());
  // Both channel records stay in the coordinator's state with nil values, and the anchor is
  // forgotten too; only the session id is checked to survive.
  const Value state = playback::cells().coordinator_state;
  EXPECT_EQ(state.get("music"_kw), edn("{:asset-id nil :url nil}"));
  EXPECT_EQ(state.get("ambience"_kw), edn("{:asset-id nil :url nil}"));
  EXPECT_TRUE(state.get("anchor-position-ms"_kw).is_nil());
  EXPECT_TRUE(state.get("anchor-started-at-ms"_kw).is_nil());
  EXPECT_EQ(state.get("session-id"_kw), Value("s1")) << "the session goes on";
  EXPECT_TRUE(submitted.empty());
}

TEST_F(LocalHoldTest, AStopMakesARunningSyncGiveUpAPauseKeepsItStoppedAndAResumePlaysAgain) {
  // A sync is under way, handing the music over to the session's new song when the stop comes.
  out("music").held = {"handoff_to_url"};
  set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
  loop.run_until_idle();
  ASSERT_TRUE(out("music").pending.count("handoff_to_url"));
  // The stop must finish while the handoff is still open; waiting for that sync would leave this
  // future unready.
  settle(local::stop_locally().future());
  // Cleared after the stop and before the release, so the counts below cover only what the
  // outdated sync does once it wakes up.
  clear_calls();
  out("music").release("handoff_to_url");
  settle();
  // Sound could return through a fresh play or by lifting the pause, so both calls are counted.
  EXPECT_EQ(count_starting(calls("music"), "play"), 0) << "the stale sync plays nothing";
  EXPECT_EQ(count_starting(calls("music"), "set_paused false"), 0);
  EXPECT_EQ(count_starting(calls("ambience"), "play"), 0);
  EXPECT_FALSE(out("music").is_playing);

  settle(local::hold_locally().future());
  EXPECT_EQ(hold(), "stopped"_kw) << "a pause never weakens a stop";
  clear_calls();
  set_playback(R"({:session-playback/current-song-asset [:asset/id "a"]})");
  settle();
  // The whole call list must be empty, not just free of plays: a stopped device does not even load
  // the new song.
  EXPECT_TRUE(calls("music").empty()) << "later syncs leave the stopped channels alone";
  EXPECT_TRUE(calls("ambience").empty());
  EXPECT_FALSE(local::is_audible());

  // Released, this device plays the session's song again.
  settle(local::resume_locally().future());
  EXPECT_TRUE(hold().is_nil());
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
  EXPECT_TRUE(out("music").is_playing);
  EXPECT_TRUE(out("ambience").is_playing);
}

}  // namespace playback_local_hold_test
}  // namespace zorva::testing
