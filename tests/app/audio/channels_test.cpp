/*
 * Runs the audio channel operations against scripted outputs on a hand-driven loop, then checks
 * the result maps, the recorded output calls, the channel state and the background reports. The
 * fixture installs its own output factory and background handler in the module's slots, so an
 * output built for a channel lands in a map under that channel's name, and a report becomes a line
 * such as "music playing". The channels are reached through free functions whose state outlives a
 * test, so teardown disposes them. A channel needs a load before a test can look up its output,
 * and results arrive in futures that complete only while the loop is run.
 */
#include "app/audio/channels.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/data/config.h"
#include "app/usage/egress.h"
#include "core/async.h"
#include "core/edn.h"
#include "core/error.h"
#include "support/scripted_output.h"

namespace zorva {
namespace channels_test {

namespace channels = app::audio::channels;
using testing::ScriptedOutput;
using zorva::audio::BackgroundPlaybackState;

std::string state_name(BackgroundPlaybackState state) {
  switch (state) {
    case BackgroundPlaybackState::playing:
      return "playing";
    case BackgroundPlaybackState::paused:
      return "paused";
    case BackgroundPlaybackState::stopped:
      return "stopped";
  }
  // Reached only for a value outside the three enumerators. With no default label, compilers can
  // warn when a new enumerator is left out above.
  return "?";
}

// Member order matters here. The two slot scopes are declared after the containers and flags their
// lambdas use through this, so they are destroyed first and no installed lambda outlives what it
// touches.
class ChannelsTest : public ::testing::Test {
 protected:
  // Time moves only when a test advances it, so a delay can be checked to the millisecond.
  // Declared first, it is destroyed after the other members.
  async::ManualLoop loop;
  // Holds the latest output for a channel name; a second factory call for the same name replaces
  // the entry.
  std::map<std::string, std::shared_ptr<ScriptedOutput>> outputs;
  // Counts factory calls, which tells a reused output from a new one and shows when a refused call
  // built nothing.
  int made = 0;
  std::vector<std::string> background;
  // When set, a report is still logged before its future fails, so the log shows attempts and not
  // successes.
  bool background_fails = false;
  api::config::ScopedConfig config{hosted_config()};
  // The channel and the map share ownership of the output, so a test can script it beforehand and
  // still read its calls after the channel has let go of it.
  SlotScope<channels::OutputFactory> factory{channels::output_factory_slot(), [this](const std::string& name) {
                                               ++made;
                                               auto out = std::make_shared<ScriptedOutput>();
                                               outputs[name] = out;
                                               return std::shared_ptr<channels::OutputChannel>(out);
                                             }};
  SlotScope<channels::BackgroundState> bg{
      channels::background_state_slot(), [this](std::string channel, BackgroundPlaybackState state) {
        background.push_back(channel + " " + state_name(state));
        if (background_fails) return async::Future<bool>::failed(std::make_exception_ptr(Error("service gone")));
        return async::Future<bool>::ready(true);
      }};

  // Static because it runs while the fixture's members are still being initialised. Only the two
  // asset hosts differ from the built-in configuration, and the egress test builds its URLs on
  // them.
  static api::config::Config hosted_config() {
    api::config::Config c = api::config::Config::built_in();
    c.asset_download_host = "download.assets.test";
    c.asset_object_host = "objects.assets.test";
    return c;
  }

  // Pending egress is shared by the process, so bytes left by an earlier test would otherwise add
  // to this one's total.
  void SetUp() override { app::usage::egress::clear(); }
  void TearDown() override {
    // Removed first, because a test may have installed a callback that refers to its own locals,
    // and those are gone by the time this runs.
    channels::set_on_completed(nullptr);
    (void)channels::dispose_all();
    // Disposal may still have work queued on the loop. It has to run now, while the outputs and
    // the background log it may touch still exist.
    loop.run_until_idle();
    app::usage::egress::clear();
  }

  // Runs what is ready, then jumps from timer to timer until the future completes, so a play with
  // its 50 ms fade delay finishes without real waiting. With no timer left the loop ends, so a
  // future stuck on a held output call fails the expectation instead of hanging. It moves time as
  // far as it needs; tests that look at a moment in between advance the loop themselves.
  Value settle(async::Future<Value> f) {
    loop.run_until_idle();
    while (!f.is_ready() && loop.advance_to_next_timer()) {
    }
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }

  // Throws if no output was ever built for the name, so load the channel first. Fetch the
  // reference again after a disposal, since the next load puts another output in the map.
  ScriptedOutput& out(const char* name) { return *outputs.at(name); }

