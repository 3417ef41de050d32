// Scene names in the scene builder: names are unique among the scenes in the store, compared
// without regard to case and surrounding white space; the duplicate-name error the save flows
// return; and the generated names "New Scene", "New Scene 2", … and "<name> copy", "<name> copy
// 2", …. Reads the current database value; without a store no name is in use. Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::app::state::transactions {

// The name without white space at either end; nil for nil or a blank name.
Value normalize_scene_name(const Value& name);
// The normalised name in lower case, or nil.
Value canonical_scene_name(const Value& name);
// Some scene other than the working scene and the ignored ones (a set, one id, or nil) has a name
// with the same canonical name. A name without one is never in use.
bool is_scene_name_in_use(const Value& name, const Value& ignore_ids);
// {:success false :error {:code :duplicate-scene-name :message "Scene name \"<normalised>\" already
// exists. Please choose a unique scene name."}}
Value duplicate_scene_name_error(const Value& name);
// The duplicate-name error when the name is in use, else nil.
Value duplicate_scene_name_result(const Value& name, const Value& ignore_ids);
// The live test of the builder's name: ignores the selected scene and, on :presets, the current
// user's override of it.
bool is_scene_builder_has_duplicate_name(const Value& tab, const Value& scene_id, const Value& name);
// "New Scene", else the first free "New Scene <n>" from 2 (the working scene's name counts).
Value next_new_scene_name();
// The name followed by " copy" (not trimmed); "Scene copy" for nil or "".
Value scene_copy_name(const Value& name);
// "<base> copy", else the first free "<base> copy <n>" from 2; base is the normalised name or
// "Scene".
Value next_available_copy_scene_name(const Value& name, const Value& ignore_ids);

}  // namespace zorva::app::state::transactions
