// The scene builder's working scene: the scene entity with the fixed id (db::ui_scene_ref()) into
// which the builder copies the scene it edits, so that a catalog scene is never edited in place.
// Opening the builder, loading a preset, an override or a custom scene into it, clearing it, and
// the transaction builders that replace every attribute of a scene, its triggers included, from
// one flat map of scene builder values (the saves write catalog scenes with the same builders).
//
// Scene builder values: {:name :description :icon :active? :creator-user-id
// :override-target-scene-id :moods :locations :triggers}; moods and locations are vectors of
// [:context-value/id <id>], triggers vectors of trigger maps.
//
// Invariants:
// (1) Each content write of the working scene is one transaction, so a subscriber never sees a
//     half-loaded scene; retractions come before the writes that may add the same values back.
// (2) Loading a scene never writes that scene's own trigger entities: the copies carry the
//     working-copy id "scene-builder-draft/<scene id>/<trigger id>".
// (3) The working scene is never taken for a catalog scene or a user's override.
//
// Synchronous and local; store errors propagate. Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::app::state::transactions {

// The pull pattern of a scene as the scene builder reads it.
const Value& scene_pull();

// Opens the builder on the tab and scene that the UI's selection calls for, then shows it.
Value open_scene_builder();
// Creates the working scene (an empty scene of the current user) when it is missing; nil when it
// exists or there is no database value, else the report.
Value ensure_scene_builder_ui_scene();
// No selection, and an empty, active working scene of the current user.
Value clear_scene_builder_ui_scene();
// Replaces the working scene's content with the values (see invariant (1)).
Value set_scene_builder_ui_scene(const Value& values);
// :ui/scene-builder-selected-scene := [:scene/id id], removed for nil or "".
Value set_scene_builder_selected_scene(const Value& scene_id);
// :ui/scene-builder-tab := :presets or :custom.
Value set_scene_builder_tab(const Value& tab);
// Selects the preset and loads the current user's override of it, else the preset: true, or nil
// (and nothing written) when no scene has the id.
Value select_preset_scene(const Value& preset_id);
// Selects and loads the scene: true, or nil (and nothing written) when no scene has the id.
Value load_scene_builder_scene_from_catalog_id(const Value& scene_id);
// The user's scene that overrides the preset (scene_pull), or nil.
Value user_override_scene_for_preset_id(const Value& user_id, const Value& preset_id);
// The scene with the id (scene_pull), or nil for an empty id, no database or no such scene.
Value catalog_scene_by_id(const Value& scene_id);
// The id of the preset scene (creator "zorva") first by name in ordinal order, or nil.
Value first_catalog_scene_id();
// The scene builder values of a pulled scene, triggers under their working-copy ids.
Value scene_to_builder_values(const Value& scene);

// Retractions of the attribute's current values on the entity, then {:db/id entity attr values}
// when values is not empty. Without a database value, or when the entity cannot be queried (a
// temporary id), only the write.
Value replace_many_attr_tx(const Value& entity, const Value& attr, const Value& values);
// The same for :scene/override-target with one new reference or nil.
Value replace_one_ref_attr_tx(const Value& entity, const Value& new_ref);
// Retractions of the stored mood and location of each trigger map that lacks the key: trigger maps
// are written under temporary ids, for which a missing value retracts nothing by itself.
Value scene_trigger_context_retractions_tx(const Value& triggers);
// The triggers with an id each: a map without one gets a new :scene-trigger/id, a bare phrase
// becomes a map with one, so that every written trigger is also referenced by its scene.
Value with_trigger_ids(const Value& triggers);

}  // namespace zorva::app::state::transactions