  // A failed ASSERT returns from this helper only; the calling test goes on.
  void load(const Value& channel, const char* url, const Value& asset = Value()) {
    ASSERT_EQ(settle(channels::load_url(channel, Value(url), asset)).get("success"_kw), Value(true));
  }
};

// An unknown channel throws from the call itself, not through the future, which is why the loop is
// never run here.
TEST_F(ChannelsTest, AnUnknownChannelIsThrownBeforeAnythingHappens) {
  const std::vector<std::function<void()>> ops = {
      [] { (void)channels::play("video"_kw); },
      [] { (void)channels::load_url("video"_kw, Value("https://x/a.mp3")); },
      [] { (void)channels::seek_ms("video"_kw, Value(10)); },
      [] { (void)channels::set_volume("video"_kw, 0.5); },
      [] { (void)channels::channel_snapshot("video"_kw); },
  };
  for (const auto& op : ops) {
    try {
      op();
      // Reached only when the operation returned without throwing.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Invalid audio playback channel");
      EXPECT_EQ(e.data(), Value::map({{"channel"_kw, "video"_kw},
                                      {"valid-channels"_kw, Value::set({"music"_kw, "ambience"_kw})}}));
    }
  }
  // The channel is checked before the factory is asked for an output.
  EXPECT_EQ(made, 0);
}

TEST_F(ChannelsTest, ABlankOrMissingUrlIsRefusedWithoutTouchingTheChannel) {
  // Blank, nil, empty and not a string at all: the four inputs give the same error from each of
  // the three operations that take a URL.
  const Value urls[] = {Value("   "), Value(), Value(""), Value(42)};
  for (const Value& url : urls) {
    for (const Value& result :
         {settle(channels::load_url("music"_kw, url)), settle(channels::crossfade_url("ambience"_kw, url)),
          settle(channels::handoff_url("music"_kw, url, Value(), Value(10)))}) {
      EXPECT_EQ(result.get("success"_kw), Value(false)) << edn::print(url);
      EXPECT_EQ(result.get("error"_kw),
                Value::map({{"code"_kw, "invalid-url"_kw}, {"message"_kw, "Audio URL must be a non-blank string."}}));
    }
  }
  EXPECT_EQ(made, 0);
  EXPECT_TRUE(background.empty());
  // A refused URL does not count as a load, so the generation stays at zero.
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("generation"_kw), Value(0.0));
}

// Before a load the volume is already 1.0 but its target is nil, and ambience is marked as looping
// where music is not.
TEST_F(ChannelsTest, AFreshChannelsSnapshotAndPlayOrSeekBeforeALoad) {
  for (const Value& channel : {"music"_kw, "ambience"_kw}) {
    EXPECT_EQ(channels::channel_snapshot(channel), Value::map({{"channel"_kw, channel},
                                                               {"url"_kw, Value()},
                                                               {"volume"_kw, 1.0},
                                                               {"volume-target"_kw, Value()},
                                                               {"looping?"_kw, channel == "ambience"_kw},
                                                               {"paused?"_kw, true},
                                                               {"generation"_kw, 0.0},
                                                               {"loaded?"_kw, false},
                                                               {"playing?"_kw, false}}));
  }
  // A missing source comes back as an unsuccessful result, unlike an unknown channel, which
  // throws.
  EXPECT_EQ(settle(channels::play("ambience"_kw)),
            Value::map({{"error"_kw, Value::map({{"code"_kw, "no-source-loaded"_kw},
                                                 {"message"_kw, "Load a URL before calling play!."}})},
                        {"channel"_kw, "ambience"_kw},
                        {"success"_kw, false}}));
  EXPECT_EQ(settle(channels::seek_ms("music"_kw, Value(100))).get("error"_kw).get("message"_kw),
            Value("Load a URL before seeking."));
  // With nothing loaded the position is 0, and it is answered without waiting for a timer.
  const async::Future<std::int64_t> position = channels::current_position_ms();
  loop.run_until_idle();
  EXPECT_EQ(position.get(), 0);
}

TEST_F(ChannelsTest, TheFirstLoadOfEachChannel) {
  for (const Value& channel : {"music"_kw, "ambience"_kw}) {
    const std::string name(channel == "music"_kw ? "music" : "ambience");
    // The spaces around the URL are trimmed once for both uses: the result and the output see the
    // same trimmed text.
    const Value result = settle(channels::load_url(channel, Value("  https://cdn.test/a.mp3 "), Value("a1")));
    EXPECT_EQ(result, Value::map({{"asset-id"_kw, "a1"},
                                  {"channel"_kw, channel},
                                  {"success"_kw, true},
                                  {"url"_kw, "https://cdn.test/a.mp3"}}));
    const bool looping = channel == "ambience"_kw;
    // The order is part of the check: volume and looping are applied after the source is loaded.
    EXPECT_EQ(out(name.c_str()).calls,
              (std::vector<std::string>{"load_url https://cdn.test/a.mp3", "set_volume 1.0",
                                        std::string("set_looping ") + (looping ? "true" : "false")}));
    EXPECT_EQ(bool(out(name.c_str()).on_completed), !looping) << "only the music reports its end";
    const Value snap = channels::channel_snapshot(channel);
    EXPECT_EQ(snap.get("generation"_kw), Value(1.0));
    EXPECT_EQ(snap.get("volume"_kw), Value(1.0));
    // The load fills in the target, which was nil on a fresh channel.
    EXPECT_EQ(snap.get("volume-target"_kw), Value(1.0));
    EXPECT_EQ(snap.get("paused?"_kw), Value(true));
    EXPECT_EQ(snap.get("looping?"_kw), Value(looping));
    EXPECT_EQ(snap.get("loaded?"_kw), Value(true));
    EXPECT_EQ(channels::loaded_asset_id(channel), Value("a1"));
  }
  EXPECT_TRUE(background.empty()) << "a loaded source is paused until played";
}

TEST_F(ChannelsTest, PlayFadesInAfterTheDelayAndPauseFadesOutThenSettles) {
  load("music"_kw, "https://cdn.test/a.mp3");
  channels::set_volume_target("music"_kw, 0.8);
  out("music").calls.clear();
  const async::Future<Value> playing = channels::play("music"_kw);
  loop.run_until_idle();
  // The output is silenced before it starts, so nothing is heard at full volume ahead of the fade.
  EXPECT_EQ(out("music").calls, (std::vector<std::string>{"set_volume 0.0", "play"}));
  // 49 ms and then 1 ms bracket the delay: at 49 there are still two calls, at 50 the fade is the
  // third.
  loop.advance(std::chrono::milliseconds(49));
  EXPECT_EQ(out("music").calls.size(), 2u) << "the fade waits 50 ms";
  loop.advance(std::chrono::milliseconds(1));
  ASSERT_TRUE(playing.is_ready());
  EXPECT_EQ(playing.get(), Value::map({{"channel"_kw, "music"_kw}, {"success"_kw, true}}));
  EXPECT_EQ(out("music").calls.back(), "fade_to_volume 0.8");
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("playing?"_kw), Value(true));
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false));

  out("music").calls.clear();
  const async::Future<Value> paused = channels::pause("music"_kw);
  loop.run_until_idle();
  // Pausing starts its fade at once, without the delay that play has. The output itself is paused
  // only after that fade, so the sound is not cut off.
  EXPECT_EQ(out("music").calls, (std::vector<std::string>{"fade_to_volume 0.0"}));
  loop.advance(std::chrono::milliseconds(50));
  ASSERT_TRUE(paused.is_ready());
  EXPECT_EQ(paused.get(), Value::map({{"channel"_kw, "music"_kw}, {"paused?"_kw, true}, {"success"_kw, true}}));
  EXPECT_EQ(out("music").calls.back(), "set_paused true");
  EXPECT_EQ(background, (std::vector<std::string>{"music playing", "music paused"}));
}

