// Bringing each channel to its target: anchored positions, hand-offs, cross-fades and plain
// loads, volumes, blank targets, the host's anchor bootstrap and the skip of an unplayable song.
#include "app/audio/playback_sync.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/state/queries_session.h"
#include "audio/contracts/audio_error.h"
#include "audio/linux_mixer_audio_player.h"
#include "core/error.h"
#include "core/log.h"
#include "playback_fixture.h"

namespace zorva::testing {
namespace playback_sync_test {

using namespace std::chrono_literals;

using PlaybackSyncTest = PlaybackTest;

Value target(const char* asset_id, const char* url) {
  return Value::map({{"asset-id"_kw, asset_id ? Value(asset_id) : Value()}, {"url"_kw, url ? Value(url) : Value()}});
}

TEST_F(PlaybackSyncTest, AnchoredPositions) {
  struct Case {
    const char* name;
    Value paused;
    std::int64_t position;
    std::int64_t started;
    std::int64_t expected;
  };
  const std::vector<Case> cases = {
      {"playing 2.5 s since the anchor", false, 5000, kStartMs - 2500, 7500},
      {"the device clock behind the backend's", false, 5000, kStartMs + 100, 5000},
      {"a negative position", false, -300, 0, 0},
      {"not started", false, 5000, 0, 5000},
      {"paused", true, 5000, kStartMs - 2500, 5000},
      {"pause flag absent", Value(), 1000, kStartMs - 500, 1500},
  };
  for (const Case& c : cases) {
    const Value map = Value::map({{"session-playback/is-paused"_kw, c.paused},
                                  {"session-playback/anchor-position-ms"_kw, c.position},
                                  {"session-playback/anchor-started-at-ms"_kw, c.started}});
    EXPECT_EQ(coordinator::anchored_position_ms(map), c.expected) << c.name;
  }
}

TEST_F(PlaybackSyncTest, ANewTargetIsHandedOffOrCrossFadedWhilePlayingAndLoadedThenPausedWhilePaused) {
  for (const bool paused : {false, true}) {
    SCOPED_TRACE(paused ? "paused" : "playing");
    for (const Value& channel : {"music"_kw, "ambience"_kw}) {
      const bool music = channel == "music"_kw;
      const char* first = music ? "https://cdn.test/a.mp3" : "https://cdn.test/rain.ogg";
      ASSERT_EQ(settle(channels::load_url(channel, Value(first), Value(music ? "a" : "rain"))).get("success"_kw),
                Value(true));
    }
    clear_calls();
    const Value map = edn(R"({:session-playback/is-paused false :session-playback/anchor-position-ms 4000
                             :session-playback/anchor-started-at-ms 1704067198000
                             :current-song-asset-id "b" :current-song-url " https://cdn.test/b.mp3 "
                             :current-ambience-asset-id "wind" :current-ambience-url "https://cdn.test/wind.ogg"})");
    const std::int64_t anchored = coordinator::anchored_position_ms(map);
    ASSERT_EQ(anchored, 6000);
    const async::Future<Value> music =
        coordinator::sync_channel("music"_kw, map, paused, target("a", "https://cdn.test/a.mp3"), 0).future();
    const async::Future<Value> ambience =
        coordinator::sync_channel("ambience"_kw, map, paused, target("rain", "https://cdn.test/rain.ogg"), 0).future();
    EXPECT_EQ(settle(music), target("b", "https://cdn.test/b.mp3"));
    EXPECT_EQ(settle(ambience), target("wind", "https://cdn.test/wind.ogg"));
    if (!paused) {
      EXPECT_EQ(calls("music").front(), "handoff_to_url https://cdn.test/b.mp3 once 1500 6000 1.0");
      EXPECT_EQ(calls("ambience").front(), "crossfade_to_url https://cdn.test/wind.ogg looping 1.0");
    } else {
      EXPECT_EQ(calls("music"), (std::vector<std::string>{"load_url https://cdn.test/b.mp3", "set_volume 1.0",
                                                          "set_looping false", "seek_ms 6000", "set_paused true"}));
      EXPECT_EQ(calls("ambience"), (std::vector<std::string>{"load_url https://cdn.test/wind.ogg", "set_volume 1.0",
                                                             "set_looping true", "set_paused true"}));
    }
    (void)settle(channels::dispose_all());
  }
}

TEST_F(PlaybackSyncTest, AHeardSongIsHandedOffFromItsStartAndNeverSeekedToTheSessionsAnchor) {
  ASSERT_EQ(settle(channels::load_url("music"_kw, Value("https://cdn.test/a.mp3"), Value("a"))).get("success"_kw),
            Value(true));
  clear_calls();
  const Value map = edn(R"({:session-playback/is-paused false :session-playback/anchor-position-ms 4000
                           :session-playback/anchor-started-at-ms 1704067198000 :local-song? true
                           :current-song-asset-id "b" :current-song-url "https://cdn.test/b.mp3"})");
  (void)settle(coordinator::sync_channel("music"_kw, map, false, target("a", "https://cdn.test/a.mp3"), 0).future());
  EXPECT_EQ(calls("music").front(), "handoff_to_url https://cdn.test/b.mp3 once 1500 0 1.0");
  EXPECT_FALSE(coordinator::sync_position(map, true).has_value());
}

