// Loading, refreshing and revalidating the asset catalog against the development backend's
// catalog: which requests each path makes (counted at the server), what reaches the store and
// what the cache keeps.
#include "app/action/asset_catalog.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QImage>
#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/cache/catalog_bundle.h"
#include "app/sync/catalog_tx.h"
#include "net/http_exchange.h"
#include "support/catalog_fixture.h"
#include "support/sound_files.h"

namespace zorva::app::action::asset_catalog {
namespace asset_catalog_test {

using devbackend::Reply;
using testing::CatalogTest;

// These four paths are the ones counts() reports, in the order manifest, user catalog, scenes,
// public catalog.
constexpr std::string_view kManifest = "/v1/assets/catalog/manifest";
constexpr std::string_view kUserCatalog = "/v1/user-assets/catalog";
constexpr std::string_view kPublicCatalog = "/v1/assets/catalog";
constexpr std::string_view kScenes = "/v1/user-assets/scenes";

// The form in which a cache or bundle read reports success, with the payload under :data.
Value ok(Value data) { return Value::map({{"success"_kw, true}, {"data"_kw, std::move(data)}}); }
// The form of a read that found nothing.
Value missing() {
  return Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, "cache-missing"_kw}})}});
}

// The tests tell the sources apart by ids: "ada-heist" is a scene of this user's catalog alone.
// They count requests at the server and read the store and the preferences to see what was
// written.
class AssetCatalogTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    // The user is signed in and the scene is put on the server only. Nothing is in the cache yet,
    // and the store holds no catalog until a test loads one.
    sign_in_user(user_);
    backend().catalog().set_user_scenes(
        user_,
        edn::read(R"([{:scene/id "ada-heist" :scene/name "Heist" :scene/moods [{:context-value/id "mood/tense"}]}])"));
  }
  // What a cache entry should hold after the user's catalog was fetched: the server's reply
  // reduced by network_payload() to the catalog itself.
  Value user_payload() { return network_payload(backend().catalog().user_catalog(user_)); }
  std::vector<std::size_t> counts() {
    return {requests(kManifest), requests(kUserCatalog), requests(kScenes), requests(kPublicCatalog)};
  }
};

