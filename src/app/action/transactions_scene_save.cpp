/*
 * Turns the draft into a scene definition, checks it, sends it to the backend as an intent and
 * changes the local store only after a successful reply. The draft and the selection are read
 * before the wait, so edits made meanwhile do not alter what is saved. sync_scene() then writes
 * the definition locally, and the builder is moved to whatever scene should be shown next. Failed
 * checks come back as result maps, before anything is sent. Creating a custom scene has one more
 * step, which deletes the backend's copy when the local write fails.
 */
#include "app/action/transactions_scene_save.h"

#include <exception>
#include <utility>

#include "app/action/session.h"
#include "app/action/transactions_context.h"
#include "app/action/transactions_internal.h"
#include "app/action/transactions_scene_builder.h"
#include "app/action/transactions_scene_draft.h"
#include "app/action/transactions_scene_names.h"
#include "app/data/data_structures/assets.h"
#include "app/data/data_structures/db/transactions.h"
#include "app/data/util/text_forms.h"
#include "app/data/validation_framework/generic_validations.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_context.h"
#include "app/state/queries_scene_builder.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "core/edn.h"
#include "core/log.h"

namespace zorva::app::state::transactions {

namespace dtx = data_structures::db::transactions;
using namespace internal;

namespace {

Value missing_draft() {
  return action_result::failure("missing-scene-builder-draft"_kw, "No scene builder draft is loaded.");
}

// The definition names contexts by label, not by id. A context without a label is dropped and so
// does not count towards the required mood or location.
Value labels(const Value& contexts) {
  VectorBuilder out;
  for (const Value& c : contexts.items())
    if (const Value label = c.get("context-value/value"_kw); !label.is_nil()) out.conj(label);
  return std::move(out).build();
}

// Entries in a form that context_ref_from_any() does not know are dropped, so no nil gets into the
// transaction.
Value context_refs(const Value& kind, const Value& given) {
  VectorBuilder out;
  for (const Value& label : given.items())
    if (Value ref = context_ref_from_any(kind, label); !ref.is_nil()) out.conj(std::move(ref));
  return std::move(out).build();
}

// The first failure of the name checks and the validation, or nil.
Value name_or_content_failure(const Value& definition, const Value& ignore_ids) {
  // The blank test has to come first and on its own: a blank name has no canonical form and would
  // pass the duplicate test as unused.
  if (is_blank_scene_name(definition.get("name"_kw)))
    return action_result::failure("blank-scene-name"_kw, kBlankSceneNameMessage);
  Value duplicate = duplicate_scene_name_result(definition.get("name"_kw), ignore_ids);
  if (!duplicate.is_nil()) return duplicate;
  return scene_definition_validation_error(definition);
}

// Not a coroutine itself: the payload is built and the user id read at the call, and the task
// returned is the one from submit(). A nil definition, as for a deletion, leaves the key out.
async::Task<Value> send_scene_intent(Value intent, Value scene_id, Value definition) {
  MapBuilder payload;
  payload.assoc("user-id"_kw, queries::current_user_id());
  payload.assoc("scene-id"_kw, std::move(scene_id));
  if (!definition.is_nil()) payload.assoc("definition"_kw, std::move(definition));
  return action::session::submit(std::move(intent), std::move(payload).build());
}

// Makes the scene the backend just created local. When the local write fails, the backend's copy
// is deleted again, so that no scene is left there that this device never shows, and the result
// is a failure; nil when the write succeeded.
async::Task<Value> adopt_created_scene(Value scene_id, Value definition) {
  // The exception is carried out of the handler in this pointer because co_await is not allowed
  // inside a catch block, and the clean-up below has to wait for the backend.
  std::exception_ptr failed;
  try {
    sync_scene(scene_id, definition);
  } catch (...) {
    failed = std::current_exception();
  }
  if (!failed) co_return Value();
  log::failure("[SCENE] the created scene cannot be stored", "adopt-created-scene", failed);
  Value payload = Value::map({{"user-id"_kw, queries::current_user_id()}, {"scene-id"_kw, scene_id}});
  // The outcome of this deletion does not change the result: an exception is logged, and the
  // caller gets the scene-not-stored failure either way.
  try {
    auto deleting = action::session::submit("delete-scene"_kw, std::move(payload), {.preserve_loading = true});
    co_await deleting;
  } catch (...) {
    log::failure("[SCENE] deleting the scene the device could not store failed", "adopt-created-scene",
                 std::current_exception());
  }
  co_return action_result::failure("scene-not-stored"_kw, "The scene could not be saved.");
}

// The builder values of a definition as the current user's new custom scene.
Value builder_values_of(const Value& definition) {
  // The labels of the definition become lookup references again, the form that the working scene's
  // values use. The override target is nil, so a scene created from a loaded override stands on
  // its own.
  return Value::map({{"creator-user-id"_kw, queries::current_user_id()},
                     {"active?"_kw, definition.get("active?"_kw)},
                     {"override-target-scene-id"_kw, Value()},
                     {"name"_kw, definition.get("name"_kw)},
                     {"description"_kw, definition.get("description"_kw)},
                     {"icon"_kw, definition.get("icon"_kw)},
                     {"moods"_kw, context_refs("mood"_kw, definition.get("moods"_kw))},
                     {"locations"_kw, context_refs("location"_kw, definition.get("locations"_kw))},
                     {"triggers"_kw, as_vector(definition.get("triggers"_kw))}});
}

// Change tracking compares the working scene with the scene that the tab and the selection name,
// so all three have to move to the new scene together.
void select_created_scene(const Value& scene_id, const Value& definition) {
  set_scene_builder_tab("custom"_kw);
  set_scene_builder_selected_scene(scene_id);
  set_scene_builder_ui_scene(builder_values_of(definition));
}

// A new scene owns its triggers: under the original's ids both scenes would hold the same
// trigger entities, and editing one would change the other.
Value with_new_trigger_ids(const Value& definition) {
  VectorBuilder triggers;
  for (const Value& t : as_vector(definition.get("triggers"_kw)).items())
    triggers.conj(t.is_map() ? t.assoc("scene-trigger/id"_kw, dtx::new_id()) : t);
  return definition.assoc("triggers"_kw, std::move(triggers).build());
}

// Shared by "save as copy" and "save as new", which differ only in how the name is chosen. The
// options are taken by value because they are read after the wait, when a caller's temporary could
// be gone.
async::Task<Value> save_as_new_scene(bool copy, Value options) {
  const Value draft = scene_builder_draft();
  if (draft.is_nil()) co_return missing_draft();
  // The id is made here and not by the backend, so the intent and the local write name the same
  // scene.
  const Value scene_id(dtx::new_id());
  const Value definition_as_drafted = scene_definition_from_draft(draft);
  Value name, ignore_ids;
  if (copy) {
    // Nothing is ignored in this branch, so a copy name that some scene already has is refused by
    // the check below.
    name = scene_copy_name(draft.get("scene/name"_kw));
  } else {
    const Value selected = queries::get_scene_builder_selected_scene_id();
    ignore_ids = selected;
    name = definition_as_drafted.get("name"_kw);
    const Value selected_scene = catalog_scene_by_id(selected);
    // A name the user has not changed would clash with the selected scene, so a free copy name is
    // generated. With "Beach" selected, a draft named " beach " becomes "beach copy", while a
    // draft named "Harbour" keeps its name.
    if (!selected_scene.is_nil() &&
        canonical_scene_name(selected_scene.get("scene/name"_kw)) == canonical_scene_name(name))
      name = next_available_copy_scene_name(name, selected);
  }
  const Value definition = with_new_trigger_ids(definition_as_drafted.assoc("name"_kw, name));
  if (Value failure = name_or_content_failure(definition, ignore_ids); !failure.is_nil()) co_return failure;
  Value reply = co_await send_scene_intent("create-scene"_kw, scene_id, definition);
  if (action_result::is_success(reply)) {
    // A failed local write replaces the backend's successful reply, since by then the created
    // scene has been asked to be deleted again.
    if (Value failure = co_await adopt_created_scene(scene_id, definition); !failure.is_nil()) co_return failure;
    // Only an explicit false keeps the builder where it is; an absent option selects the new
    // scene.
    if (options.get("select-created-scene?"_kw) != Value(false)) select_created_scene(scene_id, definition);
  }
  co_return reply;
}

}  // namespace

bool is_blank_scene_name(const Value& name) {
  return !validation_framework::generic_validations::is_non_blank_string(name);
}

// Working-copy trigger ids become persisted ones, so an update addresses the scene's own triggers
// instead of the draft's copies. The override target is left out on purpose of the flow: only
// save_scene_builder_preset_override() adds it, and the other saves yield a scene that overrides
// nothing.
Value scene_definition_from_draft(const Value& draft) {
  VectorBuilder triggers;
  for (const Value& t : draft.get("scene/triggers"_kw).items()) {
    if (is_scene_builder_trigger_placeholder(t)) continue;
    // A bare phrase has no id and passes through unchanged.
    const Value id = t.is_map() ? t.get("scene-trigger/id"_kw) : Value();
    triggers.conj(id.is_nil() ? t : t.assoc("scene-trigger/id"_kw, persisted_scene_trigger_id(id)));
  }
  return Value::map({{"active?"_kw, draft.get("scene/active?"_kw) != Value(false)},
                     {"name"_kw, text_or_empty(draft.get("scene/name"_kw))},
                     {"description"_kw, text_or_empty(draft.get("scene/description"_kw))},
                     {"icon"_kw, text_or_empty(draft.get("scene/icon"_kw))},
                     {"moods"_kw, labels(draft.get("scene/moods"_kw))},
                     {"locations"_kw, labels(draft.get("scene/locations"_kw))},
                     {"triggers"_kw, std::move(triggers).build()}});
}

// A definition with moods but no locations fails with :missing-fields [:locations] in its details,
// so the caller can tell which choice is lacking.
Value scene_definition_validation_error(const Value& definition) {
  const Value missing = missing_required_scene_context_fields(definition);
  if (missing.empty()) return Value();
  return action_result::failure_with_error(Value::map({{"code"_kw, "invalid-scene-definition"_kw},
                                                       {"message"_kw, "Choose at least one mood and one location."},
                                                       {"details"_kw, Value::map({{"missing-fields"_kw, missing}})}}));
}

// Has three answers: true, false, and nil when there is no id or no database value. Callers
// therefore compare with Value(true), which treats nil like a scene that is not there.
Value is_scene_exists_locally(const Value& scene_id) {
  if (!is_present_id(scene_id)) return Value();
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  static const Value query = edn::read("[:find ?e :in $ ?id :where [?e :scene/id ?id]]");
  return Value(!db_api::q(query, db, {scene_id}).empty());
}

// The counterpart of context_entry_id() that gives a reference instead of an id. A lookup vector
// is passed on as it is, and an id in a map wins over its label, so the kind matters only when a
// bare label has to be turned into an id.
Value context_ref_from_any(const Value& kind, const Value& value) {
  auto ref = [&](const Value& label) {
    return Value::vector({"context-value/id"_kw, data_structures::assets::context_value_id(kind, label)});
  };
  if (value.is_vector()) {
    return !value.empty() && value.nth(0) == "context-value/id"_kw ? value : Value();
  }
  if (value.is_map()) {
    if (const Value* id = value.find("context-value/id"_kw)) return Value::vector({"context-value/id"_kw, *id});
    if (const Value* label = value.find("context-value/value"_kw)) return ref(Value(util::str(*label)));
    return Value();
  }
  if (value.is_keyword()) return ref(Value(value.name()));
  if (value.is_string()) return ref(value);
  return Value();
}

// Builds one transaction for the scene, its creator and its triggers, so a subscriber never sees
// the new name with the old triggers. The parts are ordered: retractions of old values go before
// the writes that may add them back.
Value sync_scene(const Value& scene_id, const Value& definition) {
  const Value user_id = queries::current_user_id();
  const Value user_tempid("local-user-" + util::str(user_id));
  const Value scene_tempid("local-scene-" + util::str(scene_id));
  // The replace helpers must query the old values to retract them, which works through a lookup
  // reference but not through a temporary id. For a scene not stored yet the temporary id is
  // right, as there is nothing to retract.
  const Value entity = is_scene_exists_locally(scene_id) == Value(true) ? scene_ref(scene_id) : scene_tempid;
  const Value triggers = definition.get("triggers"_kw);
  VectorBuilder tx;
  MapBuilder scene;
  // The temporary id is used for a stored scene too; this relies on the store joining it to the
  // entity that has the same :scene/id.
  scene.assoc("db/id"_kw, scene_tempid);
  scene.assoc("scene/id"_kw, scene_id);
  // Without a signed-in user there is nobody to be the creator.
  if (!user_id.is_nil()) {
    // The user is written in the same transaction so that the creator reference has an entity to
    // point to, even if this user was not stored before.
    tx.conj(Value::map({{"db/id"_kw, user_tempid}, {"user/id"_kw, user_id}}));
    scene.assoc("scene/creator"_kw, user_tempid);
  }
  scene.assoc("scene/name"_kw, text_or_empty(definition.get("name"_kw)));
  scene.assoc("scene/active?"_kw, definition.get("active?"_kw) != Value(false));
  scene.assoc("scene/icon"_kw, text_or_empty(definition.get("icon"_kw)));
  scene.assoc("scene/description"_kw, text_or_empty(definition.get("description"_kw)));
  tx.conj(std::move(scene).build());
  const Value override_id = definition.get("override-target-scene-id"_kw);
  auto append = [&](const Value& items) {
    for (const Value& x : items.items()) tx.conj(x);
  };
  // A definition without an override target retracts the stored one, so the key has to be present
  // whenever an override is saved.
  append(replace_one_ref_attr_tx(entity, override_id.is_nil() ? Value() : scene_ref(override_id)));
  // Has to precede the trigger maps: a trigger that lost its mood would otherwise keep the stored
  // one, because its map simply lacks the key.
  append(scene_trigger_context_retractions_tx(triggers));
  append(dtx::scene_trigger_tx_data(triggers));
  VectorBuilder refs;
  // These references name the trigger entities written just above, so both must stay in the same
  // transaction.
  for (const Value& t : triggers.items()) refs.conj(dtx::scene_trigger_tx_ref(t));
  append(replace_many_attr_tx(entity, "scene/triggers"_kw, std::move(refs).build()));
  append(replace_many_attr_tx(entity, "scene/moods"_kw, context_refs("mood"_kw, definition.get("moods"_kw))));
  append(
      replace_many_attr_tx(entity, "scene/locations"_kw, context_refs("location"_kw, definition.get("locations"_kw))));
  return connection::app_transact(std::move(tx).build());
}

// The existence test comes first because the retraction names the scene by lookup reference, which
// needs a stored scene to resolve to. Returns nil when there was nothing to delete.
Value delete_scene_local(const Value& scene_id) {
  if (is_scene_exists_locally(scene_id) != Value(true)) return Value();
  return connection::app_transact(Value::vector({Value::vector({"db/retractEntity"_kw, scene_ref(scene_id)})}));
}

// Finds the scene the builder falls back to after a deletion. Query rows come in no set order, so
// the loop keeps a running minimum by name and then by id: of two scenes named "Beach" with ids b
// and a, the answer is a.
Value first_custom_scene_id_for_user(const Value& user_id) {
  if (!is_present_id(user_id)) return Value();
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  static const Value query =
      edn::read("[:find ?id :in $ ?uid :where [?u :user/id ?uid] [?s :scene/creator ?u] [?s :scene/id ?id]]");
  static const Value pattern = edn::read("[:scene/name :scene/override-target]");
  const Value working_id(db::kUiSceneId);
  Value best_id, best_name;
  for (const Value& row : db_api::q(query, db, {user_id}).items()) {
    const Value id = row.nth(0);
    // The working scene has the current user as its creator, so the query finds it as well.
    if (id == working_id) continue;
    const Value scene = db_api::pull(db, pattern, scene_ref(id));
    // An override belongs to its preset and is not a custom scene. A pull leaves out attributes
    // that have no value, so the presence of the key is enough to tell.
    if (scene.contains("scene/override-target"_kw)) continue;
    const Value name = scene.get("scene/name"_kw);
    // Absent names first, then ordinal text order; equal names by id so the answer is stable.
    auto key_less = [](const Value& a, const Value& b) {
      if (a.is_nil() || b.is_nil()) return a.is_nil() && !b.is_nil();
      return compare(Value(to_text(a)), Value(to_text(b))) < 0;
    };
    if (best_id.is_nil() || key_less(name, best_name) ||
        (!key_less(best_name, name) && compare(Value(to_text(id)), Value(to_text(best_id))) < 0)) {
      best_id = id;
      best_name = name;
    }
  }
  return best_id;
}

async::Task<Value> save_scene_builder_custom() {
  const Value draft = scene_builder_draft();
  if (draft.is_nil()) co_return missing_draft();
  const Value selected = queries::get_scene_builder_selected_scene_id();
  const Value definition = scene_definition_from_draft(draft);
  if (!is_present_id(selected))
    co_return action_result::failure("missing-scene-id"_kw, "No selected custom scene to save.");
  if (Value failure = name_or_content_failure(definition, selected); !failure.is_nil()) co_return failure;
  Value reply = co_await send_scene_intent("update-scene"_kw, selected, definition);
  // The working scene is not reloaded here, so a placeholder trigger stays in it and still counts
  // as an unsaved change. An exception from the local write propagates to the awaiting caller.
  if (action_result::is_success(reply)) sync_scene(selected, definition);
  co_return reply;
}

async::Task<Value> save_scene_builder_preset_override() {
  const Value draft = scene_builder_draft();
  if (draft.is_nil()) co_return missing_draft();
  const Value preset = queries::get_scene_builder_selected_scene_id();
  if (!is_present_id(preset))
    co_return action_result::failure("missing-selected-preset-scene"_kw, "No selected preset scene to override.");
  const Value existing = user_override_scene_for_preset_id(queries::current_user_id(), preset);
  const Value existing_id = existing.get("scene/id"_kw);
  // An existing override is updated under its own id; a new id is made only for the first save, so
  // repeated saves do not pile up overrides of one preset.
  const Value scene_id = existing.is_nil() ? Value(dtx::new_id()) : existing_id;
  const Value definition = scene_definition_from_draft(draft).assoc("override-target-scene-id"_kw, preset);
  // The override may keep the name of its preset, and on a later save it also finds its own name
  // in the store, so both ids are ignored.
  const Value ignore_ids = existing.is_nil() ? Value::set({preset}) : Value::set({preset, existing_id});
  if (Value failure = name_or_content_failure(definition, ignore_ids); !failure.is_nil()) co_return failure;
  Value reply =
      co_await send_scene_intent(existing.is_nil() ? "create-scene"_kw : "update-scene"_kw, scene_id, definition);
  if (action_result::is_success(reply)) {
    sync_scene(scene_id, definition);
    // Must follow sync_scene(): it looks up the user's override in the store and loads that into
    // the working scene, which also drops placeholder triggers from the draft.
    select_preset_scene(preset);
  }
  co_return reply;
}

async::Task<Value> save_scene_builder_as_copy(Value options) { return save_as_new_scene(true, std::move(options)); }

async::Task<Value> save_scene_builder_as_new(Value options) { return save_as_new_scene(false, std::move(options)); }

// Needs no draft. The definition is sent without the usual checks because it meets them by
// construction: the name is a free one, and there is one mood and one location.
async::Task<Value> create_scene_builder_custom() {
  const Value user_id = queries::current_user_id();
  if (!is_present_id(user_id))
    co_return action_result::failure("missing-user-id"_kw, "No current user is available to create a scene.");
  const Value scene_id(dtx::new_id());
  const Value definition = Value::map({{"active?"_kw, true},
                                       {"name"_kw, next_new_scene_name()},
                                       {"moods"_kw, Value::vector({"Casual"})},
                                       {"locations"_kw, Value::vector({"Unspecified"})},
                                       {"triggers"_kw, Value::vector()},
                                       {"description"_kw, ""},
                                       {"icon"_kw, ""}});
  Value reply = co_await send_scene_intent("create-scene"_kw, scene_id, definition);
  if (action_result::is_success(reply)) {
    if (Value failure = co_await adopt_created_scene(scene_id, definition); !failure.is_nil()) co_return failure;
    select_created_scene(scene_id, definition);
  }
  co_return reply;
}

async::Task<Value> delete_scene_builder_custom() {
  const Value scene_id = queries::get_scene_builder_selected_scene_id();
  if (!is_present_id(scene_id))
    co_return action_result::failure("missing-scene-id"_kw, "No selected custom scene to delete.");
  const Value user_id = queries::current_user_id();
  // Read before the deletion, because retracting the scene can also remove the session's
  // selection, and the comparison below would then fail.
  const Value session_scene_id = queries::get_session_scene_id();
  Value reply = co_await send_scene_intent("delete-scene"_kw, scene_id, Value());
  if (!action_result::is_success(reply)) co_return reply;
  // Retracting the scene also removes :ui/selected-scene when it named this scene.
  delete_scene_local(scene_id);
  // When the session was using the deleted scene, the builder is emptied and the session told to
  // use none. Otherwise the builder moves to the user's first remaining custom scene, or is
  // emptied if there is none.
  if (scene_id == session_scene_id) {
    clear_scene_builder_ui_scene();
    // The session is asked to use no scene; what it answers does not change this reply.
    try {
      auto unselecting = submit_scene_selection(Value());
      co_await unselecting;
    } catch (...) {
      log::failure("[SCENE] clearing the session's scene failed", "delete-scene-builder-custom",
                   std::current_exception());
    }
  } else if (const Value next = first_custom_scene_id_for_user(user_id); !next.is_nil()) {
    load_scene_builder_scene_from_catalog_id(next);
  } else {
    clear_scene_builder_ui_scene();
  }
  co_return reply;
}

async::Task<Value> reset_scene_builder_preset_to_default() {
  const Value preset = queries::get_scene_builder_selected_scene_id();
  if (!is_present_id(preset))
    co_return action_result::failure("missing-selected-preset-scene"_kw, "No selected preset scene to reset.");
  const Value existing = user_override_scene_for_preset_id(queries::current_user_id(), preset);
  // Without an override nothing is sent to the backend; reloading the preset discards the edits in
  // the working scene, and the reply is a success.
  if (existing.is_nil()) {
    load_scene_builder_scene_from_catalog_id(preset);
    co_return action_result::success(Value::map({{"message"_kw, "Preset is already at default."}}));
  }
  const Value override_id = existing.get("scene/id"_kw);
  Value reply = co_await send_scene_intent("delete-scene"_kw, override_id, Value());
  // On a failed reply both the override and the working scene stay as they are. After success the
  // local override is removed too, so later lookups for this preset find the preset itself.
  if (action_result::is_success(reply)) {
    delete_scene_local(override_id);
    load_scene_builder_scene_from_catalog_id(preset);
  }
  co_return reply;
}

}  // namespace zorva::app::state::transactions