// A copy that takes long to come (a slow link, a long file) starts where the table is when it
// arrives, not where the table was when it was asked for; a heard song still starts at its start.
TEST_F(PlaybackSyncTest, ALateCopyOnAnEmptyChannelStartsWhereTheTableIsWhenItArrives) {
  struct Case {
    const char* name;
    bool heard;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"the session's song", false, "seek_ms 18800"},
      {"a heard song", true, "seek_ms 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)channels::ensure_player("music"_kw);
    out("music").held = {"load_url"};
    // 5000 ms at kStartMs - 1000: the table is 6 s in when the load is asked for.
    const Value map = state_map().assoc("local-song?"_kw, c.heard);
    const async::Future<Value> synced = coordinator::sync_channel("music"_kw, map, false, Value(), 0).future();
    loop.run_until_idle();
    ASSERT_FALSE(synced.is_ready());
    loop.advance(12800ms);
    out("music").release("load_url");
    EXPECT_EQ(settle(synced), target("a", "https://cdn.test/a.mp3"));
    const std::vector<std::string> music = calls("music");
    EXPECT_NE(std::find(music.begin(), music.end(), c.expected), music.end()) << ::testing::PrintToString(music);
    (void)settle(channels::dispose_all());
  }
}

// While the music's next file is on its way (a slow link, a long file) the Session tab's message
// line says so, after a moment, and the words go once the file is there: when a load is done, or
// when a hand-off's player has it and fades the old song out. A quick file says nothing, and words
// another action put there stay.
TEST_F(PlaybackSyncTest, WhileTheMusicsNextFileIsFetchedTheMemberIsToldSo) {
  const auto shown = [] { return app::state::queries::get_session_api_error(); };
  const Value words(channels::kFetchingWords);
  struct Case {
    const char* name;
    bool handoff;
    bool slow;
    Value earlier;  // words already on the line
  };
  const std::vector<Case> cases = {
      {"a slow load", false, true, Value()},
      {"a slow hand-off", true, true, Value()},
      {"a quick hand-off", true, false, Value()},
      {"a slow load beside another message", false, true, Value("Boom")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.handoff) {
      ASSERT_EQ(settle(channels::load_url("music"_kw, Value("https://cdn.test/a.mp3"), Value("a"))).get("success"_kw),
                Value(true));
    } else {
      (void)channels::ensure_player("music"_kw);
    }
    set_ui("ui/api-error-message"_kw, c.earlier);
    const char* method = c.handoff ? "handoff_to_url" : "load_url";
    if (c.slow) out("music").held = {method};
    const async::Future<Value> changed =
        c.handoff ? channels::handoff_url("music"_kw, Value("https://cdn.test/b.mp3"), Value("b"), Value(0))
                  : channels::load_url("music"_kw, Value("https://cdn.test/b.mp3"), Value("b"));
    loop.advance(channels::kFetchingWordsAfter - 10ms);
    EXPECT_EQ(shown(), c.earlier) << "not at once";
    loop.advance(20ms);
    EXPECT_EQ(shown(), c.slow && c.earlier.is_nil() ? words : c.earlier);
    if (c.slow) {
      if (c.handoff) {
        // The player has the file and fades the old song out: the hand-off is not over yet.
        zorva::audio::handoffFetchedSlot().get()();
        EXPECT_EQ(shown(), c.earlier);
      }
      out("music").release(method);
    }
    EXPECT_EQ(settle(changed).get("success"_kw), Value(true));
    EXPECT_EQ(shown(), c.earlier) << "the words go with the fetch";
    out("music").held.clear();
    (void)settle(channels::dispose_all());
  }
}

