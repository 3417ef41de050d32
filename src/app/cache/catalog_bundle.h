// The catalog file packaged with the application: one EDN map of store transaction data,
// {:essential [...] :assets [...] :catalog-version v}, applied unchanged (the essential part before
// the session is joined, the assets in the background). Loop thread only.
//
// read() completes with {:success true :data <map>}, {:success false :error {:code
// :catalog-bundle-invalid}} when the map fails a check, or {:success false :error {:code
// :catalog-bundle-unavailable :message <text>}} when the file cannot be loaded or parsed. It never
// fails.
#pragma once

#include <functional>
#include <string>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::cache::catalog_bundle {

inline constexpr const char* kAssetPath = "assets/catalog/catalog_transactions.edn";

// The toolkit's loader of packaged text assets: the UTF-8 text of the asset at `path` (relative to
// the packaged assets' root); throws zorva::Error when there is none.
using TextAssetLoader = std::function<std::string(const std::string& path)>;

// The loader of the application's Qt resources, which keeps every text it has loaded once.
std::string load_packaged_text(const std::string& path);
// The loader read() uses. Default: load_packaged_text (tests install their own).
Slot<TextAssetLoader>& text_asset_loader_slot();

// Loads, parses and checks the file: a map whose :essential and :assets are non-empty
// collections and whose :catalog-version is not nil.
async::Task<Value> read();

}  // namespace zorva::app::cache::catalog_bundle
