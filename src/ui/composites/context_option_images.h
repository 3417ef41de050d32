// The pictures of the context options (moods, locations, scenes): the picture each option value
// names among those the application ships, and the pre-loading that decodes a whole set of them
// before a chooser shows it, so its grid of tiles appears at once rather than tile by tile. A
// chooser's tab is revealed only once its set is ready, and of several reveals asked for while
// pictures load only the newest acts. Loop thread only.
//
// An option value is a text, a keyword or nil. An option-set key is the vector of the distinct
// asset paths of an option list, sorted; the asset index is the set of the paths the application
// ships.
//
// Invariants:
// (1) The asset index is read once per process; a failed read stays failed.
// (2) An option set is prepared at most once per process: its future is stored under its key
//     before anything waits on it, and every later caller gets that future.
// (3) A set, once ready, stays ready; a preparation always ends ready, whatever failed in it
//     (the manifest, a picture, or the screen part that asked having gone).
// (4) Only paths the asset index holds are ever pre-loaded.
// (5) A reveal acts only while it is the newest one asked for.
#pragma once

#include <QString>
#include <functional>
#include <string>
#include <vector>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"
#include "ui/toolkit/element.h"
#include "ui/toolkit/screen_context.h"

namespace zorva::ui::composites::general {

// The logical side an option picture is pre-loaded for (times the screen's pixel ratio, never
// beyond the picture's own size).
inline constexpr int kOptionPictureSide = 256;

// The option's picture name: its text lower-cased, the last "/" piece, letters a-z and digits
// only; "unspecified" when nothing is left.
std::string option_to_image_key(const Value& option);
// "assets/images/<key>.png".
std::string context_option_to_image_asset(const Value& option);
// The option-set key of a list (nil: the empty vector).
Value context_option_image_key(const Value& options);

// The set of the asset paths a manifest lists.
Value manifest_asset_names(const std::vector<QString>& manifest);
// Lists the shipped assets. Default: the packed assets' manifest.
using AssetManifest = std::function<std::vector<QString>()>;
Slot<AssetManifest>& asset_manifest_slot();
// The asset index, read from the manifest now; fails when the manifest cannot be read.
async::Future<Value> load_image_asset_index();
// The process's one asset index future, started on first use.
async::Future<Value> image_asset_index_future();
// The key's paths that the index holds, in key order.
Value context_option_assets_to_prepare(const Value& index, const Value& set_key);

// Pre-loads the set's shipped pictures for the screen's pixel ratio while the part is shown, then
// marks the set ready; completes with true, whatever failed on the way.
async::Future<bool> prepare_context_option_images_star(ScreenContext screen, Value set_key);
// The set's one preparation, started on first use; completed at once for an empty set.
async::Future<bool> ensure_context_option_images(ScreenContext screen, const Value& options);
bool is_context_option_images_ready(const Value& options);

// `build()` when the set is ready; otherwise a part that takes no space until the set's
// preparation ends, then shows `build()`.
Element with_context_option_images(ScreenContext screen, const Value& options, std::function<Element()> build);

// Runs `action` now when the set is ready (the future holds its result); otherwise completes
// (with nil) when the set's preparation ends, and `action` runs after the frame drawn next,
// which it asks for, unless a newer reveal was asked for meanwhile.
async::Future<Value> reveal_context_choice(ScreenContext screen, const Value& options, std::function<Value()> action);

}  // namespace zorva::ui::composites::general
