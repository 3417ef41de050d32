/*
 * Keeps one working scene in the app database as the draft that the scene builder edits, and fills
 * it from stored scenes. Loading pulls a scene with scene_pull, turns it into a plain map of
 * builder values and writes that map over the working scene in a single transaction. The write
 * retracts what the database holds for the multi-valued and optional references before it adds the
 * new ones, so nothing of the previous draft stays behind. The selected scene is a separate UI
 * value, set beside the draft. open_scene_builder ties this together: it makes sure the working
 * scene exists, picks a tab and a scene to load, and shows the view last.
 */
#include "app/action/transactions_scene_builder.h"

#include <optional>
#include <utility>

#include "app/action/transactions_internal.h"
#include "app/action/transactions_ui.h"
#include "app/data/data_structures/db/transactions.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::app::state::transactions {

namespace dtx = data_structures::db::transactions;
using namespace internal;

namespace {

// The user id whose scenes first_catalog_scene_id chooses from.
constexpr std::string_view kPresetOwnerId = "zorva";

Value transact(Value tx) { return connection::app_transact(tx); }

void append(VectorBuilder& out, const Value& items) {
  for (const Value& x : items.items()) out.conj(x);
}

// The attribute's current values on the entity; nullopt when nothing is stored for it (no
// database yet, or an entity that is not in it, as a scene being created is not). Any other
// failure of the query throws: retracting nothing would leave the old values beside the new.
std::optional<Value> current_values(const Value& entity, const Value& attr) {
  const Value db = connection::db();
  if (db.is_nil() || entity.is_string()) return std::nullopt;  // a temporary id is not stored yet
  static const Value query = edn::read("[:find ?value :in $ ?entity ?attr :where [?entity ?attr ?value]]");
  try {
    return db_api::q(query, db, {entity, attr});
  } catch (const Error& e) {
    if (e.data().get("error"_kw) == "entity-id/missing"_kw) return std::nullopt;
    throw;
  }
}

// Reduces pulled context values to [:context-value/id id] lookup refs, so that a write points at
// the stored entities and carries none of their other attributes. Entries without an id are
// dropped.
Value context_refs(const Value& context_values) {
  VectorBuilder out;
  for (const Value& cv : context_values.items()) {
    const Value id = cv.get("context-value/id"_kw);
    if (!id.is_nil()) out.conj(Value::vector({"context-value/id"_kw, id}));
  }
  return std::move(out).build();
}

// The values of an empty draft. The keys are the same nine that scene_to_builder_values gives and
// set_scene_builder_ui_scene reads, so a key added in one place has to be added in the others.
Value working_scene_values_for(const Value& user_id) {
  return Value::map({{"creator-user-id"_kw, user_id},
                     {"active?"_kw, true},
                     {"override-target-scene-id"_kw, Value()},
                     {"name"_kw, ""},
                     {"description"_kw, ""},
                     {"icon"_kw, ""},
                     {"moods"_kw, Value::vector()},
                     {"locations"_kw, Value::vector()},
                     {"triggers"_kw, Value::vector()}});
}

}  // namespace

// Parsed once and shared by the lookups here. It has to name each attribute that
// scene_to_builder_values and open_scene_builder read, because an attribute left out of the
// pattern reads as nil there and would be lost from the draft.
const Value& scene_pull() {
  static const Value pattern = edn::read(
      "[:scene/id {:scene/creator [:user/id :user/display-name]} {:scene/override-target [:scene/id]}"
      " :scene/name :scene/icon :scene/description :scene/active?"
      " {:scene/triggers [:scene-trigger/id :scene-trigger/phrase"
      "                   {:scene-trigger/mood [:context-value/id :context-value/value]}"
      "                   {:scene-trigger/location [:context-value/id :context-value/value]}]}"
      " {:scene/moods [:context-value/id :context-value/value]}"
      " {:scene/locations [:context-value/id :context-value/value]}]");
  return pattern;
}

// Builds the operations that make `values` the whole content of the attribute. With entities 11
// and 12 stored and refs to 12 and 13 given, it retracts 11 and 12 and then adds 12 and 13. The
// retractions have to stay in front, since 12 is both retracted and added. Nil or empty `values`
// leaves just the retractions, which clears the attribute.
Value replace_many_attr_tx(const Value& entity, const Value& attr, const Value& values) {
  VectorBuilder out;
  if (const std::optional<Value> current = current_values(entity, attr))
    for (const Value& row : current->items()) out.conj(Value::vector({"db/retract"_kw, entity, attr, row.nth(0)}));
  if (!values.is_nil() && !values.empty()) out.conj(Value::map({{"db/id"_kw, entity}, {attr, values}}));
  return std::move(out).build();
}

