/*
 * Exercises the playback entry points twice over: with no fake alive, when the silent control
 * answers, and with a FakePlayback in scope, which takes over until it is destroyed. Volumes pass
 * through clamping on their way to one observable cell per channel, and those cells outlive any
 * switch of control. Because control and cells are shared by the whole process, each test scopes
 * its fake and takes off the watch it adds.
 */
#include "app/audio/playback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "support/fake_playback.h"

namespace zorva {
namespace playback_test {

namespace playback = app::audio::playback;
namespace channels = app::audio::channels;

// For futures expected to be complete already. A pending one is recorded as a failure, but the
// expectation does not stop the call, so get() still runs.
Value sync_value(async::Future<Value> f) {
  EXPECT_TRUE(f.is_ready());
  return f.get();
}

TEST(PlaybackControl, SilentControlClampsVolumesAndRefusesOtherChannels) {
  EXPECT_EQ(channels::set_volume_target("music"_kw, 1.5), 1.0);
  EXPECT_EQ(channels::set_volume_target("ambience"_kw, -0.5), 0.0);
  EXPECT_EQ(sync_value(playback::set_runtime_channel_volume("music"_kw, 2.0)).get("volume"_kw), Value(1.0));
  EXPECT_TRUE(playback::loaded_song_asset_id().is_nil());
  EXPECT_FALSE(playback::song_playback_completed());
  try {
    channels::set_volume_target("voice"_kw, 0.5);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "Invalid audio playback channel");
    EXPECT_EQ(e.data().get("channel"_kw), "voice"_kw);
    EXPECT_EQ(e.data().get("valid-channels"_kw), Value::set({"music"_kw, "ambience"_kw}));
  }
}

TEST(PlaybackControl, FakeRecordsHoldsAndFailsThenRestoresTheSilentControl) {
  {
    testing::FakePlayback fake;
    // A held operation is recorded at once, but its future stays pending until release() is called
    // with the same name.
    fake.held.insert("finish-track-change");
    fake.failing.insert("prepare-pause");
    auto opened = playback::prepare_track_change(true);
    EXPECT_TRUE(opened.is_ready());
    auto finished = playback::finish_track_change();
    EXPECT_FALSE(finished.is_ready());
    // The count is already back to zero while the finish is still held, so it follows the call and
    // not the completion of its future.
    EXPECT_EQ(fake.open_track_changes(), 0);
    fake.release("finish-track-change");
    EXPECT_TRUE(finished.is_ready());
    auto paused = playback::prepare_pause();
    ASSERT_TRUE(paused.is_ready());
    // A failing operation still returns a ready future; the error surfaces only when the result is
    // taken.
    EXPECT_THROW(paused.get(), Error);
    EXPECT_EQ(fake.ops(), (std::vector<std::string>{"prepare-track-change", "finish-track-change", "prepare-pause"}));
    EXPECT_EQ(fake.calls()[0].args, Value::vector({true}));
    fake.loaded_song = "song-1";
    EXPECT_EQ(playback::loaded_song_asset_id(), Value("song-1"));
  }
  EXPECT_TRUE(playback::loaded_song_asset_id().is_nil());
}

TEST(OutputVolumeCells, OneCellPerChannelFollowsTheWriterWhateverControlIsInstalled) {
  const Ref<app::state::Cell> music = channels::runtime_output_volume_atom("music"_kw);
  const Ref<app::state::Cell> ambience = channels::runtime_output_volume_atom("ambience"_kw);
  ASSERT_NE(music.get(), ambience.get());
  EXPECT_EQ(music.get(), channels::runtime_output_volume_atom("music"_kw).get());
  int heard = 0;
  music->add_watch("test"_kw, [&](const Value&, const Value&, const Value&) { ++heard; });
  struct Case {
    const char* name;
    Value given;
    // What the cell holds afterwards; nil means the write cleared it.
    Value stored;
  };
  const std::vector<Case> cases = {
      {"in range", 0.4, 0.4},
      {"above one", 1.7, 1.0},
      {"below zero", -0.2, 0.0},
      {"an int", 1, 1.0},
      {"nil clears", Value(), Value()},
      {"NaN clears", NAN, Value()},
      {"not a number clears", Value("0.5"), Value()},
  };
  for (const bool silent : {true, false}) {
    std::optional<testing::FakePlayback> fake;
    if (!silent) fake.emplace();
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (silent ? " (silent control)" : " (fake control)"));
      // Starts each case from a value that no case stores, so every write under test is a real
      // change. The count is read after this reset to keep the reset's own notification out of it.
      playback::set_runtime_output_volume("music"_kw, 0.25);
      const int before = heard;
      EXPECT_EQ(playback::set_runtime_output_volume("music"_kw, c.given), c.given) << "returns what it was given";
      EXPECT_EQ(music->value(), c.stored);
      EXPECT_EQ(heard, before + (c.stored == Value(0.25) ? 0 : 1)) << "watchers hear a change once";
      if (fake) {
        EXPECT_EQ(fake->calls().back().op, "set-runtime-output-volume");
        // Clamping applies to the cell alone: for 1.7 the cell holds 1.0, while the control's
        // second argument and the return value remain 1.7.
        EXPECT_EQ(fake->calls().back().args.nth(1), c.given) << "the control gets the volume as given";
      }
    }
  }
  EXPECT_EQ(playback::set_runtime_output_volume("music"_kw, Value()), Value());
  EXPECT_TRUE(ambience->value().is_nil()) << "the other channel's cell is untouched";
  // A volume set directly reaches the cell too, and the tear-down empties both.
  for (const bool silent : {true, false}) {
    // Destroyed at the end of each pass, which hands control back before the next one.
    std::optional<testing::FakePlayback> fake;
    if (!silent) fake.emplace();
    (void)playback::set_runtime_channel_volume("ambience"_kw, 1.4);
    EXPECT_EQ(ambience->value(), Value(1.0));
    (void)playback::set_runtime_channel_volume("music"_kw, 0.3);
    EXPECT_EQ(music->value(), Value(0.3));
    (void)playback::teardown();
    EXPECT_TRUE(music->value().is_nil());
    EXPECT_TRUE(ambience->value().is_nil());
  }
  // The watch captures the local counter by reference, and the cell can outlive this test, so it
  // must go before the counter does.
  music->remove_watch("test"_kw);
  EXPECT_THROW(channels::runtime_output_volume_atom("voice"_kw), Error);
  EXPECT_THROW(channels::set_runtime_output_volume("voice"_kw, 0.5), Error);
}

}  // namespace playback_test
}  // namespace zorva
