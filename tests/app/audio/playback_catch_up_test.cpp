// A member whose app stalled (stopped for half a minute) while the table changed the mood twice and
// paused: when it runs again, the session stream hands it the syncs it missed one behind the other.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/api/auth/generation.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/state/queries_playback.h"
#include "playback_fixture.h"

namespace zorva::testing {
namespace playback_catch_up_test {

using namespace literals;
namespace session_sync = api::channels::session_sync;

class PlaybackCatchUpTest : public PlaybackTest {
 protected:
  void SetUp() override {
    PlaybackTest::SetUp();
    session_sync::reset_for_testing();
    transact(R"([{:asset/id "d" :asset/name "Dirge" :asset/url "https://cdn.test/d.mp3"}
                 {:asset/id "e" :asset/name "Estampie" :asset/url "https://cdn.test/e.mp3"}])");
    ASSERT_EQ(coordinator::start(), Value(true));
    settle();
    ASSERT_EQ(channels::loaded_asset_id("music"_kw), Value("a"));
    clear_calls();
  }
  void TearDown() override {
    session_sync::reset_for_testing();
    PlaybackTest::TearDown();
  }

  // A session sync of "s1" at `version` whose song is `song`.
  static std::string sync_frame(int version, const char* song, bool paused) {
    return "{:stage :session-sync :session-id \"s1\" :sync-metadata {:event :context-changed}"
           " :session-snapshot {:session/id \"s1\" :session/version " +
           std::to_string(version) + " :session/host {:user/id \"user-1\"} :session-playback/is-paused " +
           (paused ? "true" : "false") +
           " :session-playback/anchor-position-ms 0 :session-playback/anchor-started-at-ms " +
           std::to_string(kStartMs) + " :session-playback/current-song-asset {:asset/id \"" + song +
           "\"} :session-playback/current-ambience-asset {:asset/id \"rain\"}}}";
  }
  // Each frame reaches the stream in a callback of its own, as a socket's queued signals do.
  void deliver_in_a_burst(const std::vector<std::string>& frames) {
    const std::int64_t g = app::auth::generation::current();
    const std::int64_t t = session_sync::cells().connection_token;
    const std::int64_t r = session_sync::cells().reconnect_generation;
    for (const std::string& f : frames) loop.post([f, t, r, g] { session_sync::receive(t, r, g, Value(f)); });
    settle();
  }
  bool music_ever(const std::string& url) {
    const std::vector<std::string> c = calls("music");
    return std::any_of(c.begin(), c.end(),
                       [&](const std::string& call) { return call.find(url) != std::string::npos; });
  }
};

// After a stall the screen showed the table at once, but the sink went through each missed mood's
// song and played for seconds after the table had paused.
TEST_F(PlaybackCatchUpTest, AMemberThatCatchesUpGoesToTheTablesStateNotThroughTheOnesItMissed) {
  std::vector<Value> songs_shown;
  const Ref<app::state::Cell> song = app::state::queries::subscribe_to_current_session_song();
  song->add_watch("catch-up-test"_kw,
                  [&](const Value&, const Value&, const Value& now) { songs_shown.push_back(now); });

  deliver_in_a_burst({sync_frame(2, "b", false), sync_frame(3, "e", false), sync_frame(4, "d", true)});

  song->remove_watch("catch-up-test"_kw);
  ASSERT_FALSE(songs_shown.empty());
  for (const Value& shown : songs_shown)
    EXPECT_EQ(shown.get("current-song-asset-id"_kw), Value("d"))
        << "the screen showed a missed song: " << to_edn(shown);
  EXPECT_FALSE(music_ever("b.mp3")) << ::testing::PrintToString(calls("music"));
  EXPECT_FALSE(music_ever("e.mp3"));
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("d"));
  EXPECT_EQ(channels::channel_snapshot("music"_kw).get("paused?"_kw), Value(true));
  EXPECT_EQ(state_map().get("session-playback/is-paused"_kw), Value(true));
}

// Syncs that come apart in time are each applied: only what waits behind a sync supersedes it.
TEST_F(PlaybackCatchUpTest, SyncsThatArriveApartAreEachApplied) {
  deliver_in_a_burst({sync_frame(2, "b", false)});
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("b"));
  deliver_in_a_burst({sync_frame(3, "d", false)});
  EXPECT_EQ(channels::loaded_asset_id("music"_kw), Value("d"));
  EXPECT_TRUE(music_ever("b.mp3"));
  // A queued sync of an older version, or of another session, supersedes nothing.
  const std::int64_t g = app::auth::generation::current();
  session_sync::cells().inbox.push_back(session_sync::InboxEntry{
      edn::read(sync_frame(1, "b", false)), session_sync::cells().connection_token,
      session_sync::cells().reconnect_generation, g, [] { return async::Future<void>::ready(); }});
  EXPECT_FALSE(session_sync::is_superseded_in_inbox(edn::read(sync_frame(3, "d", false))));
  session_sync::cells().inbox.back().message = edn::read(sync_frame(9, "b", false)).assoc("session-id"_kw, "s2");
  EXPECT_FALSE(session_sync::is_superseded_in_inbox(edn::read(sync_frame(3, "d", false))));
  session_sync::cells().inbox.back().message = edn::read(sync_frame(4, "b", false));
  EXPECT_TRUE(session_sync::is_superseded_in_inbox(edn::read(sync_frame(3, "d", false))));
  session_sync::cells().inbox.clear();
}

}  // namespace playback_catch_up_test
}  // namespace zorva::testing