// The same replacement for a single reference, and only for :scene/override-target. A nil new_ref
// clears the stored target.
Value replace_one_ref_attr_tx(const Value& entity, const Value& new_ref) {
  static const Value attr = "scene/override-target"_kw;
  VectorBuilder out;
  if (const std::optional<Value> current = current_values(entity, attr))
    for (const Value& row : current->items()) out.conj(Value::vector({"db/retract"_kw, entity, attr, row.nth(0)}));
  if (!new_ref.is_nil()) out.conj(Value::map({{"db/id"_kw, entity}, {attr, new_ref}}));
  return std::move(out).build();
}

// Finds the moods and locations that a stored trigger still has but its new map no longer
// mentions. Writing a trigger map touches only the attributes it names, so a removed mood would
// otherwise survive. Triggers that are not maps, have neither :db/id nor :scene-trigger/id, or are
// not stored yet give nothing.
Value scene_trigger_context_retractions_tx(const Value& triggers) {
  VectorBuilder out;
  const Value db = connection::db();
  if (db.is_nil()) return std::move(out).build();
  static const Value pattern = edn::read("[{:scene-trigger/mood [:db/id]} {:scene-trigger/location [:db/id]}]");
  for (const Value& trigger : triggers.items()) {
    if (!trigger.is_map()) continue;
    Value eid = trigger.get("db/id"_kw);
    if (eid.is_nil()) {
      const Value id = trigger.get("scene-trigger/id"_kw);
      if (id.is_nil()) continue;
      eid = Value::vector({"scene-trigger/id"_kw, id});
    }
    const Value stored = db_api::pull(db, pattern, eid);
    if (stored.is_nil()) continue;
    const Value stored_eid = stored.get("db/id"_kw).is_nil() ? eid : stored.get("db/id"_kw);
    for (const Value& attr : {"scene-trigger/mood"_kw, "scene-trigger/location"_kw}) {
      const Value ctx = get_in(stored, {attr, "db/id"_kw});
      // The test is on the key, not its value. A trigger stored with mood 7 and location 9 that
      // arrives with only the mood key gives one retraction, of location 9.
      if (!trigger.contains(attr) && !ctx.is_nil()) out.conj(Value::vector({"db/retract"_kw, stored_eid, attr, ctx}));
    }
  }
  return std::move(out).build();
}

// Gives an id to triggers that lack one and turns a bare value, such as a phrase, into a trigger
// map. A trigger with a plain :id passes through unchanged.
Value with_trigger_ids(const Value& triggers) {
  VectorBuilder out;
  for (const Value& trigger : triggers.items()) {
    if (!trigger.is_map()) {
      out.conj(Value::map({{"scene-trigger/id"_kw, dtx::new_id()}, {"scene-trigger/phrase"_kw, trigger}}));
    } else if (trigger.get("scene-trigger/id"_kw).is_nil() && trigger.get("id"_kw).is_nil()) {
      out.conj(trigger.assoc("scene-trigger/id"_kw, dtx::new_id()));
    } else {
      out.conj(trigger);
    }
  }
  return std::move(out).build();
}

// Overwrites the working scene with `values`. The operations are collected from the database as it
// stands before the write and go out in one transaction, so no half-replaced draft can be seen in
// between.
Value set_scene_builder_ui_scene(const Value& values) {
  const Value& scene = db::ui_scene_ref();
  // Ids are handed out once, up front, because the trigger data and the references to the triggers
  // below must carry the same ones.
  const Value triggers = with_trigger_ids(values.get("triggers"_kw));
  const Value override_id = values.get("override-target-scene-id"_kw);
  VectorBuilder tx;
  append(tx, replace_one_ref_attr_tx(scene, is_present_id(override_id) ? scene_ref(override_id) : Value()));
  append(tx, scene_trigger_context_retractions_tx(triggers));
  // The trigger entities come before the scene's references to them in the same transaction.
  append(tx, dtx::scene_trigger_tx_data(triggers));
  VectorBuilder refs;
  for (const Value& t : triggers.items()) refs.conj(dtx::scene_trigger_tx_ref(t));
  append(tx, replace_many_attr_tx(scene, "scene/triggers"_kw, std::move(refs).build()));
  append(tx, replace_many_attr_tx(scene, "scene/moods"_kw, as_vector(values.get("moods"_kw))));
  append(tx, replace_many_attr_tx(scene, "scene/locations"_kw, as_vector(values.get("locations"_kw))));
  const Value creator = values.get("creator-user-id"_kw);
  tx.conj(Value::map({{"db/id"_kw, scene},
                      {"scene/creator"_kw, creator.is_nil() ? Value() : Value::vector({"user/id"_kw, creator})},
                      {"scene/name"_kw, text_or_empty(values.get("name"_kw))},
                      {"scene/active?"_kw, values.get("active?"_kw) != Value(false)},
                      {"scene/icon"_kw, text_or_empty(values.get("icon"_kw))},
                      {"scene/description"_kw, text_or_empty(values.get("description"_kw))}}));
  return transact(std::move(tx).build());
}