// A play pressed while a pause still fades turns the fade back and the output is never paused; a
// pause pressed during a fade-in leaves the output paused, never started again by the fade-in.
TEST_F(ChannelsTest, APlayOrPauseBegunDuringTheOthersFadeOwnsTheOutput) {
  load("music"_kw, "https://cdn.test/a.mp3");
  ScriptedOutput& music = out("music");
  // A three second fade leaves room to act in the middle of it, one second in.
  music.fade_lasts = std::chrono::seconds(3);
  channels::set_volume_target("music"_kw, 0.8);
  (void)settle(channels::play("music"_kw));

  music.calls.clear();
  const async::Future<Value> pausing = channels::pause("music"_kw);
  loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true)) << "paused from the fade's start";
  (void)settle(channels::play("music"_kw));
  // Nothing settled the pause directly. It completed while the loop ran for the play, and reports
  // that it was superseded instead of pausing the output.
  ASSERT_TRUE(pausing.is_ready());
  EXPECT_EQ(pausing.get().get("superseded?"_kw), Value(true));
  // The output never stopped, so the second play sends neither "set_volume 0.0" nor "play"; it
  // only turns the fade back up to 0.8.
  EXPECT_EQ(music.calls, (std::vector<std::string>{"fade_to_volume 0.0", "fade_to_volume 0.8"}));
  EXPECT_TRUE(music.is_playing);
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false));

  (void)settle(channels::pause("music"_kw));
  music.calls.clear();
  const async::Future<Value> starting = channels::play("music"_kw);
  loop.run_until_idle();
  // The state changes when play is pressed, before the fade has even begun.
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false));
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("playing?"_kw), Value(true));
  loop.advance(std::chrono::seconds(1));
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(false)) << "playing from the fade's start";
  const async::Future<Value> stopping = channels::pause("music"_kw);
  (void)settle(stopping);
  ASSERT_TRUE(starting.is_ready());
  EXPECT_EQ(starting.get().get("superseded?"_kw), Value(true));
  // After the fade to 0.0 comes only the pause. A superseded fade-in that carried on would show up
  // here as another start.
  EXPECT_EQ(music.calls, (std::vector<std::string>{"set_volume 0.0", "play", "fade_to_volume 0.8", "fade_to_volume 0.0",
                                                   "set_paused true"}));
  EXPECT_FALSE(music.is_playing);
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));
}

