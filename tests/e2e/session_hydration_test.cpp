// The playback assets a session action's reply needs, fetched by id from the development backend,
// and the background retry of a failed fetch.
#include "app/action/session_hydration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "app/action/asset_catalog.h"
#include "app/api/auth/session.h"
#include "support/catalog_fixture.h"

namespace zorva::app::action::session {
namespace session_hydration_test {

using devbackend::Reply;
using std::chrono::seconds;

constexpr std::string_view kByIds = "/v1/assets/by-ids";

class SessionHydrationTest : public testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    reset_asset_hydration_for_testing();
    sign_in_user(user_);
    // The context values the assets refer to.
    ASSERT_EQ(await<Value>(asset_catalog::load_bundled_public_catalog()).get("success"_kw), Value(true));
  }
  void TearDown() override {
    reset_asset_hydration_for_testing();
    CatalogTest::TearDown();
  }

  // A reply whose snapshot plays these assets (a slot given as an asset map or as the bare id).
  static Value reply(const char* song, const char* ambience, const char* image) {
    return Value::map(
        {{"success"_kw, true},
         {"action-result"_kw,
          Value::map({{"data"_kw, Value::map({{"session-snapshot"_kw,
                                               Value::map({{"session/id"_kw, "session-1"},
                                                           {"session-playback/current-song-asset"_kw,
                                                            Value::map({{"asset/id"_kw, song}})},
                                                           {"session-playback/current-ambience-asset"_kw, ambience},
                                                           {"session-playback/current-image-asset"_kw,
                                                            Value::map({{"asset/id"_kw, image}})}})}})}})}});
  }
  Value last_ids() { return backend().requests_to(kByIds).back().parsed_body.get("asset-ids"_kw); }
  void fail_next_fetch() {
    backend().queue_reply(std::string(kByIds), Reply::edn(Value::map({{"success"_kw, false}}), 500));
  }
  // Runs Qt until the retry loop waits `wait` for its next pass: its timer is the loop's next
  // deadline.
  void until_retry_waits(async::Duration wait = kAssetHydrationRetryInterval) {
    pump_until([&] {
      const std::optional<async::TimePoint> next = loop().next_deadline();
      return next && *next == loop().clock().now() + wait;
    });
  }
  void advance(async::Duration d) {
    loop().advance(d);
    settle();
  }
};

TEST_F(SessionHydrationTest, EachPlaybackAssetIsFetchedOnceInSlotOrderAndStored) {
  EXPECT_EQ(await<bool>(hydrate_current_assets(reply("song-deep-woods", "song-deep-woods", "image-forest"))), true);
  EXPECT_EQ(last_ids(), Value::vector({"song-deep-woods", "image-forest"}));
  EXPECT_TRUE(stored("asset/id").contains(Value("image-forest")));

  EXPECT_EQ(await<bool>(hydrate_current_assets(reply("song-deep-woods", "song-deep-woods", "image-forest"))), true);
  EXPECT_EQ(requests(kByIds), 2u) << "fetched whether or not the store has them";

  EXPECT_EQ(await<bool>(hydrate_current_assets(Value::map({{"success"_kw, true}}))), true) << "no snapshot";
  EXPECT_EQ(
      await<bool>(hydrate_current_assets(Value::map({{"session-snapshot"_kw, Value::map({{"session/id"_kw, "s"}})}}))),
      true)
      << "nothing to fetch";
  EXPECT_EQ(requests(kByIds), 2u);
}

TEST_F(SessionHydrationTest, AFailedFetchIsRetriedWithAWaitThatDoublesUntilItSucceeds) {
  const Value r = reply("song-market-day", "ambience-city-street", "image-city");
  fail_next_fetch();
  EXPECT_EQ(await<bool>(hydrate_current_assets(r)), false);
  fail_next_fetch();
  queue_asset_hydration_retry(r);
  EXPECT_TRUE(is_asset_hydration_retry_running());
  until_retry_waits();
  advance(std::chrono::milliseconds(1900));
  EXPECT_EQ(requests(kByIds), 1u) << "nothing before the wait";
  advance(std::chrono::milliseconds(100));
  pump_until([&] { return requests(kByIds) == 2; });
  until_retry_waits(2 * kAssetHydrationRetryInterval);
  EXPECT_EQ(pending_asset_hydration(), r) << "the second fetch failed too";
  advance(kAssetHydrationRetryInterval);
  EXPECT_EQ(requests(kByIds), 2u) << "the wait after a failure is twice as long";
  advance(kAssetHydrationRetryInterval);
  pump_until([] { return pending_asset_hydration().is_nil(); });
  EXPECT_EQ(requests(kByIds), 3u);
  EXPECT_TRUE(stored("asset/id").contains(Value("ambience-city-street")));
  EXPECT_FALSE(is_asset_hydration_retry_running());
  advance(seconds(5));
  EXPECT_EQ(requests(kByIds), 3u) << "the loop has ended";
}