// The three branches of the revalidation: which requests go out, what is applied, what is cached.
TEST_F(AssetCatalogTest, RevalidationRefreshesScenesForACurrentVersionAndEverythingForAMovedOne) {
  const Value scenes_now = backend().catalog().user_scenes(user_).get("scene-catalog"_kw);
  // The one asset and the empty scene list match nothing on the server, so the cache shows
  // afterwards whether its assets were kept and its scenes replaced.
  const auto payload_of_version = [](std::int64_t version) {
    return edn::read(R"({:asset-catalog [{:asset/id "cached-only"}] :scene-catalog []})")
        .assoc("catalog-metadata"_kw, Value::map({{"catalog-metadata/id"_kw, "asset-catalog"},
                                                  {"catalog-metadata/manifest-version"_kw, version}}));
  };
  // The same version as the server's manifest; the payload below is one version behind it.
  const Value cached_payload = payload_of_version(devbackend::CatalogServer::kDefaultVersion);
  const Value stale_payload = payload_of_version(devbackend::CatalogServer::kDefaultVersion - 1);
  // Read once and shared by the cases, both as an input and as the source of the context values.
  const Value bundle = await<Value>(cache::catalog_bundle::read());
  ASSERT_EQ(bundle.get("success"_kw), Value(true));

  struct Case {
    const char* name;
    Value input;
    std::vector<std::size_t> counts;  // manifest, user catalog, scenes, public catalog
    Value cache_after;
    // Whether "song-deep-woods" is expected in the store, that is, whether the asset part of the
    // server's catalog was applied and not merely cached.
    bool assets_applied;
  };
  // Each case asks for the manifest once. With a current version the scenes are fetched by
  // themselves, and the packaged case also fetches the user's catalog to fill the cache, which
  // gives {1, 1, 1, 0}. After a moved version the whole catalog already contains the scenes, so no
  // separate request for them goes out.
  const std::vector<Case> cases = {
      {"cached, version current: scenes only, cached assets kept",
       Value::map({{"cached-catalog"_kw, ok(cached_payload)}, {"bundle-result"_kw, Value()}}),
       {1, 0, 1, 0},
       cached_payload.assoc("scene-catalog"_kw, scenes_now),
       false},
      {"packaged file, version current: scenes applied, whole catalog cached but not applied",
       Value::map({{"cached-catalog"_kw, missing()}, {"bundle-result"_kw, bundle}}),
       {1, 1, 1, 0},
       user_payload(),
       false},
      {"cached, version moved: whole catalog applied and cached",
       Value::map({{"cached-catalog"_kw, ok(stale_payload)}, {"bundle-result"_kw, Value()}}),
       {1, 1, 0, 0},
       user_payload(),
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new store for each case, or assets applied by an earlier one would still be found. The
    // current user is set again after that, and the cache entry of the case before is removed.
    app::state::connection::init(app::state::db::default_conn_config());
    set_current_user(Value(user_.user_id));
    prefs_->remove(cache::asset_catalog::storage_key(Value(user_.user_id)));
    // What sign-in applied before joining: the context values the scenes refer to.
    ASSERT_EQ(await<bool>(sync::reconcile::apply_catalog_essential_async(bundle.get("data"_kw))), true);
    // Cleared last, so that counts() holds only what the revalidation itself sent.
    backend().clear_requests();

    const Value reply = await<Value>(revalidate_current_user_in_background(c.input));
    EXPECT_EQ(reply.get("success"_kw), Value(true)) << to_edn(reply);
    EXPECT_EQ(counts(), c.counts);
    EXPECT_EQ(cached(Value(user_.user_id)), c.cache_after);
    EXPECT_TRUE(stored("scene/id").contains(Value("ada-heist"))) << "the user's scene reaches the store";
    // In the packaged case this id is in the cache but not in the store, which is how fetching for
    // the cache differs from applying.
    EXPECT_EQ(stored("asset/id").contains(Value("song-deep-woods")), c.assets_applied);
  }
}

TEST_F(AssetCatalogTest, APackagedFileOfAnotherVersionThanTheManifestIsReplacedByTheUsersCatalog) {
  constexpr std::int64_t kFileVersion = devbackend::CatalogServer::kDefaultVersion;
  // The server moves one version ahead of the packaged file, so the manifest check below cannot
  // match.
  backend().catalog().set_version(kFileVersion + 1);
  const Value bundle = await<Value>(load_bundled_public_catalog());
  ASSERT_EQ(bundle.get("success"_kw), Value(true)) << to_edn(bundle);
  EXPECT_EQ(stored_catalog_version(), Value(kFileVersion)) << "the file's essential part is in before joining";
  EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0, 0})) << "no catalog request before joining";

  // The result of the bundled load is passed on, so the revalidation can compare the file's
  // version with the manifest's.
  await<Value>(revalidate_current_user_in_background(
      Value::map({{"cached-catalog"_kw, missing()}, {"bundle-result"_kw, bundle}})));
  // With the version moved the whole catalog is fetched, and the scenes inside it make a separate
  // request needless.
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 0, 0}));
  EXPECT_EQ(stored_catalog_version(), Value(kFileVersion + 1));
  EXPECT_EQ(cached(Value(user_.user_id)), user_payload());
}

TEST_F(AssetCatalogTest, AFailedManifestCountsAsAMovedVersion) {
  backend().set_reply(std::string(kManifest), Reply::edn(Value::map({{"success"_kw, false}}), 503));
  // The cached payload is the server's current catalog. Had the manifest been readable, the scenes
  // alone would have been asked for, so the full fetch comes from the failure.
  const Value cached_payload = user_payload();
  await<Value>(revalidate_current_user_in_background(Value::map({{"cached-catalog"_kw, ok(cached_payload)}})));
  EXPECT_EQ(counts(), (std::vector<std::size_t>{1, 1, 0, 0}));
}

