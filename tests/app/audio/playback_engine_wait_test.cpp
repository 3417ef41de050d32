// Playback waits for the audio engine: requests made before it is ready only raise the generation
// and mark a sync as wanted; the first request after it became ready starts the drain. The
// engine's flag lives for the process, so this binary holds only this test.
#include <gtest/gtest.h>

#include "playback_fixture.h"

namespace zorva::testing {
namespace playback_engine_wait_test {

class PlaybackEngineWaitTest : public PlaybackTest {
 protected:
  // The fixture's own set-up makes the engine ready; this test must see it before that.
  void SetUp() override {}
};

TEST_F(PlaybackEngineWaitTest, RequestsBeforeTheEngineIsReadyStartNothingAndTheFirstOneAfterDoes) {
  ASSERT_FALSE(app::audio::engine::ready());
  playback::reset_cells();
  app::state::connection::init(app::state::db::default_conn_config());
  seed();
  EXPECT_EQ(coordinator::start(), Value(true));
  EXPECT_FALSE(coordinator::schedule_sync().has_value());
  settle();
  EXPECT_EQ(made, 0) << "no channel touched";
  EXPECT_EQ(playback::cells().sync_passes, 0);
  EXPECT_TRUE(playback::cells().sync_dirty) << "the request is kept";
  EXPECT_GE(playback::cells().sync_generation, 2);

  (void)app::audio::engine::ensure_ready();
  settle(coordinator::resume_after_lifecycle().future());
  EXPECT_EQ(playback::cells().sync_passes, 1);
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
}

}  // namespace playback_engine_wait_test
}  // namespace zorva::testing
