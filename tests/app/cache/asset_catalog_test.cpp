// Spans asset_catalog.cpp and catalog_bundle.cpp.
// The catalog cache in the preferences and the catalog file packaged with the application.
#include "app/cache/asset_catalog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/api/auth/firebase_rest.h"
#include "app/api/auth/firebase_rest_internal.h"
#include "app/cache/catalog_bundle.h"
#include "app/data/config_defaults.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/sync/catalog_tx.h"
#include "core/async.h"
#include "core/edn.h"
#include "devbackend/catalog.h"
#include "platform/credential_store.h"
#include "platform/preferences.h"
#include "support/value_printing.h"

namespace zorva::app::cache {
namespace asset_catalog_test {

namespace rest = api::auth::firebase_rest;

// Holds a code and nothing else, so comparing a whole result with it also proves that no :message
// was added.
Value failure(const char* code) {
  return Value::map({{"success"_kw, false}, {"error"_kw, Value::map({{"code"_kw, Value::keyword(code)}})}});
}

// Gives each test a fresh preference store, reached both by the cache through the stores slot and
// by the test through prefs_. Tests can therefore plant raw entries or inspect what a write left
// behind.
class CatalogCacheTest : public ::testing::Test {
 protected:
  // The connection is set up first because cache_key() answers from app state, while read and
  // write need the installed stores.
  void SetUp() override {
    state::connection::init(state::db::default_conn_config());
    prefs_ = std::make_shared<platform::MemoryPreferences>();
    rest::stores_slot().install({prefs_, std::make_shared<platform::MemoryCredentialStore>()});
  }
  void TearDown() override { rest::reset_for_testing(); }

  // Takes the future, drives the loop until nothing is left to do, and only then asks for the
  // value. A task has to finish through work on this loop alone, as nothing else is waited for.
  template <class T>
  T run(async::Task<T> task) {
    async::Future<T> f = task.future();
    loop_.run_until_idle();
    return f.get();
  }

  // As a member it exists before SetUp runs and is still there during TearDown.
  async::ManualLoop loop_;
  std::shared_ptr<platform::MemoryPreferences> prefs_;
};

// Nil, false and the text "public" all lead to the same entry, so an account whose id was "public"
// would share it. Other ids are appended to the prefix unchanged.
TEST_F(CatalogCacheTest, KeysNameOneEntryPerAccountAndPublicWithoutOne) {
  EXPECT_EQ(asset_catalog::storage_key(Value()), "zorva.asset-catalog.public");
  EXPECT_EQ(asset_catalog::storage_key(Value(false)), "zorva.asset-catalog.public");
  EXPECT_EQ(asset_catalog::storage_key(Value("public")), "zorva.asset-catalog.public");
  EXPECT_EQ(asset_catalog::storage_key(Value("user-ada")), "zorva.asset-catalog.user-ada");
  EXPECT_EQ(asset_catalog::cache_key(), Value("public"));
  // Writing the user id on the ui entity is enough to move the next cache_key() call from "public"
  // to "user-ada"; nothing is passed in.
  state::connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, state::db::ui_ref()}, {"ui/current-user-id"_kw, "user-ada"}})}));
  EXPECT_EQ(asset_catalog::cache_key(), Value("user-ada"));
}

// The payload mixes vectors, nested maps, strings, keywords and an integer, so equality after the
// trip through stored text covers the nesting as well as the top-level keys.
TEST_F(CatalogCacheTest, APayloadWrittenReadsBackEqualUnderItsOwnKeyOnly) {
  const Value payload = edn::read(R"({:asset-catalog [{:asset/id "a" :asset/url "u"}]
                                      :scene-catalog [{:scene/id "s" :scene/creator {:user/id "zorva"}}]
                                      :catalog-metadata {:catalog-metadata/id "asset-catalog"
                                                         :catalog-metadata/manifest-version 4}})");
  EXPECT_EQ(run(asset_catalog::write(Value("user-ada"), payload)), Value::map({{"success"_kw, true}}));
  EXPECT_EQ(run(asset_catalog::read(Value("user-ada"))), Value::map({{"success"_kw, true}, {"data"_kw, payload}}));
  EXPECT_EQ(run(asset_catalog::read(Value("user-bob"))), failure("cache-missing")) << "no :message either";
  // One key in the store shows two things: the write touched only its own entry, and the failed
  // read for user-bob created none.
  EXPECT_EQ(prefs_->keys(), std::vector<std::string>{"zorva.asset-catalog.user-ada"});
}

