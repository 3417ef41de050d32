#include "app/state/queries_scene_builder.h"

#include <algorithm>
#include <vector>

#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_scene_lists.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::queries {

using internal::form;
using internal::working_scene_id;

namespace {

const Value& ui_scene_pull() {
  static const Value p = form(
      "[:scene/id {:scene/creator [:user/id :user/display-name]} {:scene/override-target [:scene/id]} :scene/name"
      " :scene/icon :scene/description :scene/active?"
      " {:scene/triggers [:scene-trigger/id :db/id :scene-trigger/phrase"
      "   {:scene-trigger/mood [:context-value/id :context-value/value]}"
      "   {:scene-trigger/location [:context-value/id :context-value/value]}]}"
      " {:scene/moods [:context-value/id :context-value/value]}"
      " {:scene/locations [:context-value/id :context-value/value]}]");
  return p;
}
const Value& scene_id_pull() {
  static const Value p = form("[:scene/id]");
  return p;
}
const Value& triggers_query() {
  static const Value q = form("[:find ?trigger :in $ ?scene :where [?scene :scene/triggers ?trigger]]");
  return q;
}

Value distinct_values(const Value& context_values) {
  VectorBuilder out;
  SetBuilder seen;
  for (const Value& cv : context_values.items()) {
    Value v = cv.get("context-value/value"_kw);
    if (!v.is_nil() && seen.conj_new(v)) out.conj(std::move(v));
  }
  return std::move(out).build();
}

Value trigger_view(const Value& trigger) {
  Value view = Value::map({{"db/id"_kw, trigger.get("db/id"_kw)},
                           {"scene-trigger/phrase"_kw, trigger.get("scene-trigger/phrase"_kw)},
                           {"scene-trigger/id"_kw, trigger.get("scene-trigger/id"_kw)}});
  for (const Value& attr : {"scene-trigger/mood"_kw, "scene-trigger/location"_kw}) {
    const Value label = trigger.get(attr).get("context-value/value"_kw);
    if (label.truthy()) view = std::move(view).assoc(attr, label);
  }
  return view;
}

}  // namespace

const Value& scene_trigger_metadata_pull() {
  static const Value p = form("[:scene/id :scene/name :scene/active?]");
  return p;
}

const Value& scene_trigger_pull() {
  static const Value p = form("[:scene-trigger/id :scene-trigger/phrase]");
  return p;
}

const Value& ui_scene_change_attrs() {
  static const Value s = form(
      "#{:scene/id :scene/name :scene/creator :scene/active? :scene/icon :scene/description :scene/moods"
      " :scene/locations :scene/override-target :scene/triggers :scene-trigger/id :scene-trigger/phrase"
      " :scene-trigger/mood :scene-trigger/location :context-value/id :context-value/value"
      " :ui/scene-builder-selected-scene}");
  return s;
}

Value db_scene_builder_ui_scene(const Value& db) {
  const Value s = db_api::pull(db, ui_scene_pull(), db::ui_scene_ref());
  const Value active = s.get("scene/active?"_kw);
  VectorBuilder triggers;
  for (const Value& t : s.get("scene/triggers"_kw).items()) triggers.conj(trigger_view(t));
  return Value::map({
      {"scene/id"_kw, s.get("scene/id"_kw)},
      {"scene/creator"_kw, s.get("scene/creator"_kw)},
      {"scene/name"_kw, s.get("scene/name"_kw)},
      {"scene/icon"_kw, s.get("scene/icon"_kw)},
      {"scene/description"_kw, s.get("scene/description"_kw)},
      {"scene/active?"_kw, active.is_nil() || active.truthy()},
      {"scene/override-target-id"_kw, s.get("scene/override-target"_kw).get("scene/id"_kw)},
      {"scene/moods"_kw, distinct_values(s.get("scene/moods"_kw))},
      {"scene/locations"_kw, distinct_values(s.get("scene/locations"_kw))},
      {"scene/triggers"_kw, std::move(triggers).build()},
  });
}

