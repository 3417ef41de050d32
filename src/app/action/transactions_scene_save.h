// The scene builder's buttons: save a custom scene, save a preset as the user's own version of it,
// save the draft as a new custom scene (as a copy or as new), create a custom scene, delete one,
// and reset a preset by deleting the user's override. Each flow checks its preconditions in a
// fixed order (draft, selection or user, blank name, duplicate name, then moods and locations), sends one
// scene intent, and only after a successful reply writes the scene into the store and moves the
// builder's selection, with the definition and ids noted before the request. A failed reply or a
// raised error changes nothing locally. Loop thread only.
#pragma once

#include "core/async_future.h"
#include "core/value.h"

namespace zorva::app::state::transactions {

// A scene's name must hold more than white space (the backend refuses a blank one); every save
// flow refuses it first, with {:code :blank-scene-name :message kBlankSceneNameMessage}.
inline constexpr const char* kBlankSceneNameMessage = "The scene name is blank.";
bool is_blank_scene_name(const Value& name);

async::Task<Value> save_scene_builder_custom();
async::Task<Value> save_scene_builder_preset_override();
// options {:select-created-scene? <flag>}: anything but false selects and loads the new scene.
async::Task<Value> save_scene_builder_as_copy(Value options = Value());
async::Task<Value> save_scene_builder_as_new(Value options = Value());
async::Task<Value> create_scene_builder_custom();
async::Task<Value> delete_scene_builder_custom();
async::Task<Value> reset_scene_builder_preset_to_default();

// {:active? :name :description :icon :moods [labels] :locations [labels] :triggers} of a draft,
// without placeholder triggers and with persisted trigger ids.
Value scene_definition_from_draft(const Value& draft);
// The :invalid-scene-definition failure with {:missing-fields [...]}, or nil.
Value scene_definition_validation_error(const Value& definition);
// Writes the saved scene as the current user's, creating or updating it by its id.
Value sync_scene(const Value& scene_id, const Value& definition);
// nil for an empty id or without a store, else whether some entity has the :scene/id.
Value is_scene_exists_locally(const Value& scene_id);
// [:context-value/id <id>] of a context in any form (lookup vector, map, keyword, label), or nil.
Value context_ref_from_any(const Value& kind, const Value& value);
// Retracts the scene (and every reference to it); nil for an empty id or a scene not stored.
Value delete_scene_local(const Value& scene_id);
// The user's first custom scene by name (no override target, not the working scene), or nil.
Value first_custom_scene_id_for_user(const Value& user_id);

}  // namespace zorva::app::state::transactions
