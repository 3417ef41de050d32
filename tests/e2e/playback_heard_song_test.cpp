// The fields of the next song, fetched from the development backend when the store lacks them.
#include <gtest/gtest.h>

#include "app/audio/playback_heard_song.h"
#include "app/state/connection.h"
#include "support/catalog_fixture.h"

namespace zorva::app {
namespace {

using devbackend::Reply;
constexpr std::string_view kByIds = "/v1/assets/by-ids";

class SongFieldsTest : public zorva::testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    sign_in_user(user_);
  }
};

TEST_F(SongFieldsTest, AStoredSongIsAnsweredWithoutAskingTheBackend) {
  state::connection::app_transact(edn::read(R"([{:asset/id "s1" :asset/name "Ballad" :asset/url "https://cdn/b.ogg"}])"));
  EXPECT_EQ(await(audio::playback::song_fields(Value("s1")).future()),
            edn::read(R"({:name "Ballad" :asset-id "s1" :artist nil :url "https://cdn/b.ogg"})"));
  EXPECT_EQ(requests(kByIds), 0u);
}

TEST_F(SongFieldsTest, AMissingSongIsFetchedStoredAndAnswered) {
  backend().sessions().add_asset(
      edn::read(R"({:asset/id "next" :asset/name "Reel" :asset/artist "Piper" :asset/url "https://cdn/reel.ogg"})"));
  EXPECT_EQ(await(audio::playback::song_fields(Value("next")).future()),
            edn::read(R"({:name "Reel" :asset-id "next" :artist "Piper" :url "https://cdn/reel.ogg"})"));
  ASSERT_EQ(requests(kByIds), 1u);
  EXPECT_EQ(backend().requests_to(kByIds).front().parsed_body, edn::read(R"({:asset-ids ["next"]})"));
}

TEST_F(SongFieldsTest, AFailedFetchOrAnUnknownAssetAnswersWithoutUrl) {
  backend().queue_reply(std::string(kByIds), Reply::edn(Value::map({{"success"_kw, false}}), 500));
  EXPECT_EQ(await(audio::playback::song_fields(Value("gone")).future()),
            edn::read(R"({:name nil :asset-id "gone" :artist nil :url nil})"));
  backend().queue_reply(std::string(kByIds), Reply::dropped());
  EXPECT_EQ(await(audio::playback::song_fields(Value("gone")).future()).get("url"_kw), Value());
  EXPECT_EQ(await(audio::playback::song_fields(Value("unknown")).future()).get("url"_kw), Value());
  EXPECT_EQ(requests(kByIds), 3u);
}

}  // namespace
}  // namespace zorva::app
