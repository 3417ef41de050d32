// A playback asset the session names whose fetch keeps failing, against the development backend in
// fake time: it is asked for again after a wait that doubles up to 30 s, by itself (no later sync
// needed) and for as long as the session names it, never given up after a number of failures; a
// reply that leaves the asset out counts as a failure; once the session names another asset, or
// the stream is closed, it is asked for no more.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/sync/sync_queue.h"
#include "session_sync_store_fixture.h"
#include "support/value_printing.h"

namespace zorva::api::channels::session_sync {
namespace session_sync_asset_retry_test {

using std::chrono::milliseconds;
using std::chrono::seconds;
namespace reconcile = app::sync::reconcile;

class AssetRetryTest : public SessionSyncStoreTest {
 protected:
  void SetUp() override {
    SessionSyncStoreTest::SetUp();
    sign_in(user_);
    session_ = sessions().host_session(user_);
    connect_authenticated();
    pump_until([&] { return stored_version() == Value(sessions().version(session_)); });
    sessions().add_asset(Value::map({{"asset/id"_kw, "song-1"}, {"asset/url"_kw, "https://storage/song-1.ogg"}}));
  }

  Value stored_version() const { return SessionSyncStoreTest::stored_version(session_); }
  Value stored_song() const { return SessionSyncStoreTest::stored_song(session_); }
  std::size_t fetches() { return asset_requests().size(); }
  static int failures(const std::string& id) {
    const auto it = cells().failed_assets.find(id);
    return it == cells().failed_assets.end() ? 0 : it->second.failures;
  }
  // The session plays song-1 from now on; its first fetch has failed once this returns.
  void play_song_1() {
    const std::size_t before = fetches();
    sessions().change(
        session_, [](Value w) { return w.assoc("session-playback/current-song-asset"_kw, "song-1"); },
        Value::map({{"event"_kw, "playback-changed"_kw}}));
    pump_until([&] { return fetches() == before + 1 && failures("song-1") == 1; });
  }
  // Advances the clock by `wait`: a millisecond before it nothing is asked, at it one fetch goes
  // and fails.
  void expect_one_fetch_after(milliseconds wait) {
    const std::size_t before = fetches();
    const int failed = failures("song-1");
    loop().advance(wait - milliseconds(1));
    settle();
    EXPECT_EQ(fetches(), before) << "asked a millisecond early";
    loop().advance(milliseconds(1));
    pump_until([&] { return failures("song-1") == failed + 1; });
    EXPECT_EQ(fetches(), before + 1);
  }

  std::string session_;
};

TEST_F(AssetRetryTest, AFailingFetchIsAskedForAgainByItselfUpToEvery30SecondsUntilItComes) {
  backend().set_reply("/v1/assets/by-ids", devbackend::Reply::raw("{:success tr\x01 [[[", 200));
  play_song_1();
  for (int wait_s : {2, 4, 8, 16, 30, 30, 30}) {
    SCOPED_TRACE(wait_s);
    expect_one_fetch_after(seconds(wait_s));
  }
  EXPECT_EQ(fetches(), 8u) << "past five failures it is still asked for";
  EXPECT_NE(stored_song(), Value("song-1")) << "the snapshot waits for its song";

  backend().clear_replies();
  loop().advance(seconds(30));
  pump_until([&] { return stored_song() == Value("song-1"); });
  EXPECT_EQ(fetches(), 9u);
  EXPECT_TRUE(reconcile::pending_session_sync().is_nil()) << "the deferred snapshot is applied";
  loop().advance(std::chrono::minutes(5));
  settle();
  EXPECT_EQ(fetches(), 9u) << "a stored asset is not asked for again";
}

// The backend answers, but without the asset (its copy is not ready): that is no answer for it.
TEST_F(AssetRetryTest, AReplyWithoutTheAssetCountsAsAFailure) {
  sessions().hold_back_asset("song-1");
  play_song_1();
  expect_one_fetch_after(seconds(2));
  sessions().release_assets();
  loop().advance(seconds(4));
  pump_until([&] { return stored_song() == Value("song-1"); });
  EXPECT_EQ(fetches(), 3u);
}

TEST_F(AssetRetryTest, NoMoreFetchesOnceTheSessionNamesNoSuchAssetOrTheStreamCloses) {
  backend().set_reply("/v1/assets/by-ids", devbackend::Reply::raw("{:success tr\x01 [[[", 200));
  struct Case {
    const char* name;
    std::function<void()> leave;
  };
  const Case cases[] = {
      {"the session plays no song",
       [&] {
         const std::int64_t v = sessions().change(
             session_, [](Value w) { return w.dissoc("session-playback/current-song-asset"_kw); },
             Value::map({{"event"_kw, "playback-changed"_kw}}));
         pump_until([&] { return stored_version() == Value(v); });
       }},
      {"the stream is closed", [] { disconnect_session_stream(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    play_song_1();
    expect_one_fetch_after(seconds(2));
    const std::size_t asked = fetches();
    c.leave();
    loop().advance(std::chrono::minutes(2));
    settle();
    EXPECT_EQ(fetches(), asked);
  }
}

}  // namespace session_sync_asset_retry_test
}  // namespace zorva::api::channels::session_sync