// Regression: each press left a wait for a late music file behind while every file came quickly,
// until some later file was slow. A wait lasts as long as its press, however the press ends
// (settled, failed, or dropped unsettled), and a slow file readies only a wait still on.
TEST_F(PlaybackSyncTest, AWaitForALateMusicFileLastsOnlyWhileItsPress) {
  ASSERT_EQ(settle(channels::load_url("music"_kw, Value("https://cdn.test/a.mp3"), Value("a"))).get("success"_kw),
            Value(true));
  int readied = 0;
  std::vector<std::weak_ptr<int>> waits;
  const auto wait_for_late = [&](const async::Future<void>& press) {
    auto held = std::make_shared<int>(0);
    waits.push_back(held);
    channels::music_fetch_late(press).then([held, &readied] { ++readied; });
  };
  enum class End { settled, failed, dropped };
  for (const End end : {End::settled, End::settled, End::failed, End::dropped, End::settled}) {
    std::optional<async::Completer<void>> press(std::in_place);
    wait_for_late(press->future());
    const std::string url = "https://cdn.test/quick" + std::to_string(waits.size()) + ".mp3";
    ASSERT_EQ(settle(channels::load_url("music"_kw, Value(url), Value(url))).get("success"_kw), Value(true));
    if (end == End::settled) press->complete();
    if (end == End::failed) press->complete_error(std::make_exception_ptr(Error("sync failed")));
    press.reset();
    loop.run_until_idle();
  }
  for (std::size_t i = 0; i < waits.size(); ++i) EXPECT_TRUE(waits[i].expired()) << "press " << i << "'s wait is kept";

  async::Completer<void> on;
  wait_for_late(on.future());
  out("music").held = {"load_url"};
  const async::Future<Value> slow = channels::load_url("music"_kw, Value("https://cdn.test/slow.mp3"), Value("slow"));
  loop.advance(channels::kFetchingWordsAfter + 10ms);
  EXPECT_EQ(readied, 1) << "only the press still on hears of the slow file";
  out("music").release("load_url");
  EXPECT_EQ(settle(slow).get("success"_kw), Value(true));
  on.complete();
  loop.run_until_idle();
  EXPECT_TRUE(waits.back().expired());
}

TEST_F(PlaybackSyncTest, AnEmptyChannelGetsItsVolumeBeforeItsFirstLoad) {
  set_ui("ui/music-volume"_kw, 30);
  const Value map = state_map();
  EXPECT_EQ(settle(coordinator::sync_channel("music"_kw, map, false, Value(), 0).future()),
            target("a", "https://cdn.test/a.mp3"));
  EXPECT_EQ(channels::volume_target("music"_kw), Value(0.3));
  const std::vector<std::string> music = calls("music");
  ASSERT_GE(music.size(), 2u);
  EXPECT_EQ(music[0], "load_url https://cdn.test/a.mp3");
  EXPECT_EQ(music[1], "set_volume 0.3") << "the load applies the volume set before it";
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false)) << "played after the load";
}

TEST_F(PlaybackSyncTest, BlankTargetsStopTheChannelUnlessAnAssetStillAwaitsItsUrl) {
  ASSERT_EQ(
      settle(channels::load_url("ambience"_kw, Value("https://cdn.test/rain.ogg"), Value("rain"))).get("success"_kw),
      Value(true));
  const Value previous = target("rain", "https://cdn.test/rain.ogg");
  clear_calls();
  const Value waiting = edn(R"({:current-ambience-asset-id "c" :current-ambience-url "  "})");
  EXPECT_EQ(settle(coordinator::sync_channel("ambience"_kw, waiting, false, previous, 0).future()), previous);
  EXPECT_TRUE(calls("ambience").empty()) << "left alone until the URL arrives";

  const Value none = edn(R"({:current-ambience-asset-id nil :current-ambience-url nil})");
  EXPECT_EQ(settle(coordinator::sync_channel("ambience"_kw, none, false, previous, 0).future()),
            target(nullptr, nullptr));
  EXPECT_EQ(calls("ambience"), (std::vector<std::string>{"fade_to_volume 0.0", "stop"}));
  EXPECT_EQ(channels::channel_snapshot("ambience"_kw).get("loaded?"_kw), Value(false));
}