// Creates the working scene with empty values when it is not stored yet. An existing one is left
// alone, so a draft in progress survives, and the result is then nil.
Value ensure_scene_builder_ui_scene() {
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  if (!db_api::pull(db, Value::vector({"scene/id"_kw}), db::ui_scene_ref()).is_nil()) return Value();
  // Written in a transaction of its own, because the temporary id holds only within it and the
  // next step addresses the scene through ui_scene_ref.
  transact(Value::vector({Value::map({{"db/id"_kw, "ui-scene-builder"}, {"scene/id"_kw, db::kUiSceneId}})}));
  Value values = working_scene_values_for(queries::current_user_id()).dissoc("override-target-scene-id"_kw);
  return set_scene_builder_ui_scene(values);
}

Value clear_scene_builder_ui_scene() {
  set_scene_builder_selected_scene(Value());
  return set_scene_builder_ui_scene(working_scene_values_for(queries::current_user_id()));
}

Value set_scene_builder_selected_scene(const Value& scene_id) {
  return set_ui_value("ui/scene-builder-selected-scene"_kw, is_present_id(scene_id) ? scene_ref(scene_id) : Value());
}

Value set_scene_builder_tab(const Value& tab) { return set_ui_value("ui/scene-builder-tab"_kw, tab); }

// Pulls any stored scene by its id, whoever created it. Gives nil for an absent id or without a
// database.
Value catalog_scene_by_id(const Value& scene_id) {
  if (!is_present_id(scene_id)) return Value();
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  return db_api::pull(db, scene_pull(), scene_ref(scene_id));
}

// Looks for a scene that the user created and whose override target is the preset. The first match
// other than the working scene is returned as a full pull, or nil when there is none.
Value user_override_scene_for_preset_id(const Value& user_id, const Value& preset_id) {
  if (!is_present_id(user_id) || !is_present_id(preset_id)) return Value();
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  static const Value query = edn::read(
      "[:find ?sid :in $ ?uid ?pid :where [?u :user/id ?uid] [?s :scene/creator ?u]"
      " [?p :scene/id ?pid] [?s :scene/override-target ?p] [?s :scene/id ?sid]]");
  const Value working_id(db::kUiSceneId);
  for (const Value& row : db_api::q(query, db, {user_id, preset_id}).items()) {
    // The working scene carries the override target of an override loaded into it.
    if (row.nth(0) == working_id) continue;
    return db_api::pull(db, scene_pull(), scene_ref(row.nth(0)));
  }
  return Value();
}

// The scene with the smallest name among the preset owner's, with equal names decided by the
// smaller id, so the choice does not depend on the order of the query's rows. From ("B", 1), ("A",
// 9) and ("A", 3) it gives 3. Scenes whose name is not a string are passed over.
Value first_catalog_scene_id() {
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  static const Value query = edn::read(
      "[:find ?id ?name :in $ ?owner :where [?u :user/id ?owner] [?s :scene/creator ?u]"
      " [?s :scene/id ?id] [?s :scene/name ?name]]");
  const Value working_id(db::kUiSceneId);
  Value best_id, best_name;
  for (const Value& row : db_api::q(query, db, {Value(kPresetOwnerId)}).items()) {
    const Value id = row.nth(0), name = row.nth(1);
    if (id == working_id || !name.is_string()) continue;
    if (best_id.is_nil() || compare(name, best_name) < 0 ||
        (compare(name, best_name) == 0 && compare(id, best_id) < 0)) {
      best_id = id;
      best_name = name;
    }
  }
  return best_id;
}

