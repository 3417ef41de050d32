/*
 * Fills the catalog store in stages and keeps the current user's cached copy up to date. A cached
 * or packaged catalog supplies its essential part first and its assets after the next frame; the
 * network calls then bring newer data. Both network paths remember the user they began with and
 * check again before applying or caching, so a reply for a previous account is dropped. Steps pass
 * action results along, and a failed one is never applied.
 */
#include "app/action/asset_catalog.h"

#include <exception>
#include <utility>

#include "app/api/client.h"
#include "app/async/ui.h"
#include "app/cache/asset_catalog.h"
#include "app/cache/catalog_bundle.h"
#include "app/data/action_result.h"
#include "app/state/queries_session.h"
#include "app/sync/catalog_tx.h"
#include "core/best_effort.h"

namespace zorva::app::action::asset_catalog {

namespace client = api::client;
namespace cache = app::cache::asset_catalog;
namespace reconcile = app::sync::reconcile;

namespace {

// The user a refresh was started for; see invariant (1).
class AccountBinding {
 public:
  // Make one before the first wait: constructed later, it would record whoever is signed in by
  // then, and a change of user during the wait would go unnoticed.
  AccountBinding() : user_id_(state::queries::current_user_id()) {}
  bool holds() const { return state::queries::current_user_id() == user_id_; }