TEST_F(AssetCatalogTest, AForcedRefreshWhoseUserCatalogFailsAppliesThePublicOneWithoutCachingIt) {
  backend().set_reply(std::string(kUserCatalog), Reply::edn(Value::map({{"success"_kw, false}}), 500));
  const Value reply = await<Value>(refresh_for_current_user());
  EXPECT_EQ(network_payload(reply), network_payload(backend().catalog().public_catalog()));
  // The user's catalog is tried first and the public one follows its failure. A forced refresh
  // does not ask for the manifest.
  EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 1, 0, 1}));
  // The public catalog brings its preset scene, while the user's own scene stays out.
  EXPECT_TRUE(stored("scene/id").contains(Value("preset-forest-path")));
  EXPECT_FALSE(stored("scene/id").contains(Value("ada-heist")));
  EXPECT_TRUE(stored("asset/id").contains(Value("image-city"))) << "both phases applied";
  EXPECT_TRUE(prefs_->keys().empty());
}

TEST_F(AssetCatalogTest, AForcedRefreshAppliesAndCachesTheUsersCatalogEvenWithNothingCached) {
  const Value reply = await<Value>(refresh_for_current_user());
  EXPECT_EQ(reply.get("success"_kw), Value(true));
  EXPECT_TRUE(stored("scene/id").contains(Value("ada-heist")));
  EXPECT_TRUE(stored("asset/id").contains(Value("song-market-day")));
  // The entry is stored under the user's id and holds the payload without the reply's success
  // flag.
  EXPECT_EQ(cached(Value(user_.user_id)), user_payload());
}

TEST_F(AssetCatalogTest, ThePublicCatalogAloneIsNeitherAppliedNorCachedWhileSomeoneIsSignedIn) {
  RefreshOptions options;
  // Without scenes the refresh asks for the public catalog instead of the user's, as the counts
  // below show.
  options.include_scenes = false;
  const Value reply = await<Value>(refresh_from_network(Value(), options));
  EXPECT_EQ(reply.get("success"_kw), Value(true));
  EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0, 1}));
  // The reply was successful, so an empty store means that it was deliberately not applied for a
  // signed-in user.
  EXPECT_TRUE(stored("asset/id").empty());
  EXPECT_TRUE(prefs_->keys().empty());

  // The same refresh is repeated with nobody signed in; only the current user differs between the
  // two halves.
  set_current_user(Value());
  await<Value>(refresh_from_network(Value(), options));
  EXPECT_TRUE(stored("asset/id").contains(Value("image-city"))) << "applied with nobody signed in";
  EXPECT_FALSE(stored("scene/id").contains(Value("preset-forest-path"))) << "without its scenes";
  EXPECT_TRUE(prefs_->keys().empty());
}

// A refresh belongs to the account it started for: when another one is signed in by the time its
// reply arrives, it writes nothing, neither into the store nor under either cache key.
TEST_F(AssetCatalogTest, ARefreshWhoseAccountChangedMeanwhileWritesNothing) {
  // Puts in the essential part, with the context values that scenes refer to, but no assets. The
  // scene could therefore be applied, and its absence below is due to the change of account.
  ASSERT_EQ(await<Value>(load_bundled_public_catalog()).get("success"_kw), Value(true));
  backend().queue_reply(std::string(kUserCatalog),
                        Reply::edn(backend().catalog().user_catalog(user_)).after(std::chrono::seconds(1)));
  async::Future<Value> refresh = refresh_for_current_user();
  // The refresh has to be on its way for the first user before the account changes; the reply,
  // held for a second, arrives after that.
  pump_until([&] { return requests(kUserCatalog) == 1; });
  set_current_user(Value("user-bob"));
  loop().advance(std::chrono::seconds(1));
  // The caller still gets the server's reply, as only the writing is given up.
  const Value reply = await(refresh);
  EXPECT_EQ(reply.get("success"_kw), Value(true)) << "the reply itself is still returned";
  EXPECT_FALSE(stored("scene/id").contains(Value("ada-heist")));
  EXPECT_TRUE(stored("asset/id").empty());
  EXPECT_TRUE(prefs_->keys().empty());

  // The second half takes the other path. The cached payload has the current version, so the
  // revalidation asks for the scenes alone, and the account changes by signing out instead of by
  // another sign-in.
  backend().queue_reply(std::string(kScenes),
                        Reply::edn(backend().catalog().user_scenes(user_)).after(std::chrono::seconds(1)));
  set_current_user(Value(user_.user_id));
  async::Future<Value> revalidation =
      revalidate_current_user_in_background(Value::map({{"cached-catalog"_kw, ok(user_payload())}}));
  // A request for the scenes shows that the manifest has been answered and compared; the sign-out
  // thus falls between that decision and the write.
  pump_until([&] { return requests(kScenes) == 1; });
  set_current_user(Value());
  loop().advance(std::chrono::seconds(1));
  EXPECT_EQ(await(revalidation).get("success"_kw), Value(true));
  EXPECT_FALSE(stored("scene/id").contains(Value("ada-heist")));
  EXPECT_TRUE(prefs_->keys().empty());
}