TEST_F(PlaybackSyncTest, AChannelHoldingItsTargetsAssetIsNeverReloadedWhateverTheUrl) {
  ASSERT_EQ(settle(channels::load_url("music"_kw, Value("https://cdn.test/a.mp3?v=1"), Value("a"))).get("success"_kw),
            Value(true));
  clear_calls();
  const Value map = edn(R"({:current-song-asset-id "a" :current-song-url "https://cdn.test/a.mp3?v=2"})");
  EXPECT_FALSE(coordinator::is_channel_needs_sync("music"_kw, coordinator::channel_target("music"_kw, map)));
  EXPECT_EQ(settle(coordinator::sync_channel("music"_kw, map, false, Value(), 0).future()),
            target("a", "https://cdn.test/a.mp3?v=2"));
  EXPECT_TRUE(calls("music").empty());
  // Nothing loaded: a target with only a URL, or only an asset id, needs a sync.
  EXPECT_TRUE(coordinator::is_channel_needs_sync("ambience"_kw, target(nullptr, "https://x")));
  EXPECT_TRUE(coordinator::is_channel_needs_sync("ambience"_kw, target("rain", nullptr)));
  EXPECT_FALSE(coordinator::is_channel_needs_sync("ambience"_kw, target(nullptr, nullptr)));
}

TEST_F(PlaybackSyncTest, EffectiveVolumes) {
  struct Case {
    const char* name;
    Value target;  // recorded on the channel first (nil: none)
    Value mute;
    Value live;
    double expected;
  };
  const std::vector<Case> cases = {
      {"recorded target wins over mute", 0.7, "muted"_kw, 20, 0.7},
      {"muted", Value(), "muted"_kw, 80, 0.0},
      {"transitioning is not muted", Value(), "transitioning"_kw, 80, 0.8},
      {"live volume", Value(), "unmuted"_kw, 45, 0.45},
      {"above 100", Value(), "unmuted"_kw, 130, 1.0},
      {"below 0", Value(), "unmuted"_kw, -5, 0.0},
  };
  for (const Case& c : cases) {
    (void)settle(channels::dispose_all());  // forgets any recorded target
    if (!c.target.is_nil()) channels::set_volume_target("music"_kw, c.target.as_number());
    set_ui("ui/music-mute-state"_kw, c.mute);
    set_ui("ui/music-volume"_kw, c.live);
    EXPECT_DOUBLE_EQ(coordinator::effective_channel_volume("music"_kw), c.expected) << c.name;
  }
}

TEST_F(PlaybackSyncTest, OnlyTheHostBootstrapsAnAnchorAndOnlyOneAtATime) {
  set_playback("{:session-playback/anchor-started-at-ms 0}");
  ASSERT_EQ(settle(channels::load_url("music"_kw, Value("https://cdn.test/a.mp3"), Value("a"))).get("success"_kw),
            Value(true));
  out("music").position = 1234;
  hold_replies = true;
  const async::Future<Value> first = coordinator::bootstrap_host_anchor(state_map()).future();
  loop.run_until_idle();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(settle(coordinator::bootstrap_host_anchor(state_map()).future()), Value());
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].intent, "play");
  EXPECT_EQ(submitted[0].payload, edn(R"({:session-id "s1" :anchor-position-ms 1234})"));
  EXPECT_TRUE(submitted[0].keep_message) << "nobody pressed: what the Session tab says stays";
  held[0].complete(Value::map({{"success"_kw, true}}));
  EXPECT_EQ(settle(first), Value::map({{"success"_kw, true}}));
  EXPECT_FALSE(playback::cells().anchor_bootstrap_in_progress);

  // A failing submission clears the flag too, and a member never submits.
  held.clear();
  const async::Future<Value> failing = coordinator::bootstrap_host_anchor(state_map()).future();
  loop.run_until_idle();
  held[0].complete_error(std::make_exception_ptr(Error("offline")));
  loop.run_until_idle();
  EXPECT_THROW(failing.get(), Error);
  EXPECT_FALSE(playback::cells().anchor_bootstrap_in_progress);
  set_ui("ui/current-user-id"_kw, "user-2");
  EXPECT_EQ(settle(coordinator::bootstrap_host_anchor(state_map()).future()), Value());
  EXPECT_EQ(submitted.size(), 2u);
  // A session with an anchor, or paused, needs none.
  set_ui("ui/current-user-id"_kw, "user-1");
  set_playback("{:session-playback/anchor-started-at-ms 5}");
  EXPECT_EQ(settle(coordinator::bootstrap_host_anchor(state_map()).future()), Value());
  EXPECT_EQ(submitted.size(), 2u);
}