 private:
  Value user_id_;
};

async::Task<void> write_bound(const AccountBinding& binding, Value payload) {
  // Checked again here because applying the payload waits, and the user can change meanwhile. No
  // wait separates this check from cache_key(), so the key is formed while the bound user is still
  // current.
  if (!binding.holds()) co_return;
  // The write's own result is not read: a failed write changes no outcome.
  co_await cache::write(cache::cache_key(), std::move(payload));
}

}  // namespace

Value manifest_version(const Value& catalog_metadata) {
  // Missing metadata gives nil, so two catalogs that both lack it compare as the same version.
  if (!catalog_metadata.is_map()) return Value();
  return catalog_metadata.get("catalog-metadata/manifest-version"_kw);
}

Value network_payload(const Value& reply) {
  MapBuilder payload;
  for (const Value& key : {"asset-catalog"_kw, "scene-catalog"_kw, "catalog-metadata"_kw})
    if (reply.is_map() && reply.contains(key)) payload.assoc(key, reply.get(key));
  return std::move(payload).build();
}

Value payload_for_mode(const Value& payload, bool include_scenes) {
  return include_scenes ? payload : payload.dissoc("scene-catalog"_kw);
}

bool should_apply_network_payload(const Value& cache_result, const Value& reply) {
  const Value cached = action_result::is_success(cache_result) ? cache_result.get("data"_kw) : Value();
  if (cached.is_nil()) return true;
  const Value incoming = network_payload(reply);
  if (manifest_version(cached.get("catalog-metadata"_kw)) != manifest_version(incoming.get("catalog-metadata"_kw)))
    return true;
  // Scenes can differ while the manifest version stands, so they are compared separately; with the
  // same version and equal scenes the answer is false.
  return cached.get("scene-catalog"_kw) != incoming.get("scene-catalog"_kw);
}

async::Task<void> apply_catalog_phased(Value payload) {
  co_await reconcile::apply_asset_catalog_essential_async(payload);
  co_await reconcile::apply_asset_catalog_assets_async(std::move(payload));
}

async::Task<Value> load_cached_for_current_user() {
  Value result = co_await cache::read(cache::cache_key());
  // Only the essential part is applied here; the returned result is what
  // apply_cached_assets_in_background() needs for the rest.
  if (action_result::is_success(result)) co_await reconcile::apply_asset_catalog_essential_async(result.get("data"_kw));
  co_return result;
}

async::Task<Value> load_bundled_public_catalog() {
  Value result = co_await app::cache::catalog_bundle::read();
  if (action_result::is_success(result)) co_await reconcile::apply_catalog_essential_async(result.get("data"_kw));
  co_return result;
}

async::Task<bool> apply_cached_assets_in_background(Value cache_result) {
  // True comes back whether there was nothing to apply, the assets went in or the attempt was
  // given up, so it signals completion, not success.
  if (!action_result::is_success(cache_result)) co_return true;
  try {
    co_await async_ui::after_next_frame();
    co_await reconcile::apply_asset_catalog_assets_async(cache_result.get("data"_kw));
  } catch (const std::exception&) {
    best_effort::gave_up("applying the cached catalog's assets", "the next sign-in or revalidation applies them again",
                         std::current_exception());
  }
  co_return true;
}

async::Task<bool> apply_bundled_assets_in_background(Value bundle_result) {
  if (!action_result::is_success(bundle_result)) co_return true;
  try {
    co_await async_ui::after_next_frame();
    co_await reconcile::apply_catalog_assets_async(bundle_result.get("data"_kw));
  } catch (const std::exception&) {
    best_effort::gave_up("applying the bundled catalog's assets", "the next sign-in or revalidation applies them again",
                         std::current_exception());
  }
  co_return true;
}

async::Task<Value> refresh_for_current_user(Value cache_result) {
  if (!cache_result.truthy()) cache_result = co_await cache::read(cache::cache_key());
  RefreshOptions options;
  options.force_apply = true;
  options.include_scenes = true;
  co_return co_await refresh_from_network(std::move(cache_result), options);
}

async::Task<Value> refresh_from_network(Value cache_result, RefreshOptions options) {
  const AccountBinding binding;
  Value first;
  if (options.include_scenes) {
    first = co_await client::fetch_user_asset_catalog();
  } else {
    first = co_await client::fetch_asset_catalog(Value());
  }
  const bool first_succeeded = action_result::is_success(first);
  Value reply = first;
  // The public catalog is the fallback when the user's own cannot be fetched. `first_succeeded`
  // keeps the two apart, so the fallback can be applied but is not written to the user's cache.
  if (options.include_scenes && !first_succeeded) reply = co_await client::fetch_asset_catalog(Value());
  co_await async_ui::yield();
  if (action_result::is_success(reply)) {
    const Value payload = network_payload(reply);
    // A refresh without scenes applies only while nobody is signed in, so a public catalog does
    // not replace a user's.
    const bool may_apply = options.include_scenes || !state::queries::current_user_id().truthy();
    if (may_apply && (options.force_apply || should_apply_network_payload(cache_result, reply)) && binding.holds())
      co_await apply_catalog_phased(payload_for_mode(payload, options.include_scenes));
    if (options.include_scenes && first_succeeded && state::queries::current_user_id().truthy())
      co_await write_bound(binding, payload);
  }
  co_return reply;
}

async::Task<Value> refresh_user_scenes_for_catalog_version(Value version, Value cache_result) {
  const AccountBinding binding;
  const Value manifest = co_await client::fetch_asset_catalog_manifest();
  // A failed manifest request counts as changed, so doubt about the version leads to fetching the
  // whole catalog.
  const bool unchanged = action_result::is_success(manifest) && manifest.get("catalog-version"_kw) == version;
  if (!unchanged) {
    const Value catalog = co_await client::fetch_user_asset_catalog();
    if (action_result::is_success(catalog) && binding.holds()) {
      const Value payload = network_payload(catalog);
      co_await apply_catalog_phased(payload);
      co_await write_bound(binding, payload);
    }
    co_return catalog;
  }
  const Value scenes = co_await client::fetch_user_scenes();
  if (!action_result::is_success(scenes) || !binding.holds()) co_return scenes;
  const Value scene_catalog = scenes.get("scene-catalog"_kw);
  Value scenes_only = Value::map({{"scene-catalog"_kw, scene_catalog}});
  co_await reconcile::apply_catalog_scenes_async(std::move(scenes_only));
  if (action_result::is_success(cache_result)) {
    // The version matched, so the rest of the cached data still holds and only its scenes are
    // exchanged, without downloading the catalog again.
    co_await write_bound(binding, cache_result.get("data"_kw).assoc("scene-catalog"_kw, scene_catalog));
  } else {
    // The store was filled from the packaged file: fetch the whole catalog for the next sign-in
    // without applying it.
    const Value catalog = co_await client::fetch_user_asset_catalog();
    if (action_result::is_success(catalog)) co_await write_bound(binding, network_payload(catalog));
  }
  co_return scenes;
}

async::Task<Value> revalidate_current_user_in_background(Value input) {
  try {
    const Value bundle = input.get("bundle-result"_kw);
    const Value cached = input.get("cached-catalog"_kw);
    // Without a packaged catalog the cached one supplies the version to compare, and its data can
    // be reused for the cache write.
    if (!action_result::is_success(bundle)) {
      const Value version = manifest_version(cached.get("data"_kw).get("catalog-metadata"_kw));
      co_return co_await refresh_user_scenes_for_catalog_version(version, cached);
    }
    // The packaged file supplies the version here. The nil cache result makes the callee fetch the
    // user's whole catalog for the cache even when the version is unchanged.
    co_return co_await refresh_user_scenes_for_catalog_version(bundle.get("data"_kw).get("catalog-version"_kw),
                                                               Value());
  } catch (const std::exception& e) {
    // An exception becomes a failure result, so this background task reports trouble the same way
    // a failed request does.
    co_return action_result::failure("catalog-background-refresh-failed"_kw, e.what());
  }
}

}  // namespace zorva::app::action::asset_catalog