TEST_F(ChannelsTest, AFailedFadeInOrAnOutputThatDidNotStartIsPlayedWithItsVolume) {
  struct Case {
    const char* name;
    bool fade_fails;
    bool play_starts;
  };
  // Two ways to end up without a proper fade-in: the fade call fails, or the fade works but the
  // output is not playing afterwards. Both must end in a start that also restores the volume, or
  // the channel would stay silent while reported as playing.
  for (const Case c : {Case{"fade fails", true, true}, Case{"did not start", false, false}}) {
    load("ambience"_kw, "https://cdn.test/rain.ogg");
    out("ambience").failing = c.fade_fails ? std::set<std::string>{"fade_to_volume"} : std::set<std::string>{};
    out("ambience").play_starts = c.play_starts;
    out("ambience").calls.clear();
    EXPECT_EQ(settle(channels::play("ambience"_kw)).get("success"_kw), Value(true)) << c.name;
    EXPECT_EQ(out("ambience").calls.back(), "play_and_restore_volume 1.0") << c.name;
    // Stopping a playing channel fades it out as well, so the failure is lifted before the
    // cleanup.
    out("ambience").failing.clear();
    (void)settle(channels::stop("ambience"_kw));
  }
}

// A short sound, or one played from near its end, can end during its fade-in; with the fade
// failing or not, it is finished and stays so.
TEST_F(ChannelsTest, ASoundThatEndsDuringItsFadeInIsNotStartedAgain) {
  for (const bool fade_fails : {false, true}) {
    load("music"_kw, "https://cdn.test/short.mp3");
    // Holding the fade keeps play waiting inside it, so the sound can be made to end at exactly
    // that point.
    out("music").held = {"fade_to_volume"};
    out("music").calls.clear();
    const async::Future<Value> playing = channels::play("music"_kw);
    loop.advance(std::chrono::milliseconds(50));
    ASSERT_EQ(out("music").calls.back(), "fade_to_volume 1.0");
    out("music").is_playing = false;
    // This flag makes the difference. An output that is not playing and not completed counts as
    // one that never started, and would be started again.
    out("music").is_completed = true;
    if (fade_fails)
      out("music").pending.at("fade_to_volume").complete_error(std::make_exception_ptr(Error("fade_to_volume broke")));
    else
      out("music").release("fade_to_volume");
    EXPECT_EQ(settle(playing).get("success"_kw), Value(true)) << fade_fails;
    EXPECT_EQ(std::count(out("music").calls.begin(), out("music").calls.end(), "play_and_restore_volume 1.0"), 0)
        << fade_fails;
    // The same output serves the next round, so its script has to be put back before the stop.
    out("music").held.clear();
    out("music").is_completed = false;
    (void)settle(channels::stop("music"_kw));
  }
}

// After a failed fade-in the sound is started again with its volume; when it ends while that start
// is awaited, it is finished too, and the check for a stopped output must not start it a third time.
TEST_F(ChannelsTest, ASoundThatEndsWhileAFailedFadeInRestartsItIsNotStartedAgain) {
  load("music"_kw, "https://cdn.test/short.mp3");
  out("music").failing = {"fade_to_volume"};
  out("music").held = {"play_and_restore_volume"};
  out("music").calls.clear();
  const async::Future<Value> playing = channels::play("music"_kw);
  loop.advance(std::chrono::milliseconds(50));
  ASSERT_EQ(out("music").calls.back(), "play_and_restore_volume 1.0");
  out("music").held.clear();
  // The sound ends before the held start is released, so the check after that start already sees a
  // completed output.
  out("music").is_playing = false;
  out("music").is_completed = true;
  out("music").release("play_and_restore_volume");
  EXPECT_EQ(settle(playing).get("success"_kw), Value(true));
  // The one start is the answer to the failed fade; a second would come from the later check
  // mistaking the ended sound for a stopped output.
  EXPECT_EQ(std::count(out("music").calls.begin(), out("music").calls.end(), "play_and_restore_volume 1.0"), 1);
}