TEST_F(AssetCatalogTest, TheCachedAssetPhaseWaitsForTheNextFrame) {
  // Written through the cache module itself, so the entry has the form and the key that the load
  // expects.
  ASSERT_EQ(await<Value>(cache::asset_catalog::write(Value(user_.user_id), user_payload())).get("success"_kw),
            Value(true));
  const Value loaded = await<Value>(load_cached_for_current_user());
  ASSERT_EQ(loaded.get("success"_kw), Value(true));
  EXPECT_TRUE(stored("scene/id").contains(Value("ada-heist")));
  EXPECT_TRUE(stored("asset/id").empty()) << "only the essential phase before joining";

  // Takes the result of the load above, so the assets come from the same read as the scenes
  // already applied.
  async::Future<bool> background = apply_cached_assets_in_background(loaded);
  // Lets all work that is ready run without a frame. The phase is still waiting afterwards, so it
  // is the frame that releases it.
  settle();
  EXPECT_FALSE(background.is_ready());
  EXPECT_TRUE(stored("asset/id").empty());
  frame_drawn();
  EXPECT_EQ(await(background), true);
  EXPECT_TRUE(stored("asset/id").contains(Value("ambience-forest-birds")));
  // Both phases come from the cache; not even the manifest is asked for.
  EXPECT_EQ(counts(), (std::vector<std::size_t>{0, 0, 0, 0}));
}

TEST_F(AssetCatalogTest, TheBackgroundPhasesSwallowFailuresAndSkipUnsuccessfulResults) {
  // An asset whose mood names no stored context value makes its transaction fail.
  const Value broken = ok(edn::read(R"({:assets [{:asset/id "a" :asset/moods [[:context-value/id "mood/none"]]}]})"));
  async::Future<bool> bundled = apply_bundled_assets_in_background(broken);
  // The asset phase begins after a frame, so without this one the await would not get as far as
  // the failure.
  frame_drawn();
  EXPECT_EQ(await(bundled), true);
  // No frame is drawn for this call: an unsuccessful result has nothing to apply and completes
  // without waiting for one.
  EXPECT_EQ(await<bool>(apply_cached_assets_in_background(missing())), true);
  EXPECT_TRUE(stored("asset/id").empty());
}

