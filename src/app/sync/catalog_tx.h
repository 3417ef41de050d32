// The backend's catalog (assets, scenes, and the metadata with the context values) as store
// entities, applied in an essential phase that the session screen needs before joining and an
// asset phase that may follow in the background. The one place where catalog items become
// entities; the assets fetched by id for a snapshot go through the same conversion. Loop thread
// only.
//
// Every converted entity map gets a text temporary id made of a fixed prefix and the item's id
// ("asset-id-", "scene-id-", "user-id-", "context-value-id-", "catalog-metadata-id-"), which the
// store resolves to the existing entity of that identity, so applying a catalog again updates
// the same entities. The conversions are pure, except existing_preset_scene_ids(), which reads
// the current database value.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::sync::reconcile {

// The :user/id of the preset scenes' owner.
inline constexpr const char* kPresetOwnerId = "zorva";

// {:essential [context values, scene creators, scenes, stale preset retractions, metadata]
//  :assets [asset maps]}
Value catalog_sync_phases(const Value& asset_catalog, const Value& scene_catalog, const Value& catalog_metadata);

Value context_value_tx(const Value& catalog_metadata);
Value catalog_context_value_to_tx(const Value& context_value);
Value scene_user_tx(const Value& scene_catalog);
Value catalog_user_to_tx(const Value& user_ref);
Value scene_tx(const Value& scene_catalog);
Value catalog_scene_context_refs(const Value& scene);
Value catalog_scene_to_tx(const Value& scene);
Value catalog_scene_creator_ref(const Value& scene);
Value catalog_scene_override_target_ref(const Value& scene);
Value user_id_from_ref(const Value& user_ref);
Value scene_id_from_ref(const Value& scene_ref);
Value retract_stale_preset_scenes_tx(const Value& scene_catalog);
Value existing_preset_scene_ids();
Value catalog_metadata_to_tx(const Value& catalog_metadata);
Value asset_tx(const Value& asset_catalog);
Value catalog_asset_context_refs(const Value& asset);
Value catalog_asset_to_tx(const Value& asset);
Value normalize_context_value_refs(const Value& refs);
Value context_value_ref(const Value& ref);

// Appliers: each completes with true once its transactions are done and fails with the store's
// error when one throws (chunks before it stay written).
async::Task<bool> apply_asset_catalog_essential_async(Value payload);
// The asset phase, then the retry of the update waiting for assets.
async::Task<bool> apply_asset_catalog_assets_async(Value payload);
async::Task<bool> apply_catalog_scenes_async(Value payload);
// The built-in catalog file's phases, already transaction data.
async::Task<bool> apply_catalog_essential_async(Value file);
async::Task<bool> apply_catalog_assets_async(Value file);
// The assets of a reply of the by-id fetch, then the retry of the update waiting for assets.
async::Task<bool> apply_current_assets_async(Value reply);

}  // namespace zorva::app::sync::reconcile
