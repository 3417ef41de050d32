#include "app/audio/playback.h"

#include <gtest/gtest.h>

#include "core/error.h"
#include "support/fake_playback.h"

namespace zorva {
namespace {

namespace playback = app::audio::playback;
namespace channels = app::audio::channels;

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
    fake.held.insert("finish-track-change");
    fake.failing.insert("prepare-pause");
    auto opened = playback::prepare_track_change(true);
    EXPECT_TRUE(opened.is_ready());
    auto finished = playback::finish_track_change();
    EXPECT_FALSE(finished.is_ready());
    EXPECT_EQ(fake.open_track_changes(), 0);
    fake.release("finish-track-change");
    EXPECT_TRUE(finished.is_ready());
    auto paused = playback::prepare_pause();
    ASSERT_TRUE(paused.is_ready());
    EXPECT_THROW(paused.get(), Error);
    EXPECT_EQ(fake.ops(), (std::vector<std::string>{"prepare-track-change", "finish-track-change", "prepare-pause"}));
    EXPECT_EQ(fake.calls()[0].args, Value::vector({true}));
    fake.loaded_song = "song-1";
    EXPECT_EQ(playback::loaded_song_asset_id(), Value("song-1"));
  }
  EXPECT_TRUE(playback::loaded_song_asset_id().is_nil());
}

}  // namespace
}  // namespace zorva