// The files are the build's: songs of 60 to 180 seconds and ambience loops of 30 to 60 seconds as
// 44.1 kHz FLAC, backdrops as 1920 × 1080 PNG pictures.
TEST_F(AssetCatalogTest, EveryCatalogAssetPointsAtAFileTheBackendServes) {
  const zorva::audio::testing::TempFolder folder;
  for (const Value& asset : backend().catalog().asset_catalog().items()) {
    SCOPED_TRACE(to_text(asset.get("asset/id"_kw)));
    net::HttpRequest request;
    request.method = "GET";
    request.url = to_text(asset.get("asset/url"_kw));
    const std::unique_ptr<net::HttpExchange> exchange = net::HttpExchange::start(request);
    const net::HttpResponse response = await(exchange->response());
    ASSERT_EQ(response.status, 200);
    const Value type = asset.get("asset/type"_kw);
    if (type == "image"_kw) {
      // The format is named, so a picture of another kind does not decode. A null image has the
      // size 0 by 0 and fails the comparison.
      const QImage picture = QImage::fromData(QByteArray::fromStdString(response.body), "PNG");
      EXPECT_EQ(picture.size(), QSize(1920, 1080));
      continue;
    }
    const std::string path = folder.file("served.flac");
    // The stream is a temporary that closes at the end of the statement, so the bytes are on disk
    // before the file is opened again. Each sound overwrites the one before.
    std::ofstream(path, std::ios::binary) << response.body;
    // libsndfile wants the format field to be zero when a file is opened for reading, and fills
    // the structure in from the header.
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    ASSERT_NE(f, nullptr) << sf_strerror(nullptr);
    // Closed before the checks; the structure is a plain copy and stays readable.
    sf_close(f);
    // The mask removes the bits for sample coding and byte order, leaving the container type.
    EXPECT_EQ(info.format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);
    EXPECT_EQ(info.samplerate, 44100);
    // The cast comes before the division, or a fraction of a second would be lost: 2,646,000
    // frames at 44,100 a second are exactly 60.0.
    const double seconds = static_cast<double>(info.frames) / info.samplerate;
    if (type == "song"_kw) {
      EXPECT_GE(seconds, 60.0);
      EXPECT_LE(seconds, 180.0);
    } else {
      EXPECT_GE(seconds, 30.0);
      EXPECT_LE(seconds, 60.0);
    }
  }
  // A name that is in no catalog, which shows that the 200 replies above are not given for just
  // any path.
  net::HttpRequest unknown;
  unknown.method = "GET";
  unknown.url = url("/files/catalog/song-unknown.flac");
  const std::unique_ptr<net::HttpExchange> exchange = net::HttpExchange::start(unknown);
  EXPECT_EQ(await(exchange->response()).status, 404);
}

TEST(AssetCatalogDecisions, WhetherToApplyANetworkPayload) {
  // Cached payload and reply start out the same, so each row below differs from equality in one
  // respect.
  const Value v1 =
      edn::read(R"({:catalog-metadata {:catalog-metadata/manifest-version 1} :scene-catalog [{:scene/id "s"}]
                                 :asset-catalog [{:asset/id "a"}]})");
  // The reply has the success flag that a cached payload lacks, and the comparison has to ignore
  // it.
  const Value reply = v1.assoc("success"_kw, true);
  struct Row {
    const char* name;
    Value cache_result;
    Value reply;
    bool apply;
  };
  // The version and the scenes decide. A reply that differs in its assets alone is not applied,
  // and a cache entry that is absent or has no metadata offers nothing to compare, so the reply
  // is.
  const std::vector<Row> rows = {
      {"nothing cached", missing(), reply, true},
      {"equal", ok(v1), reply, false},
      {"only the assets differ", ok(v1), reply.assoc("asset-catalog"_kw, Value::vector()), false},
      {"other version", ok(v1), reply.assoc("catalog-metadata"_kw, edn::read("{:catalog-metadata/manifest-version 2}")),
       true},
      {"other scenes", ok(v1), reply.assoc("scene-catalog"_kw, Value::vector()), true},
      {"cached without metadata", ok(v1.dissoc("catalog-metadata"_kw)), reply, true},
  };
  for (const Row& r : rows) EXPECT_EQ(should_apply_network_payload(r.cache_result, r.reply), r.apply) << r.name;
  // A value that is not a map has no version, and asking for it gives nil instead of an error.
  EXPECT_EQ(manifest_version(Value::vector()), Value());
  EXPECT_EQ(network_payload(reply), v1);
  // Only the reply's own keys are dropped. A catalog key whose value is nil is kept, so it stays
  // distinct from one that was not sent.
  EXPECT_EQ(network_payload(edn::read("{:success true :scene-catalog nil :http/status 200}")),
            edn::read("{:scene-catalog nil}"));
  // With false, the mode without scenes, the scene list is removed as a key and not set to nil or
  // to an empty list.
  EXPECT_EQ(payload_for_mode(v1, false), v1.dissoc("scene-catalog"_kw));
}

}  // namespace asset_catalog_test
}  // namespace zorva::app::action::asset_catalog