// A damaged entry is reported as :cache-read-failed, distinct from the :cache-missing of an absent
// one. The read doesn't delete or rewrite it, so the broken text is still there afterwards.
TEST_F(CatalogCacheTest, AnEntryThatIsNotEdnOrNotTextFailsTheReadAndStaysAsItIs) {
  prefs_->set_string("zorva.asset-catalog.user-ada", "{:asset-catalog [");
  const Value bad = run(asset_catalog::read(Value("user-ada")));
  EXPECT_EQ(bad.get("error"_kw).get("code"_kw), "cache-read-failed"_kw);
  EXPECT_TRUE(bad.get("error"_kw).get("message"_kw).is_string());
  EXPECT_FALSE(to_text(bad.get("error"_kw).get("message"_kw)).empty());
  EXPECT_EQ(prefs_->get_string("zorva.asset-catalog.user-ada"), "{:asset-catalog [");

  // An entry of the wrong type counts as a failed read too, not as a missing one.
  prefs_->set_int("zorva.asset-catalog.user-bob", 7);
  EXPECT_EQ(run(asset_catalog::read(Value("user-bob"))).get("error"_kw).get("code"_kw), "cache-read-failed"_kw);
}

TEST_F(CatalogCacheTest, WithoutPreferencesReadsAndWritesFailWithTheirCodes) {
  // Empties the slot that SetUp filled. TearDown resets it once more, so the reset has to work on
  // an already empty slot.
  rest::reset_for_testing();
  EXPECT_EQ(run(asset_catalog::read(Value("user-ada"))).get("error"_kw).get("code"_kw), "cache-read-failed"_kw);
  const Value written = run(asset_catalog::write(Value("user-ada"), Value::map()));
  EXPECT_EQ(written.get("success"_kw), Value(false));
  EXPECT_EQ(written.get("error"_kw).get("code"_kw), "cache-write-failed"_kw);
  EXPECT_TRUE(written.get("error"_kw).get("message"_kw).is_string());
}

// Stands in for the packaged assets while it lives.
class ScopedAssets {
 public:
  // The loader is moved into the scope and may be called until this object dies, so whatever it
  // captures by reference has to live at least as long.
  explicit ScopedAssets(catalog_bundle::TextAssetLoader loader)
      : scope_(catalog_bundle::text_asset_loader_slot(), std::move(loader)) {}

 private:
  SlotScope<catalog_bundle::TextAssetLoader> scope_;
};

TEST_F(CatalogCacheTest, TheFileIsCheckedInOrderAndOnlyItsShapeMatters) {
  struct Row {
    const char* text;
    Value code;  // nil: valid
  };
  // The version only has to be non-nil: false passes, while nil and an absent key fail. Both
  // collections must be present and non-empty, but their items aren't inspected, so [{}] is
  // enough. A number under :essential gives :catalog-bundle-unavailable, the same code as text
  // that can't be parsed.
  const std::vector<Row> rows = {
      {"{:essential [[:db/add -1 :asset/id \"a\"]] :assets [{:asset/id \"a\"}] :catalog-version 3}", Value()},
      {"{:essential [{}] :assets [{}] :catalog-version false}", Value()},
      {"{:essential [{}] :assets [{}] :catalog-version nil}", "catalog-bundle-invalid"_kw},
      {"{:essential [{}] :assets [{}]}", "catalog-bundle-invalid"_kw},
      {"{:essential [] :assets [{}] :catalog-version 1}", "catalog-bundle-invalid"_kw},
      {"{:assets [{}] :catalog-version 1}", "catalog-bundle-invalid"_kw},
      {"{:essential [{}] :assets () :catalog-version 1}", "catalog-bundle-invalid"_kw},
      {"[{:essential [{}] :assets [{}] :catalog-version 1}]", "catalog-bundle-invalid"_kw},
      {"{:essential 5 :assets [{}] :catalog-version 1}", "catalog-bundle-unavailable"_kw},
      {"{:essential [{}] :assets [", "catalog-bundle-unavailable"_kw},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    // Answers with the row's text whatever path is asked for. It is replaced on each pass, and r
    // outlives it within the pass.
    ScopedAssets assets([&](const std::string&) { return std::string(r.text); });
    const Value result = run(catalog_bundle::read());
    // Valid data must equal the parsed text with nothing added or removed. An invalid shape has an
    // exact result, whereas an unavailable file carries a message whose wording isn't fixed here.
    if (r.code.is_nil()) {
      EXPECT_EQ(result, Value::map({{"success"_kw, true}, {"data"_kw, edn::read(r.text)}}));
    } else if (r.code == "catalog-bundle-invalid"_kw) {
      EXPECT_EQ(result, failure("catalog-bundle-invalid")) << "no :message";
    } else {
      EXPECT_EQ(result.get("error"_kw).get("code"_kw), r.code);
      EXPECT_TRUE(result.get("error"_kw).get("message"_kw).is_string());
    }
  }
  // The thrown text has to arrive unchanged as :message, which also pins the path that read() asks
  // the loader for.
  ScopedAssets missing([](const std::string& path) -> std::string { throw Error("no asset " + path); });
  EXPECT_EQ(run(catalog_bundle::read()).get("error"_kw),
            Value::map({{"code"_kw, "catalog-bundle-unavailable"_kw},
                        {"message"_kw, "no asset assets/catalog/catalog_transactions.edn"}}));
}