TEST_F(PlaybackSyncTest, AFailedMusicLoadIsLoggedAndSkippedOnceWhileAnAmbienceFailureIsSilent) {
  log::Capture captured;
  const Value map = state_map();
  // The outputs exist before the loads, so that they can be scripted to fail.
  (void)channels::ensure_player("music"_kw);
  (void)channels::ensure_player("ambience"_kw);
  out("music").failing = {"load_url"};
  out("ambience").failing = {"load_url"};
  const Value previous = target("old", "https://cdn.test/old.mp3");
  EXPECT_EQ(settle(coordinator::sync_channel("ambience"_kw, map, false, previous, 0).future()), previous);
  EXPECT_TRUE(submitted.empty());
  EXPECT_TRUE(captured.lines().empty());

  EXPECT_EQ(settle(coordinator::sync_channel("music"_kw, map, false, previous, 0).future()), previous);
  ASSERT_EQ(submitted.size(), 1u);
  EXPECT_EQ(submitted[0].intent, "member-ready-for-next");
  EXPECT_EQ(submitted[0].payload, edn(R"({:session-id "s1" :asset-list-type :song :member-current-asset-id "a"})"));
  EXPECT_TRUE(submitted[0].preserve_loading) << "a skip leaves the loading action alone";
  const std::vector<std::string> lines = captured.lines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0].rfind("music_asset_load_failed {:session-id \"s1\", :failure {:error {:code :load-failed", 0), 0u)
      << lines[0];
  EXPECT_EQ(lines[1].rfind("music_asset_unplayable ", 0), 0u);
  EXPECT_EQ(lines[2].rfind("music_asset_skip_submitted ", 0), 0u);
}

// Regression: a backend that names the broken song again after its skip (a one-song list) was
// told of it again at every sync that followed, thousands of times a minute. A song is reported
// once until the music plays again; another broken song is reported once too.
TEST_F(PlaybackSyncTest, AnUnplayableSongIsReportedOnceUntilTheMusicPlaysAgain) {
  log::Capture captured;
  (void)channels::ensure_player("music"_kw);
  (void)channels::ensure_player("ambience"_kw);
  out("music").failing = {"load_url", "handoff_to_url"};
  int replies = 0;
  reply = [&](const Submitted& s) {
    // Each skip names the same song as the next one (capped, so that a loop ends here).
    const Value asset = s.payload.get("member-current-asset-id"_kw);
    return ++replies <= 20 ? Value::map({{"success"_kw, true}, {"next-asset-id"_kw, asset}})
                           : Value::map({{"success"_kw, true}});
  };
  const auto unplayable = [&] {
    int n = 0;
    for (const std::string& line : captured.lines()) n += line.rfind("music_asset_unplayable ", 0) == 0 ? 1 : 0;
    return n;
  };
  sync_once();
  settle();
  EXPECT_EQ(intents(), (std::vector<std::string>{"member-ready-for-next"}));
  EXPECT_EQ(unplayable(), 1);

  // Another broken song is reported; back on the first, nothing more is said.
  set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
  sync_once();
  settle();
  set_playback(R"({:session-playback/current-song-asset [:asset/id "a"]})");
  sync_once();
  settle();
  EXPECT_EQ(submitted.size(), 2u);
  EXPECT_EQ(submitted[1].payload.get("member-current-asset-id"_kw), Value("b"));
  EXPECT_EQ(unplayable(), 2);

  // Once music plays, a later failure of the same song is news again.
  out("music").failing.clear();
  sync_once();
  settle();
  ASSERT_EQ(coordinator::loaded_target("music"_kw).get("asset-id"_kw), Value("a"));
  out("music").failing = {"load_url", "handoff_to_url"};
  set_playback(R"({:session-playback/current-song-asset [:asset/id "b"]})");
  sync_once();
  settle();
  EXPECT_EQ(submitted.size(), 3u);
  EXPECT_EQ(submitted[2].payload.get("member-current-asset-id"_kw), Value("b"));
}

