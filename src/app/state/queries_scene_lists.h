// Lists of scenes for the choosers and the scene builder: the catalog's presets and a user's
// custom scenes as option lists ({:scene/name :scene/id} maps), and the names of the scenes that
// are active for the current user, each preset shown as the user's override of it when there is
// one. No list shows the working scene. Kinds and effective scenes as in queries_scenes.h.
//
// Option lists and active names sort by scene_name_sort_key: names that differ only in case sort
// together, the upper-case form first ("Apple" "apple" "Bridge"); a fallback given for an empty
// active list sorts by code units alone. Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// [<lower-case name> <name>], nil read as "".
Value scene_name_sort_key(const Value& name);
// False only for false.
bool is_scene_active(const Value& active);

// Every preset scene (the working scene included while it holds a preset).
Value preset_scene_refs(const Value& db);
// The user's custom scenes; nil for a nil or empty user id.
Value custom_scene_refs_for_user(const Value& db, const Value& user_id);
// The distinct names of the effective scenes of all presets and of the current user's custom
// scenes, sorted; only active ones when options' :active-only? is truthy.
Value effective_scene_names(const Value& db, const Value& options);
// The active names, else the fallback sorted.
Value db_active_scenes_list(const Value& db, const Value& fallback);
Ref<Cell> subscribe_to_active_scenes(const Value& fallback);  // [:scenes/active-scenes fallback]
// The presets' options (override targets not dropped), else the fallback as it is.
Value db_scene_catalog_options_by_creator(const Value& db, const Value& fallback);
// [:catalog-scene-options/by-creator "zorva" fallback]
Ref<Cell> subscribe_to_catalog_scene_options_by_creator(const Value& fallback);
// The creator's custom scenes' options, else the fallback as it is.
Value db_custom_scene_options_by_creator(const Value& db, const Value& creator_user_id, const Value& fallback);
// [:custom-scene-options/by-creator creator fallback]
Ref<Cell> subscribe_to_custom_scene_options_by_creator(const Value& creator_user_id, const Value& fallback);

}  // namespace zorva::app::state::queries