// The packaged file is the development backend's public catalog on its default port, converted
// the way a catalog from the backend is converted into an empty store, with the backend's version.
TEST_F(CatalogCacheTest, ThePackagedFileIsTheDevelopmentCatalogAsTransactionData) {
  // No ScopedAssets is alive here, so this goes through the loader normally in the slot.
  const Value result = run(catalog_bundle::read());
  ASSERT_EQ(result.get("success"_kw), Value(true)) << to_edn(result);
  const Value file = result.get("data"_kw);

  // A change to the development catalog, the conversion or the default port can make the packaged
  // file differ from what is computed here, and the file then has to be updated with it.
  devbackend::CatalogServer fixture("http://127.0.0.1:" + std::to_string(api::config::defaults::kDevBackendPort));
  const Value reply = fixture.public_catalog();
  const Value phases = sync::reconcile::catalog_sync_phases(
      reply.get("asset-catalog"_kw), reply.get("scene-catalog"_kw), reply.get("catalog-metadata"_kw));
  EXPECT_EQ(file.get("catalog-version"_kw), fixture.manifest().get("catalog-version"_kw));
  // The streamed text is the computed side, so a mismatch prints the data expected in the file.
  EXPECT_EQ(file.get("essential"_kw), phases.get("essential"_kw)) << to_edn(phases.get("essential"_kw));
  EXPECT_EQ(file.get("assets"_kw), phases.get("assets"_kw)) << to_edn(phases.get("assets"_kw));
}

// Items are applied one per transaction, so a lookup ref may only name an entity an earlier item
// made: applying the file into an empty store must not fail, and leaves every preset scene
// linked to its owner and context values.
TEST_F(CatalogCacheTest, ThePackagedFileAppliesItemByItemIntoAnEmptyStore) {
  const Value file = run(catalog_bundle::read()).get("data"_kw);
  // Essential items go in before the assets, so an asset item may refer to entities made here, but
  // not the reverse.
  EXPECT_EQ(run(sync::reconcile::apply_catalog_essential_async(file)), true);
  EXPECT_EQ(run(sync::reconcile::apply_catalog_assets_async(file)), true);
  // A scene appears only if its creator, name and at least one mood all resolve. Rows are grouped
  // by name, so two presets with the same name would collapse into one and the count would fall
  // short.
  const Value presets = state::connection::app_query(edn::read(
      "[:find ?name (count ?mood) :where [?o :user/id \"zorva\"] [?s :scene/creator ?o] [?s :scene/name ?name] "
      "[?s :scene/moods ?mood]]"));
  EXPECT_EQ(presets.count(), devbackend::CatalogServer().preset_scenes().count()) << to_edn(presets);
  // An asset with several locations is counted once, so the total matches the number of items only
  // if each item yields its own asset with a location.
  const Value located_assets = state::connection::app_query(
      edn::read("[:find (count ?a) . :where [?a :asset/locations ?l] [?l :context-value/type :location]]"));
  EXPECT_EQ(located_assets, Value(static_cast<std::int64_t>(file.get("assets"_kw).count())));
}

}  // namespace asset_catalog_test
}  // namespace zorva::app::cache