TEST_F(ChannelsTest, StopKeepsTheOutputButForgetsTheSourceAndVolumes) {
  load("music"_kw, "https://cdn.test/a.mp3", Value("a1"));
  channels::set_volume_target("music"_kw, 0.3);
  (void)settle(channels::play("music"_kw, false));
  out("music").calls.clear();
  EXPECT_EQ(settle(channels::stop("music"_kw)), Value::map({{"channel"_kw, "music"_kw}, {"success"_kw, true}}));
  // Stop fades to silence before it stops the output.
  EXPECT_EQ(out("music").calls, (std::vector<std::string>{"fade_to_volume 0.0", "stop"}));
  const channels::ChannelState& s = channels::channel_state("music"_kw);
  EXPECT_EQ(s.player.get(), outputs.at("music").get());
  EXPECT_EQ(s.source, nullptr);
  // The generation goes back to zero here; it is not a count for the life of the output.
  EXPECT_EQ(s.generation, 0);
  EXPECT_EQ(s.volume, 1.0);
  EXPECT_FALSE(s.volume_target.has_value());
  EXPECT_TRUE(s.asset_id.is_nil());
  EXPECT_EQ(background.back(), "music stopped");
  load("music"_kw, "https://cdn.test/b.mp3");
  EXPECT_EQ(made, 1) << "the output lives on";
}

TEST_F(ChannelsTest, SetVolumeTouchesTheOutputOnlyForANewVolumeOnAPlayingChannel) {
  load("music"_kw, "https://cdn.test/a.mp3");
  const Ref<app::state::Cell> cell = channels::runtime_output_volume_atom("music"_kw);
  // Emptied first, so any later write to the cell can be noticed.
  channels::set_runtime_output_volume("music"_kw, Value());
  out("music").calls.clear();

  // Paused, the same volume as the target (1.0 since the load): nothing moves.
  EXPECT_EQ(settle(channels::set_volume("music"_kw, 1.0)).get("volume"_kw), Value(1.0));
  // The comparison is with the target, so a repeated volume is dropped before it reaches the cell
  // or the output.
  EXPECT_TRUE(out("music").calls.empty());
  EXPECT_TRUE(cell->value().is_nil());

  // Paused, a new volume: target and cell, output alone.
  EXPECT_EQ(settle(channels::set_volume("music"_kw, 1.7)).get("volume"_kw), Value(1.0)) << "clamped";
  EXPECT_EQ(settle(channels::set_volume("music"_kw, 0.4)).get("volume"_kw), Value(0.4));
  EXPECT_TRUE(out("music").calls.empty());
  // The cell follows the new volume even while paused, although the output is not told.
  EXPECT_EQ(cell->value(), Value(0.4));
  EXPECT_EQ(channels::volume_target("music"_kw), Value(0.4));

  (void)settle(channels::play("music"_kw, false));
  out("music").calls.clear();
  (void)settle(channels::set_volume("music"_kw, 0.6));
  EXPECT_EQ(out("music").calls, (std::vector<std::string>{"set_volume 0.6"}));

  // Output volume and fade: the output follows, the remembered volume does not.
  (void)settle(channels::set_output_volume("music"_kw, 0.2));
  EXPECT_EQ(cell->value(), Value(0.2));
  (void)settle(channels::fade_to_volume("music"_kw, 0.1));
  EXPECT_EQ(cell->value(), Value(0.2)) << "a fade leaves the cell to its animation";
  EXPECT_EQ(out("music").calls, (std::vector<std::string>{"set_volume 0.6", "set_volume 0.2", "fade_to_volume 0.1"}));
  // Still 0.6, although the output went to 0.2 and then faded to 0.1: those two operations change
  // only what is heard.
  EXPECT_EQ(channels::channel_state("music"_kw).volume, 0.6);
}

TEST_F(ChannelsTest, SeekAndHandoffPositionsAreWholeAndNeverNegative) {
  load("music"_kw, "https://cdn.test/a.mp3");
  // The result repeats the requested position, while the output receives it clamped: -500 is
  // reported but 0 is sought.
  EXPECT_EQ(settle(channels::seek_ms("music"_kw, Value(-500))).get("position-ms"_kw), Value(-500));
  EXPECT_EQ(out("music").calls.back(), "seek_ms 0");
  (void)settle(channels::seek_ms("music"_kw, Value(1234.9)));
  // Fractions are cut off, not rounded: 1234.9 becomes 1234.
  EXPECT_EQ(out("music").calls.back(), "seek_ms 1234");

  // A nil or negative start means the beginning, and 2500.6 is cut to 2500.
  const Value starts[] = {Value(), Value(-20), Value(2500.6)};
  const char* expected[] = {"0", "0", "2500"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(settle(channels::handoff_url("music"_kw, Value("https://cdn.test/b.mp3"), Value("b"), starts[i]))
                  .get("success"_kw),
              Value(true));
    const std::vector<std::string>& calls = out("music").calls;
    // One more call follows the handoff, so it is the last but one.
    EXPECT_EQ(calls[calls.size() - 2],
              std::string("handoff_to_url https://cdn.test/b.mp3 once 1500 ") + expected[i] + " 1.0");
  }
  // One load and three handoffs make four; the seeks do not count.
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("generation"_kw), Value(4.0));
}