// Turns a pulled scene into the values that set_scene_builder_ui_scene takes. Only an explicit
// false makes the draft inactive; a missing :scene/active? counts as active.
Value scene_to_builder_values(const Value& scene) {
  const Value creator = scene.get("scene/creator"_kw);
  Value creator_id = creator.get("user/id"_kw);
  if (creator_id.is_nil()) creator_id = creator.get("user/display-name"_kw);
  const Value scene_id = scene.get("scene/id"_kw);
  VectorBuilder triggers;
  for (const Value& t : scene.get("scene/triggers"_kw).items()) {
    const Value id = t.get("scene-trigger/id"_kw);
    // The copy gets an id of its own, so that editing the draft does not change the stored scene's
    // trigger. Trigger t1 of scene s1 becomes the prefix followed by "s1/t1", the same on each
    // load. A trigger without an id keeps nil here and receives a new one in with_trigger_ids.
    Value copy = Value::map(
        {{"scene-trigger/phrase"_kw, t.get("scene-trigger/phrase"_kw)},
         {"scene-trigger/id"_kw,
          id.is_nil() ? Value() : Value(std::string(kWorkingCopyPrefix) + to_text(scene_id) + "/" + to_text(id))}});
    // The key is left out when there is no mood or location, since
    // scene_trigger_context_retractions_tx takes a missing key as the sign to retract.
    for (const Value& attr : {"scene-trigger/mood"_kw, "scene-trigger/location"_kw})
      if (const Value ctx = t.get(attr); !ctx.is_nil()) copy = std::move(copy).assoc(attr, ctx);
    triggers.conj(std::move(copy));
  }
  return Value::map({{"creator-user-id"_kw, creator_id},
                     {"active?"_kw, scene.get("scene/active?"_kw) != Value(false)},
                     {"override-target-scene-id"_kw, get_in(scene, {"scene/override-target"_kw, "scene/id"_kw})},
                     {"name"_kw, scene.get("scene/name"_kw)},
                     {"description"_kw, scene.get("scene/description"_kw)},
                     {"icon"_kw, scene.get("scene/icon"_kw)},
                     {"moods"_kw, context_refs(scene.get("scene/moods"_kw))},
                     {"locations"_kw, context_refs(scene.get("scene/locations"_kw))},
                     {"triggers"_kw, std::move(triggers).build()}});
}

// Selects the preset but fills the draft from the user's own override of it when there is one. The
// selected scene therefore stays the preset even while the override's values are shown. For an
// unknown preset it returns nil and changes nothing.
Value select_preset_scene(const Value& preset_id) {
  const Value preset = catalog_scene_by_id(preset_id);
  if (preset.is_nil()) return Value();
  set_scene_builder_selected_scene(preset.get("scene/id"_kw));
  const Value override_scene = user_override_scene_for_preset_id(queries::current_user_id(), preset_id);
  set_scene_builder_ui_scene(scene_to_builder_values(override_scene.is_nil() ? preset : override_scene));
  return Value(true);
}

// Loads the scene exactly as stored, without looking for an override, and selects that same scene.
Value load_scene_builder_scene_from_catalog_id(const Value& scene_id) {
  const Value scene = catalog_scene_by_id(scene_id);
  if (scene.is_nil()) return Value();
  set_scene_builder_selected_scene(scene.get("scene/id"_kw));
  set_scene_builder_ui_scene(scene_to_builder_values(scene));
  return Value(true);
}

// The current user's own scene opens in the custom tab, provided it overrides nothing. Anything
// else, including the user's override of a preset, opens in the presets tab.
Value open_scene_builder() {
  ensure_scene_builder_ui_scene();
  const Value selected = queries::get_selected_scene_id();
  const Value preset = queries::preset_scene_id_for_selected_scene();
  const Value user_id = queries::current_user_id();
  const Value selected_scene = is_present_id(selected) ? catalog_scene_by_id(selected) : Value();
  const bool own_custom = !selected_scene.is_nil() && !user_id.is_nil() &&
                          get_in(selected_scene, {"scene/creator"_kw, "user/id"_kw}) == user_id &&
                          get_in(selected_scene, {"scene/override-target"_kw, "scene/id"_kw}).is_nil();
  if (own_custom) {
    set_scene_builder_tab("custom"_kw);
    load_scene_builder_scene_from_catalog_id(selected);
  } else {
    Value target;
    // The preset belonging to the selection is preferred, then the selected scene itself, then the
    // first catalog scene. With none of them the draft is emptied.
    for (const Value& candidate : {preset, selected})
      if (target.is_nil() && is_present_id(candidate)) target = candidate;
    if (target.is_nil()) target = first_catalog_scene_id();
    set_scene_builder_tab("presets"_kw);
    if (is_present_id(target)) {
      select_preset_scene(target);
    } else {
      clear_scene_builder_ui_scene();
    }
  }
  return set_fullscreen_view("scene-builder"_kw);
}

}  // namespace zorva::app::state::transactions