// A reply that is always corrupt (a body that is no EDN) is fetched a bounded number of times, each
// wait twice the one before, and then given up; a result queued afterwards is tried again.
TEST_F(SessionHydrationTest, ARetryThatKeepsFailingIsGivenUpAfterItsAttempts) {
  backend().set_reply(std::string(kByIds), Reply::raw("{:success tr\x01\x02 [[[", 200));
  const Value r = reply("song-market-day", "ambience-city-street", "image-city");
  queue_asset_hydration_retry(r);
  async::Duration waited{0};
  for (int failures = 0; failures < kAssetHydrationRetryAttempts; ++failures) {
    const async::Duration wait = asset_hydration_retry_wait(failures);
    EXPECT_EQ(wait, kAssetHydrationRetryInterval * (1 << failures));
    until_retry_waits(wait);
    advance(wait);
    waited += wait;
    pump_until([&] { return requests(kByIds) == static_cast<std::size_t>(failures + 1); });
  }
  pump_until([] { return !is_asset_hydration_retry_running(); });
  EXPECT_EQ(pending_asset_hydration(), Value());
  EXPECT_EQ(std::chrono::duration_cast<seconds>(waited), seconds(62));
  advance(std::chrono::minutes(5));
  EXPECT_EQ(requests(kByIds), static_cast<std::size_t>(kAssetHydrationRetryAttempts)) << "nothing after giving up";

  backend().clear_replies();
  queue_asset_hydration_retry(r);
  until_retry_waits();
  advance(kAssetHydrationRetryInterval);
  pump_until([] { return pending_asset_hydration().is_nil(); });
  EXPECT_TRUE(stored("asset/id").contains(Value("image-city")));
}

TEST_F(SessionHydrationTest, OfTwoFailedResultsOnlyTheLaterIsRetried) {
  queue_asset_hydration_retry(reply("song-market-day", "ambience-city-street", "image-city"));
  queue_asset_hydration_retry(reply("song-deep-woods", "ambience-forest-birds", "image-forest"));
  until_retry_waits();
  advance(kAssetHydrationRetryInterval);
  until_retry_waits();
  EXPECT_EQ(requests(kByIds), 0u) << "the pass whose result was replaced during its wait fetches nothing";
  advance(kAssetHydrationRetryInterval);
  pump_until([] { return pending_asset_hydration().is_nil(); });
  EXPECT_EQ(requests(kByIds), 1u);
  EXPECT_EQ(last_ids(), Value::vector({"song-deep-woods", "ambience-forest-birds", "image-forest"}));
}

// The retry belongs to the sign-in it was queued under: after a sign-out it fetches nothing more.
TEST_F(SessionHydrationTest, TheRetryStopsWhenTheSignInEnds) {
  queue_asset_hydration_retry(reply("song-market-day", "ambience-city-street", "image-city"));
  api::auth::session::clear_auth_session();
  until_retry_waits();
  advance(kAssetHydrationRetryInterval);
  EXPECT_FALSE(is_asset_hydration_retry_running());
  EXPECT_EQ(pending_asset_hydration(), Value());
  advance(seconds(5));
  EXPECT_EQ(requests(kByIds), 0u);

  sign_in(user_);
  queue_asset_hydration_retry(reply("song-market-day", "ambience-city-street", "image-city"));
  sign_in(user_);  // a new sign-in of the same account ends the earlier one too
  until_retry_waits();
  advance(kAssetHydrationRetryInterval);
  EXPECT_FALSE(is_asset_hydration_retry_running());
  EXPECT_EQ(requests(kByIds), 0u);
}

}  // namespace session_hydration_test
}  // namespace zorva::app::action::session