TEST_F(ChannelsTest, ACrossfadeKeepsAVolumeSetMeanwhileAndAFailedOneKeepsTheOldSource) {
  load("ambience"_kw, "https://cdn.test/rain.ogg", Value("rain"));
  // Held so that the volume can change while the crossfade is still under way.
  out("ambience").held = {"crossfade_to_url"};
  const async::Future<Value> fade =
      channels::crossfade_url("ambience"_kw, Value("https://cdn.test/wind.ogg"), Value("wind"));
  loop.run_until_idle();
  EXPECT_TRUE(channels::channel_state("ambience"_kw).transitioning);
  channels::set_volume_target("ambience"_kw, 0.5);
  out("ambience").release("crossfade_to_url");
  const Value result = settle(fade);
  EXPECT_EQ(result.get("url"_kw), Value("https://cdn.test/wind.ogg"));
  // The target is read again once the crossfade ends. Without that the output would keep the
  // volume the crossfade began with, and the 0.5 set meanwhile would be lost.
  EXPECT_EQ(out("ambience").calls.back(), "set_volume 0.5");
  const channels::ChannelState& s = channels::channel_state("ambience"_kw);
  EXPECT_FALSE(s.transitioning);
  // The load left the channel paused and nobody played it; the crossfade itself starts playback.
  EXPECT_FALSE(s.paused);
  EXPECT_EQ(s.volume, 0.5);
  EXPECT_EQ(s.generation, 2);
  EXPECT_EQ(background.back(), "ambience playing");

  out("ambience").held.clear();
  // From here the crossfade fails, and the channel must go on describing the wind: same URL, same
  // asset, and a generation still at 2 from the load and the first crossfade.
  out("ambience").failing = {"crossfade_to_url"};
  const Value failed =
      settle(channels::crossfade_url("ambience"_kw, Value("https://cdn.test/fire.ogg"), Value("fire")));
  EXPECT_EQ(failed.get("error"_kw),
            Value::map({{"code"_kw, "crossfade-failed"_kw}, {"message"_kw, "crossfade_to_url broke"}}));
  EXPECT_FALSE(channels::channel_state("ambience"_kw).transitioning);
  EXPECT_EQ(channels::channel_state("ambience"_kw).url, Value("https://cdn.test/wind.ogg"));
  EXPECT_EQ(channels::loaded_asset_id("ambience"_kw), Value("wind"));
  EXPECT_EQ(channels::channel_state("ambience"_kw).generation, 2);
}

TEST_F(ChannelsTest, EveryOutputFailureBecomesItsCodeWithTheFailuresText) {
  // Pairs the output call made to fail with the operation run and the code it must report.
  struct Case {
    const char* method;
    std::function<async::Future<Value>()> op;
    const char* code;
  };
  const Value m = "music"_kw;
  const Value url("https://cdn.test/b.mp3");
  // The code names the operation and not the output call that failed: a failing "set_volume" gives
  // "play-failed" or "volume-failed", depending on who made the call. The lambdas hold the channel
  // and URL by reference, so both are declared before them.
  const std::vector<Case> cases = {
      {"load_url", [&] { return channels::load_url(m, url); }, "load-failed"},
      {"crossfade_to_url", [&] { return channels::crossfade_url(m, url); }, "crossfade-failed"},
      {"handoff_to_url", [&] { return channels::handoff_url(m, url, Value(), Value(0)); }, "handoff-failed"},
      {"set_volume", [&] { return channels::play(m); }, "play-failed"},
      {"set_paused", [&] { return channels::pause(m); }, "pause-failed"},
      {"stop", [&] { return channels::stop(m); }, "stop-failed"},
      {"seek_ms", [&] { return channels::seek_ms(m, Value(5)); }, "seek-failed"},
      {"fade_to_volume", [&] { return channels::fade_out(m); }, "fade-out-failed"},
      {"set_volume", [&] { return channels::set_output_volume(m, 0.25); }, "volume-failed"},
      {"fade_to_volume", [&] { return channels::fade_to_volume(m, 0.25); }, "volume-fade-failed"},
  };
  for (const Case& c : cases) {
    load(m, "https://cdn.test/a.mp3", Value("a"));
    (void)settle(channels::play(m, false));
    // Set only after the load and play, so the failure hits the operation under test and not its
    // preparation.
    out("music").failing = {c.method};
    const Value result = settle(c.op());
    EXPECT_EQ(result, Value::map({{"error"_kw, Value::map({{"code"_kw, Value::keyword(c.code)},
                                                           {"message"_kw, std::string(c.method) + " broke"}})},
                                  {"channel"_kw, m},
                                  {"success"_kw, false}}))
        << c.code << " " << edn::print(result);
    // A failure must also close any transition the operation opened.
    EXPECT_FALSE(channels::channel_state(m).transitioning) << c.code;
    if (std::string(c.code) != "stop-failed") {
      EXPECT_EQ(channels::loaded_asset_id(m), Value("a")) << c.code;
    }
    // Lifted before the stop, which has to succeed so that the next case starts from an empty
    // channel.
    out("music").failing.clear();
    (void)settle(channels::stop(m));
  }
}

