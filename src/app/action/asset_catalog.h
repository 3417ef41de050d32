// Bringing the asset catalog into the store and keeping it current. Loop thread only.
//
// At sign-in the store is filled from the fastest source that works: the account's cache entry,
// else the catalog file packaged with the application, else the backend. Once the session is
// joined, the rest of that catalog is applied in the background and revalidated against the
// backend's catalog version: only the user's scenes when the version is unchanged, the whole
// catalog when it moved. Every user catalog the backend returns is written to the signed-in
// user's cache entry; a public catalog is never cached.
//
// Invariants:
// (1) A refresh or revalidation is bound to the user signed in when it started: once another user
//     (or nobody) is signed in, it applies nothing and writes no cache entry.
// (2) Request failures never throw (they are replies); store failures while a phase is applied
//     propagate out of the refreshes, and the background operations turn them into results.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::action::asset_catalog {

// Reads the current user's cache entry and, when that succeeds, applies its essential phase.
// Completes with the read result; a failure of the apply fails the task.
async::Task<Value> load_cached_for_current_user();
// Reads the packaged catalog file and, when that succeeds, applies its essential part. Completes
// with the file read result.
async::Task<Value> load_bundled_public_catalog();

// When the result is successful: after the next frame, the asset phase of its catalog. Failures
// are swallowed; both complete with true.
async::Task<bool> apply_cached_assets_in_background(Value cache_result);
async::Task<bool> apply_bundled_assets_in_background(Value bundle_result);

// The user's catalog from the backend, applied whatever the cache holds. A nil or false cache
// result reads the cache entry first. Completes with the catalog reply.
async::Task<Value> refresh_for_current_user(Value cache_result = Value());

struct RefreshOptions {
  // Request the user's catalog with their scenes, falling back to the public one; false requests
  // the public one, applied only while nobody is signed in and never cached.
  bool include_scenes = true;
  // Apply even when the reply matches the cached payload.
  bool force_apply = false;
};
// Completes with the reply in use (the public one after a fallback).
async::Task<Value> refresh_from_network(Value cache_result, RefreshOptions options = {});

// No cached payload, a different catalog version, or a different scene catalog.
bool should_apply_network_payload(const Value& cache_result, const Value& reply);
// :catalog-metadata/manifest-version of a metadata map; nil otherwise.
Value manifest_version(const Value& catalog_metadata);
// The reply restricted to the :asset-catalog, :scene-catalog and :catalog-metadata it carries.
Value network_payload(const Value& reply);
// The payload without :scene-catalog unless `include_scenes`.
Value payload_for_mode(const Value& payload, bool include_scenes);
// The essential phase, then the asset phase, of one payload.
async::Task<void> apply_catalog_phased(Value payload);

// Input {:cached-catalog <cache result or nil> :bundle-result <file result or nil>}. Completes with
// the last reply, or {:success false :error {:code :catalog-background-refresh-failed :message
// <text>}} when something threw.
async::Task<Value> revalidate_current_user_in_background(Value input);
// The manifest decides: an unchanged version refreshes the user's scenes, a changed one (or a
// failed manifest request) applies and caches the user's whole catalog. Completes with the last
// reply.
async::Task<Value> refresh_user_scenes_for_catalog_version(Value version, Value cache_result);

}  // namespace zorva::app::action::asset_catalog
