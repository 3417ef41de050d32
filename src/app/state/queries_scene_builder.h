// What the scene builder reads back: a flat view of the working scene, the scene selected in the
// builder and the one in effect for it (the user's override of a selected preset), and the
// trigger phrases of every active scene the current user has, against which the phrases under
// edit are checked.
//
// Working scene view, always these ten keys (nil for a missing attribute): :scene/id,
// :scene/creator ({:user/id :user/display-name} as present), :scene/name, :scene/icon,
// :scene/description, :scene/active? (true when missing), :scene/override-target-id,
// :scene/moods and :scene/locations (distinct labels in pull order), :scene/triggers (trigger
// views {:db/id :scene-trigger/id :scene-trigger/phrase} with :scene-trigger/mood and
// :scene-trigger/location as labels when those have one).
//
// Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// [:scene/id :scene/name :scene/active?]
const Value& scene_trigger_metadata_pull();
// [:scene-trigger/id :scene-trigger/phrase]
const Value& scene_trigger_pull();
// The 17 attributes the working scene view follows (no :ui/selected-scene).
const Value& ui_scene_change_attrs();

Value db_scene_builder_ui_scene(const Value& db);
Ref<Cell> subscribe_to_scene_builder_ui_scene();  // [:ui-scene/scene-builder]

// The :scene/id of :ui/scene-builder-selected-scene, or nil.
Value db_scene_builder_selected_scene_id(const Value& db);
// nil without a connection.
Value get_scene_builder_selected_scene_id();
Ref<Cell> subscribe_to_scene_builder_selected_scene_id();  // [:ui-scene/selected-scene-id]
// The :scene/id of the current user's override of the builder's selection, else the
// selection's own; nil without one. The working scene may stand for the override while the
// builder holds it.
Value db_scene_builder_effective_scene_id(const Value& db);
Ref<Cell> subscribe_to_scene_builder_effective_scene_id();  // [:ui-scene/effective-scene-id]

// The effective scene of every preset and every custom scene of the current user, without the
// working scene; active or not.
Value active_effective_scene_refs(const Value& db);
// {:scene/id :scene/name :scene/active? (as present) :scene/triggers [{:scene-trigger/id
// :scene-trigger/phrase} ...]}
Value scene_trigger_metadata(const Value& db, const Value& scene);
// The entries of the active effective scenes, sorted by name by code units (no name first).
Value db_active_scene_trigger_metadata(const Value& db);
Ref<Cell> subscribe_to_active_scene_trigger_metadata();  // [:scenes/active-scene-trigger-metadata]

}  // namespace zorva::app::state::queries