Ref<Cell> subscribe_to_scene_builder_ui_scene() {
  return internal::subscribe(Value::vector({"ui-scene/scene-builder"_kw}), ui_scene_change_attrs(),
                             db_scene_builder_ui_scene);
}

Value db_scene_builder_selected_scene_id(const Value& db) {
  const Value scene = db_ui_value(db, "ui/scene-builder-selected-scene"_kw, Value());
  if (!scene.truthy()) return Value();
  return db_api::pull(db, scene_id_pull(), scene).get("scene/id"_kw);
}

Value get_scene_builder_selected_scene_id() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_scene_builder_selected_scene_id(db);
}

Ref<Cell> subscribe_to_scene_builder_selected_scene_id() {
  return internal::subscribe(Value::vector({"ui-scene/selected-scene-id"_kw}),
                             Value::set({"scene/id"_kw, "ui/scene-builder-selected-scene"_kw}),
                             db_scene_builder_selected_scene_id);
}

Value db_scene_builder_effective_scene_id(const Value& db) {
  const Value id = db_scene_builder_selected_scene_id(db);
  if (id.is_nil()) return Value();
  const Value ref =
      effective_scene_ref_for_preset_ref(db, db_current_user_id(db), Value::vector({"scene/id"_kw, id}));
  return db_api::pull(db, scene_id_pull(), ref).get("scene/id"_kw);
}

Ref<Cell> subscribe_to_scene_builder_effective_scene_id() {
  return internal::subscribe(
      Value::vector({"ui-scene/effective-scene-id"_kw}),
      internal::with_watched(scene_catalog_change_attrs(),
                             {"ui/scene-builder-selected-scene"_kw, "ui/current-user-id"_kw}),
      db_scene_builder_effective_scene_id);
}

Value active_effective_scene_refs(const Value& db) {
  const Value user_id = db_current_user_id(db);
  std::vector<Value> refs;
  for (const Value& preset : preset_scene_refs(db).items())
    refs.push_back(effective_scene_ref_for_preset_ref(db, user_id, preset));
  for (const Value& custom : custom_scene_refs_for_user(db, user_id).items()) refs.push_back(custom);
  VectorBuilder out;
  SetBuilder seen;
  for (Value& ref : refs) {
    if (ref.is_nil() || !seen.conj_new(ref)) continue;
    if (db_api::pull(db, scene_id_pull(), ref).get("scene/id"_kw) == working_scene_id()) continue;
    out.conj(std::move(ref));
  }
  return std::move(out).build();
}

Value scene_trigger_metadata(const Value& db, const Value& scene) {
  const Value pulled = db_api::pull(db, scene_trigger_metadata_pull(), scene);
  VectorBuilder triggers;
  for (const Value& row : db_api::q(triggers_query(), db, {scene}).items()) {
    // A trigger with neither id nor phrase is still one entry, an empty map.
    const Value trigger = db_api::pull(db, scene_trigger_pull(), row.nth(0));
    triggers.conj(trigger.is_nil() ? Value::map() : trigger);
  }
  return (pulled.is_nil() ? Value::map() : pulled).assoc("scene/triggers"_kw, std::move(triggers).build());
}

Value db_active_scene_trigger_metadata(const Value& db) {
  std::vector<Value> entries;
  for (const Value& ref : active_effective_scene_refs(db).items()) {
    Value entry = scene_trigger_metadata(db, ref);
    if (is_scene_active(entry.get("scene/active?"_kw))) entries.push_back(std::move(entry));
  }
  // By the plain name, code units and case as they are; a missing name first.
  std::stable_sort(entries.begin(), entries.end(), [](const Value& a, const Value& b) {
    return compare(a.get("scene/name"_kw), b.get("scene/name"_kw)) < 0;
  });
  return Value::vector(std::move(entries));
}

Ref<Cell> subscribe_to_active_scene_trigger_metadata() {
  return internal::subscribe(Value::vector({"scenes/active-scene-trigger-metadata"_kw}),
                             internal::with_watched(scene_catalog_change_attrs(), {"ui/current-user-id"_kw}),
                             db_active_scene_trigger_metadata);
}

}  // namespace zorva::app::state::queries
