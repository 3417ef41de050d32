// The fields of the next song, fetched from the development backend when the store lacks them,
// and the song-end intents of playback as the backend receives them.
#include "app/audio/playback_heard_song.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "app/action/playback.h"
#include "app/audio/channels.h"
#include "app/audio/playback_state.h"
#include "app/audio/playback_sync.h"
#include "app/audio/playback_track.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries_playback.h"
#include "core/log.h"
#include "support/catalog_fixture.h"
#include "support/scripted_output.h"

namespace zorva::app {
namespace playback_heard_song_test {

using devbackend::Reply;
constexpr std::string_view kByIds = "/v1/assets/by-ids";

// Signs the user in before each test, so that a fetch made by song_fields goes out as that of a
// signed-in account. Each test decides where the song is known: in the app's store, in the
// backend, or in neither.
class SongFieldsTest : public zorva::testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    sign_in_user(user_);
  }
};

TEST_F(SongFieldsTest, AStoredSongIsAnsweredWithoutAskingTheBackend) {
  state::connection::app_transact(
      edn::read(R"([{:asset/id "s1" :asset/name "Ballad" :asset/url "https://cdn/b.ogg"}])"));
  // The answer has all four keys even where the store has no value: this song was stored without
  // an artist, so :artist is there as nil.
  EXPECT_EQ(await(audio::playback::song_fields(Value("s1")).future()),
            edn::read(R"({:name "Ballad" :asset-id "s1" :artist nil :url "https://cdn/b.ogg"})"));
  EXPECT_EQ(requests(kByIds), 0u);
}

TEST_F(SongFieldsTest, AMissingSongIsFetchedStoredAndAnswered) {
  // Added to the backend only, so the store lacks it and the fields can come from nowhere but the
  // fetch.
  backend().sessions().add_asset(
      edn::read(R"({:asset/id "next" :asset/name "Reel" :asset/artist "Piper" :asset/url "https://cdn/reel.ogg"})"));
  EXPECT_EQ(await(audio::playback::song_fields(Value("next")).future()),
            edn::read(R"({:name "Reel" :asset-id "next" :artist "Piper" :url "https://cdn/reel.ogg"})"));
  // Fatal on purpose, because front() on an empty list of requests below would be undefined.
  ASSERT_EQ(requests(kByIds), 1u);
  EXPECT_EQ(backend().requests_to(kByIds).front().parsed_body, edn::read(R"({:asset-ids ["next"]})"));
}

// Goes through three ways to get no song: an error status, a dropped connection, and a regular
// reply that does not know the asset. Each ends in an answer with a nil url and not in a failed
// future, so callers need to check only the url.
TEST_F(SongFieldsTest, AFailedFetchOrAnUnknownAssetAnswersWithoutUrl) {
  backend().queue_reply(std::string(kByIds), Reply::edn(Value::map({{"success"_kw, false}}), 500));
  EXPECT_EQ(await(audio::playback::song_fields(Value("gone")).future()),
            edn::read(R"({:name nil :asset-id "gone" :artist nil :url nil})"));
  backend().queue_reply(std::string(kByIds), Reply::dropped());
  EXPECT_EQ(await(audio::playback::song_fields(Value("gone")).future()).get("url"_kw), Value());
  EXPECT_EQ(await(audio::playback::song_fields(Value("unknown")).future()).get("url"_kw), Value());
  // Three calls, three requests. A failure is not retried within a call, and it is not remembered
  // either: the second call for "gone" asks the backend again.
  EXPECT_EQ(requests(kByIds), 3u);
}

// Puts the playback code on top of scripted outputs, with a store that says session s1 is current
// and plays song a unpaused. No real audio device is involved.
class SongIntentsTest : public SongFieldsTest {
 protected:
  void SetUp() override {
    SongFieldsTest::SetUp();
    action::playback::install();
    // The cells are shared state that outlives a single test, so they are cleared here as well as
    // in TearDown; a claim left over from another test would change the outcome.
    audio::playback::reset_cells();
    state::connection::app_transact(edn::read(R"([
      {:asset/id "a" :asset/url "https://cdn.test/a.mp3"}
      {:session/id "s1" :session-playback/is-paused false :session-playback/current-song-asset [:asset/id "a"]}
      {:db/id [:ui/id "main"] :ui/current-session-id "s1"}])"));
  }
  // The channels are disposed first, then the loop settles so that work they set off can finish,
  // and only then are the cells cleared; clearing earlier would let late work write into them
  // again. The base goes last, as the others may still need what it set up.
  void TearDown() override {
    (void)audio::channels::dispose_all();
    settle();
    audio::playback::reset_cells();
    SongFieldsTest::TearDown();
  }
  // Filled by the factory under the channel's name, so that a test can reach the output behind a
  // player. Declared before the factory, it is also destroyed after it, and the lambda never
  // refers to a map that is gone.
  std::map<std::string, std::shared_ptr<zorva::testing::ScriptedOutput>> outputs;
  SlotScope<audio::channels::OutputFactory> factory{audio::channels::output_factory_slot(),
                                                    [this](const std::string& name) {
                                                      auto out = std::make_shared<zorva::testing::ScriptedOutput>();
                                                      outputs[name] = out;
                                                      return std::shared_ptr<audio::channels::OutputChannel>(out);
                                                    }};
  SlotScope<audio::channels::BackgroundState> background{
      audio::channels::background_state_slot(),
      [](std::string, zorva::audio::BackgroundPlaybackState) { return async::Future<bool>::ready(true); }};
};

TEST_F(SongIntentsTest, AnUnplayableSongReachesTheServerOnceAsReadyForTheNext) {
  (void)audio::channels::ensure_player("music"_kw);
  // ensure_player comes first because creating the player is what puts the output into the map;
  // at() would throw otherwise. From here on its load_url fails.
  outputs.at("music")->failing = {"load_url"};
  backend().queue_reply("/v1/session/member-ready-for-next", Reply::edn(edn::read("{:success true}")));
  log::Capture captured;
  const Value map = state::queries::get_session_playback_state();
  const Value entry = await(audio::playback::coordinator::sync_channel("music"_kw, map, false, Value(), 0).future());
  // Nil, since no track came of the failed load. The failure is reported to the server as a
  // finished song would be, so the session can move on.
  EXPECT_EQ(entry, Value());
  const auto& requests = backend().requests_to("/v1/session/member-ready-for-next");
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests.front().parsed_body,
            edn::read(R"({:session-id "s1" :asset-list-type :song :member-current-asset-id "a"})"));
  EXPECT_EQ(captured.lines_starting("music_asset_load_failed").size(), 1u);
}

TEST_F(SongIntentsTest, ANextSongWithoutUrlEvenAfterItsFetchReleasesTheClaim) {
  // Fatal, because the test is about giving the claim back: if it had not been granted here, the
  // nil found at the end would prove nothing.
  ASSERT_TRUE(audio::playback::coordinator::claim_completion_recovery(Value("a")));
  // Neither the store nor the backend knows this asset, so the lookup costs one request and still
  // yields no url.
  const Value reply = edn::read(R"({:success true :next-asset-id "nowhere"})");
  // The reply is handed through unchanged even though the next song could not be played.
  EXPECT_EQ(await(audio::playback::coordinator::apply_song_ended_result(reply, Value("a"), Value("a"), true).future()),
            reply);
  EXPECT_EQ(requests(kByIds), 1u) << "the song was looked for";
  EXPECT_TRUE(audio::playback::cells().completion_recovery_asset_id.is_nil());
  EXPECT_TRUE(audio::playback::cells().heard_song_baseline.is_nil()) << "no heard song";
  EXPECT_EQ(state::queries::get_session_playback_state().get("local-song?"_kw), Value(false));
}

}  // namespace playback_heard_song_test
}  // namespace zorva::app
