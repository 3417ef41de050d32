// Scene references: which scenes are presets, a user's custom scenes or a user's overrides of
// presets, how a scene name resolves to one scene, and the scene selected in the UI.
//
// No attribute marks a kind; each is a rule:
// (1) a preset is a scene whose creator's :user/id is one of creator_id_candidates of the preset
//     owner id ("zorva", "Zorva");
// (2) a custom scene of user U is a scene created by exactly U, without :scene/override-target;
// (3) an override of preset P by U is a scene created by U whose :scene/override-target is P;
// (4) the effective scene of P for U is U's override of P when there is one, else P;
// (5) the working scene (db::ui_scene_ref()) is set aside by its :scene/id in every lookup by
//     name and every list, but not in the lookup of the override of a given preset.
//
// Names match exactly (case-sensitive); a nil or empty name or user id yields nil without a
// query; among several matches an arbitrary one is taken. Errors of the store's query and pull
// pass through. A scene ref is what pull accepts: an entity id or a lookup ref.
//
// Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// "zorva": the :user/id of the catalog's preset scenes.
const Value& preset_owner_id();
// [:scene/id :scene/name :scene/active? {:scene/override-target [:scene/id]}]
const Value& effective_scene_summary_pull();
// The watch set of the scene lists and lookups (13 attributes, :ui/selected-scene among them).
const Value& scene_catalog_change_attrs();

// The id, its lower-case form and that form capitalized, blanks and repeats dropped (nil reads
// as ""): "zorva" gives ["zorva" "Zorva"], "" gives [].
Value creator_id_candidates(const Value& id);

Value preset_scene_ref_by_name(const Value& db, const Value& name);
Value user_override_ref_by_name(const Value& db, const Value& user_id, const Value& name);
Value custom_scene_ref_by_name(const Value& db, const Value& user_id, const Value& name);
// A scene of the user whose override target is the preset (the working scene included).
Value user_override_ref_for_preset_ref(const Value& db, const Value& user_id, const Value& preset_ref);
// The override's entity id, else preset_ref unchanged.
Value effective_scene_ref_for_preset_ref(const Value& db, const Value& user_id, const Value& preset_ref);
// The effective scene pulled with effective_scene_summary_pull(); nil for a nil or false ref.
Value effective_scene_for_preset_ref(const Value& db, const Value& user_id, const Value& preset_ref);
// The current user's override by this name, else the effective scene of the preset by this name,
// else the user's custom scene by this name, else nil.
Value scene_ref_by_name_with_override(const Value& db, const Value& name);
// [:scene/id id] of the scene the name resolves to, or nil.
Value scene_lookup_ref_for_name(const Value& db, const Value& name);

// The entity id in :ui/selected-scene, or nil.
Value db_ui_selected_scene_ref(const Value& db);
Value db_selected_scene_id(const Value& db);
// nil without a connection.
Value get_selected_scene_id();
// The selected scene's name; the default without a selection or when the name is nil or false.
Value db_selected_scene_name(const Value& db, const Value& default_value);
// The selected scene's name, "No Scene" without one or without a connection.
Value get_selected_scene();
// Key [:ui/selected-scene default], watching scene_catalog_change_attrs().
Ref<Cell> subscribe_selected_scene_name(const Value& default_value);
// The :scene/id of the selected scene's override target, else its own; nil without a
// connection or a selection.
Value preset_scene_id_for_selected_scene();

}  // namespace zorva::app::state::queries