TEST_F(ChannelsTest, TheBackgroundStateAndTheOutputVolumeCellAfterEachOperation) {
  // The background lines and the volume cell expected after one operation; a nil cell means the
  // operation left it alone or cleared it.
  struct Case {
    const char* name;
    std::function<async::Future<Value>()> op;
    std::vector<std::string> background;
    Value cell;
  };
  const Value m = "music"_kw;
  const std::vector<Case> cases = {
      {"load", [&] { return channels::load_url(m, Value("https://cdn.test/b.mp3")); }, {}, Value()},
      {"play", [&] { return channels::play(m); }, {"music playing"}, Value()},
      {"pause", [&] { return channels::pause(m); }, {"music paused"}, Value()},
      {"crossfade",
       [&] { return channels::crossfade_url(m, Value("https://cdn.test/b.mp3")); },
       {"music playing"},
       Value()},
      {"handoff",
       [&] { return channels::handoff_url(m, Value("https://cdn.test/b.mp3"), Value(), Value(0)); },
       {"music playing"},
       Value()},
      {"seek", [&] { return channels::seek_ms(m, Value(10)); }, {}, Value()},
      {"fade out", [&] { return channels::fade_out(m); }, {}, Value()},
      {"set volume", [&] { return channels::set_volume(m, 0.3); }, {}, Value(0.3)},
      {"set output volume", [&] { return channels::set_output_volume(m, 0.2); }, {}, Value(0.2)},
      {"fade to volume", [&] { return channels::fade_to_volume(m, 0.1); }, {}, Value()},
      {"stop", [&] { return channels::stop(m); }, {"music stopped"}, Value()},
      {"dispose", [&] { return channels::dispose_all(); }, {"music stopped", "ambience stopped"}, Value()},
  };
  for (const Case& c : cases) {
    // The cases share one channel with no stop between them, so this load also has to work on what
    // the last case left, such as the transition a fade-out keeps open. It leaves the channel
    // paused, so every operation here starts from a paused channel.
    load(m, "https://cdn.test/a.mp3");
    // Cell and log are emptied after the load, so what is found later comes from the operation
    // alone.
    channels::set_runtime_output_volume(m, Value());
    background.clear();
    EXPECT_EQ(settle(c.op()).get("success"_kw), Value(true)) << c.name;
    EXPECT_EQ(background, c.background) << c.name;
    EXPECT_EQ(channels::runtime_output_volume_atom(m)->value(), c.cell) << c.name;
  }
}

TEST_F(ChannelsTest, AFailedStopLeavesTheStateAsItWasEvenAnOpenFadeOut) {
  load("music"_kw, "https://cdn.test/a.mp3", Value("a"));
  (void)settle(channels::fade_out("music"_kw));
  ASSERT_TRUE(channels::channel_state("music"_kw).transitioning) << "the fade-out leaves it open";
  out("music").failing = {"stop"};
  EXPECT_EQ(settle(channels::stop("music"_kw)).get("error"_kw).get("code"_kw), "stop-failed"_kw);
  const channels::ChannelState& s = channels::channel_state("music"_kw);
  // A failed stop must neither close the open fade-out nor forget the source, so the caller can
  // try again from the same state.
  EXPECT_TRUE(s.transitioning);
  EXPECT_EQ(s.asset_id, Value("a"));
  EXPECT_NE(s.source, nullptr);
  EXPECT_EQ(s.generation, 1);
}