// Regression: with no sound server, or a cache that could not write (a full disk), every song
// this device could not play was reported to the session as unplayable, and the table moved on
// for everyone. Such a failure is this member's: it is told in words, nothing is reported, and the
// song plays here once the device is well again.
TEST_F(PlaybackSyncTest, ALocalAudioFailureIsToldToTheMemberAndRetriedNeverReportedToTheSession) {
  struct Case {
    const char* name;
    zorva::audio::LocalAudioFailure::Part part;
    const char* words;
  };
  const std::vector<Case> cases = {
      {"no sound server", zorva::audio::LocalAudioFailure::Part::output, "sound output is unavailable"},
      {"a full disk", zorva::audio::LocalAudioFailure::Part::cache, "no room to store the songs"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    (void)channels::ensure_player("music"_kw);
    (void)channels::ensure_player("ambience"_kw);
    out("music").failing = {"load_url", "handoff_to_url"};
    out("music").failure = [&c](const std::string&) {
      return std::make_exception_ptr(zorva::audio::LocalAudioFailure(c.part, "the device's own trouble"));
    };
    reply = [](const Submitted&) { return Value::map({{"success"_kw, true}, {"next-asset-id"_kw, "b"}}); };
    (void)settle(coordinator::sync().future());
    loop.run_until_idle();
    EXPECT_TRUE(intents().empty()) << "nothing is reported to the session";
    const Value shown = app::state::queries::get_session_api_error();
    ASSERT_TRUE(shown.is_string());
    EXPECT_NE(std::string(shown.as_string()).find(c.words), std::string::npos) << shown.as_string();
    EXPECT_TRUE(coordinator::loaded_target("music"_kw).is_nil());

    // Well again: the next try plays the session's song and the words go.
    out("music").failing.clear();
    loop.advance(coordinator::kLocalAudioRetry);
    loop.run_until_idle();
    EXPECT_EQ(coordinator::loaded_target("music"_kw).get("asset-id"_kw), Value("a"));
    EXPECT_TRUE(app::state::queries::get_session_api_error().is_nil());
    EXPECT_TRUE(intents().empty());
    (void)settle(channels::dispose_all());
  }
}

TEST_F(PlaybackSyncTest, PauseSyncPausesWhatPlaysAndStartsOnlyChannelsThatHoldTheirTarget) {
  const Value map = state_map();
  ASSERT_EQ(settle(channels::load_url("music"_kw, Value("https://cdn.test/a.mp3"), Value("a"))).get("success"_kw),
            Value(true));
  ASSERT_EQ(
      settle(channels::load_url("ambience"_kw, Value("https://cdn.test/old.ogg"), Value("old"))).get("success"_kw),
      Value(true));
  clear_calls();
  settle(coordinator::sync_pause(map, false, 0).future());
  const std::vector<std::string> music = calls("music");
  EXPECT_NE(std::find(music.begin(), music.end(), "play"), music.end()) << "the music holds its target";
  EXPECT_TRUE(calls("ambience").empty()) << "an out-of-date channel is never started here";

  clear_calls();
  out("music").is_completed = true;
  (void)settle(channels::pause("music"_kw));
  clear_calls();
  settle(coordinator::sync_pause(map, false, 0).future());
  EXPECT_TRUE(calls("music").empty()) << "a finished song is the song-end recovery's";

  out("music").is_completed = false;
  settle(coordinator::sync_pause(map, true, 0).future());
  EXPECT_TRUE(calls("music").empty()) << "already paused";
  (void)settle(channels::play("ambience"_kw, false));
  clear_calls();
  settle(coordinator::sync_pause(map, true, 0).future());
  EXPECT_EQ(calls("ambience").back(), "set_paused true");
  playback::cells().sync_generation = 5;
  clear_calls();
  settle(coordinator::sync_pause(map, false, 4).future());
  EXPECT_TRUE(calls("music").empty()) << "a stale pause sync does nothing";
}

}  // namespace playback_sync_test
}  // namespace zorva::testing