TEST_F(ChannelsTest, ABackgroundServiceFailureNeverFailsAnOperation) {
  background_fails = true;
  load("music"_kw, "https://cdn.test/a.mp3");
  EXPECT_EQ(settle(channels::play("music"_kw, false)).get("success"_kw), Value(true));
  EXPECT_EQ(settle(channels::pause("music"_kw)).get("success"_kw), Value(true));
  EXPECT_EQ(settle(channels::stop("music"_kw)).get("success"_kw), Value(true));
  // Called directly, the update turns the service's failure into false. Had the failure passed
  // through, get would throw here.
  const async::Future<bool> told = channels::update_background_playback("music"_kw, BackgroundPlaybackState::paused);
  loop.run_until_idle();
  EXPECT_FALSE(told.get());
}

TEST_F(ChannelsTest, TheEndOfTheMusicPausesItsBackgroundStateAndCallsTheInstalledCallback) {
  int ended = 0;
  channels::set_on_completed([&] { ++ended; });
  load("music"_kw, "https://cdn.test/a.mp3");
  out("music").is_completed = true;
  EXPECT_TRUE(channels::playback_completed("music"_kw));
  EXPECT_FALSE(channels::playback_completed("ambience"_kw)) << "no output yet";
  // Plays the part of the output, which calls this when its sound ends.
  out("music").on_completed();
  loop.run_until_idle();
  EXPECT_EQ(ended, 1);
  // Loading reports nothing, so this single line comes from the end of the music.
  EXPECT_EQ(background, (std::vector<std::string>{"music paused"}));
  channels::set_on_completed(nullptr);
  // The output keeps its own handler after the callback is removed; a second end must then go by
  // without calling anything.
  out("music").on_completed();
  loop.run_until_idle();
  EXPECT_EQ(ended, 1);
}

TEST_F(ChannelsTest, HostedAssetSizesAreReportedOncePerUrlAndOtherUrlsAreNotAsked) {
  // Both URLs use the hosts set in the fixture's configuration, one for each host.
  const std::string hosted = "https://download.assets.test/v0/b/x/o/song.mp3?alt=media";
  const std::string object = "https://objects.assets.test/bucket/rain.ogg";
  load("music"_kw, hosted.c_str());
  load("music"_kw, hosted.c_str());
  load("ambience"_kw, object.c_str());
  load("ambience"_kw, "https://cdn.test/wind.ogg");
  // Two different hosted URLs at 4096 bytes each make 8192. Counting the repeated music URL again
  // would give 12288.
  EXPECT_EQ(app::usage::egress::pending_bytes(), 2 * 4096);
  for (const auto& [name, output] : outputs) {
    for (const std::string& call : output->calls) {
      EXPECT_EQ(call.find("content_length https://cdn.test"), std::string::npos) << call;
    }
  }
  EXPECT_TRUE(channels::firebase_asset_url(object));
  // The host decides: the same words in the path do not make a URL a hosted one.
  EXPECT_FALSE(channels::firebase_asset_url("https://example.test/assets.test"));
}

TEST_F(ChannelsTest, DisposeAllResetsEveryChannelAndTheNextUseMakesANewOutput) {
  load("music"_kw, "https://cdn.test/a.mp3");
  load("ambience"_kw, "https://cdn.test/rain.ogg");
  (void)settle(channels::set_output_volume("music"_kw, 0.5));
  // This copy keeps the old output alive after the channel and the map drop it, so its calls can
  // still be read and the new output cannot turn up at the same address.
  const std::shared_ptr<ScriptedOutput> old = outputs.at("music");
  EXPECT_EQ(settle(channels::dispose_all()), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(old->calls.back(), "dispose");
  EXPECT_TRUE(channels::runtime_output_volume_atom("music"_kw)->value().is_nil());
  EXPECT_EQ(channels::channel_state("music"_kw).player, nullptr);
  EXPECT_EQ(channels::channel_snapshot("ambience"_kw).get("loaded?"_kw), Value(false));
  // Channels are reported in a fixed order, music first.
  EXPECT_EQ(background, (std::vector<std::string>{"music stopped", "ambience stopped"}));
  load("music"_kw, "https://cdn.test/b.mp3");
  EXPECT_NE(outputs.at("music"), old);
}

TEST_F(ChannelsTest, ADisposalFailureFailsDisposeAllAfterResettingThatChannel) {
  load("music"_kw, "https://cdn.test/a.mp3");
  out("music").failing = {"dispose"};
  // Not passed to settle, which ends in get and would rethrow the failure outside the check below.
  const async::Future<Value> disposed = channels::dispose_all();
  loop.run_until_idle();
  ASSERT_TRUE(disposed.is_ready());
  // Here the failure comes through the future as an exception, unlike the channel operations that
  // return an error map.
  EXPECT_THROW(disposed.get(), Error);
  // The output is let go even though its disposal failed, so the channel does not hold on to a
  // broken one.
  EXPECT_EQ(channels::channel_state("music"_kw).player, nullptr);
}

}  // namespace channels_test
}  // namespace zorva
