/*
 * A session's context value is found in steps: the current session's id, the entity that the
 * session refers to under an attribute, then that entity's id and label; scenes go through
 * displayed_scene_context as well. Selections, scene lists and the catalog follow similar paths
 * from the UI entity, a scene or the catalog entity. Each generic subscribe_ function pairs one
 * db_ read with the attributes whose changes can alter its result, and the named ones fix its tag,
 * attribute and default. When a db_ read starts to use another attribute, the matching watched set
 * must grow with it.
 */
#include "app/state/queries_context.h"

#include "app/data/data_structures/assets.h"
#include "app/data/data_structures/db/queries_entities.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"

namespace zorva::app::state::queries {

using internal::first_value;
using internal::form;
using internal::sorted_vector;

namespace {

// The attribute is an input so that scene, mood and location share the query. It finds the context
// value's entity, whose id and label are then pulled separately.
const Value& session_context_query() {
  static const Value q = form(
      "[:find ?context :in $ ?session-id ?attr :where [?session :session/id ?session-id] [?session ?attr ?context]]");
  return q;
}
const Value& all_scene_names_query() {
  static const Value q = form("[:find ?scene-name :where [?scene :scene/name ?scene-name]]");
  return q;
}
// The id is both input and result, which makes this an existence test: it gives the id back when
// some scene has it, and no row otherwise.
const Value& scene_id_query() {
  static const Value q = form("[:find ?scene-id :in $ ?scene-id :where [?scene :scene/id ?scene-id]]");
  return q;
}
const Value& catalog_query() {
  static const Value q = form("[:find ?catalog :in $ ?catalog-id :where [?catalog :catalog-metadata/id ?catalog-id]]");
  return q;
}
const Value& catalog_pull() {
  static const Value p =
      form("[{:catalog-metadata/context-values [:context-value/id :context-value/type :context-value/value]}]");
  return p;
}
const Value& asset_query() {
  static const Value q = form("[:find ?asset :in $ ?asset-id :where [?asset :asset/id ?asset-id]]");
  return q;
}

// Labels keep their first occurrence; nil labels are dropped.
Value distinct_labels(const Value& maps) {
  VectorBuilder out;
  SetBuilder seen;
  for (const Value& m : maps.items()) {
    Value label = m.get("context-value/value"_kw);
    // The nil test comes first so that nil never enters the seen set, and conj_new succeeds only
    // for a label not met before. "Calm", nil, "Tense", "Calm" gives ["Calm" "Tense"].
    if (!label.is_nil() && seen.conj_new(label)) out.conj(std::move(label));
  }
  return std::move(out).build();
}

}  // namespace

// Deriving the id from the label with the function that makes the other scene ids keeps the two in
// step. Calling no_scene_label() also initializes that static first, so their order in the source
// does not matter.
const Value& no_scene_context_id() {
  static const Value id =
      Value(data_structures::assets::context_value_id("scene"_kw, no_scene_label())).make_immortal();
  return id;
}

const Value& no_scene_label() {
  static const Value label = Value("No Scene").make_immortal();
  return label;
}

const Value& context_value_pull() {
  static const Value p = form("[:context-value/id :context-value/value]");
  return p;
}

const Value& scene_context_values_pull() {
  static const Value p = form("[{:scene/moods [:context-value/value]} {:scene/locations [:context-value/value]}]");
  return p;
}

Value context_value_change_attrs() {
  return Value::set({"context-value/id"_kw, "context-value/type"_kw, "context-value/value"_kw});
}

const Value& catalog_context_change_attrs() {
  static const Value s =
      internal::with_watched(context_value_change_attrs(), {"catalog-metadata/context-values"_kw}).make_immortal();
  return s;
}

Value db_session_context_value(const Value& db, const Value& attr, const Value& default_value) {
  const Value session_id = db_current_session_id(db);
  if (!session_id.truthy()) return default_value;
  const Value context = first_value(db_api::q(session_context_query(), db, {session_id, attr}));
  // A session without this context value skips the pull and goes on with nil, which ends in the
  // default.
  const Value pulled = context.is_nil() ? Value() : db_api::pull(db, context_value_pull(), context);
  const Value context_id = pulled.get("context-value/id"_kw);
  const Value text = pulled.get("context-value/value"_kw);
  Value result = text;
  // Only scenes have a second source for their text: the name of the scene found by the context
  // id, used when the value's own label is empty or missing.
  if (attr == "session-context/scene"_kw) {
    const Value scene_name = context_id.truthy() ? internal::scene_name_by_id(db, context_id) : Value();
    result = displayed_scene_context(context_id, text, scene_name);
  }
  // An empty label stays for a mood or location. For a scene, displayed_scene_context has already
  // passed over it.
  return result.truthy() ? result : default_value;
}

// The database value is fetched once, so the nil test and the read see the same one. Unlike
// ui_value, a missing connection gives nil here and raises nothing.
Value get_session_scene() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_session_context_value(db, "session-context/scene"_kw, Value());
}

Value get_session_mood() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_session_context_value(db, "session-context/mood"_kw, Value());
}

Value get_session_location() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_session_context_value(db, "session-context/location"_kw, Value());
}

Value displayed_scene_context(const Value& context_id, const Value& value_text, const Value& scene_name) {
  // Either match is enough, so a value labelled "No Scene" under some other id is still shown as
  // no scene.
  if (context_id == no_scene_context_id() || value_text == no_scene_label()) return no_scene_label();
  // The order is a preference. For the id "scene/old-mill" with an empty text, the name "Old Mill"
  // is shown if there is one, and otherwise the id itself. The list holds pointers, so no value is
  // copied until one is returned.
  for (const Value* v : {&value_text, &scene_name, &context_id})
    if (internal::is_nonempty_text(*v)) return *v;
  return Value();
}

// This takes the same first steps as db_session_context_value but keeps the context id, since the
// label may be missing or differ from the scene's name.
Value db_session_scene_id(const Value& db) {
  const Value session_id = db_current_session_id(db);
  if (!session_id.truthy()) return Value();
  const Value context = first_value(db_api::q(session_context_query(), db, {session_id, "session-context/scene"_kw}));
  if (context.is_nil()) return Value();
  const Value context_id = db_api::pull(db, context_value_pull(), context).get("context-value/id"_kw);
  return context_id.truthy() ? scene_id_for_context_id(db, context_id) : Value();
}

Value get_session_scene_id() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_session_scene_id(db);
}

Value scene_name_for_context_id(const Value& db, const Value& context_id) {
  if (!context_id.is_string()) return Value();
  // A slug cannot be turned back into a name, so every scene name is turned into an id and
  // compared, at a cost that grows with the number of scenes. If two names give the same id, the
  // first row wins.
  for (const Value& row : db_api::q(all_scene_names_query(), db).items())
    if (data_structures::assets::context_value_id("scene"_kw, row.nth(0)) == context_id.as_string()) return row.nth(0);
  return Value();
}

Value scene_id_for_context_id(const Value& db, const Value& context_id) {
  if (internal::is_empty_text(context_id)) return Value();
  const Value name = scene_name_for_context_id(db, context_id);
  if (!name.is_nil()) {
    // The name is tried first because resolving by name is what brings in the user's overrides. A
    // name that leads to no scene, or to a scene without an id, falls through to the query below.
    const Value scene = scene_ref_by_name_with_override(db, name);
    const Value id = scene.truthy() ? internal::scene_id_of(db, scene) : Value();
    if (id.truthy()) return id;
  }
  // Here the context id is taken to be a :scene/id itself, and the result is nil unless a scene
  // has it.
  return first_value(db_api::q(scene_id_query(), db, {context_id}));
}

Value db_selected_context_value(const Value& db, const Value& ui_attr, const Value& default_value) {
  // The default is held back here because it stands for a label, while this read gives a reference
  // to be pulled.
  const Value context = db_ui_value(db, ui_attr, Value());
  if (context.is_nil()) return default_value;
  const Value text = db_api::pull(db, context_value_pull(), context).get("context-value/value"_kw);
  return text.truthy() ? text : default_value;
}

// "Casual" covers two cases, no connection and no selection, and subscribe_to_selected_mood
// repeats it; the three must agree.
Value get_selected_mood() {
  const Value db = connection::db();
  return db.is_nil() ? Value("Casual") : db_selected_context_value(db, "ui/selected-mood"_kw, "Casual");
}

Value get_selected_location() {
  const Value db = connection::db();
  return db.is_nil() ? Value("Unspecified") : db_selected_context_value(db, "ui/selected-location"_kw, "Unspecified");
}

Value db_scene_context_value_list(const Value& db, const Value& scene, const Value& scene_attr) {
  const Value pulled = db_api::pull(db, scene_context_values_pull(), scene);
  if (pulled.is_nil()) return Value();
  return distinct_labels(pulled.get(scene_attr));
}

Value db_catalog_list(const Value& db, const Value& context_type, const Value& fallback) {
  const Value catalog = first_value(db_api::q(catalog_query(), db, {"asset-catalog"}));
  VectorBuilder of_type;
  if (!catalog.is_nil()) {
    for (const Value& cv : db_api::pull(db, catalog_pull(), catalog).get("catalog-metadata/context-values"_kw).items())
      if (cv.get("context-value/type"_kw) == context_type) of_type.conj(cv);
  }
  const Value labels = distinct_labels(std::move(of_type).build());
  // A missing catalog and one without labels of this type both end in the fallback, which is
  // sorted but not made distinct: ["b" "a" "b"] gives ["a" "b" "b"], while the same labels in the
  // catalog give ["a" "b"].
  return sorted_vector(labels.empty() ? fallback : labels);
}

Value asset_by_id(const Value& db, const Value& asset_id) {
  return asset_by_id(db, asset_id, data_structures::db::queries::asset_pull());
}

Value asset_by_id(const Value& db, const Value& asset_id, const Value& pattern) {
  // A nil or false id stops here, so it is never used as a query input.
  if (!asset_id.truthy()) return Value();
  const Value asset = first_value(db_api::q(asset_query(), db, {asset_id}));
  return asset.is_nil() ? Value() : db_api::pull(db, pattern, asset);
}

// The key holds the tag and default but not attr, so a tag must always go with the same attribute;
// otherwise different selectors would come under one key.
Ref<Cell> subscribe_session_context_value(const Value& tag, const Value& attr, const Value& default_value) {
  // The cell has to follow a relabelled context value, a change of the current session, and the
  // session being pointed at another value through attr.
  Value watched = internal::with_watched(
      internal::watch_union(context_value_change_attrs(), current_session_change_attrs()), {attr});
  // The session's scene is shown by its scene's name, which may reach the store after the session.
  if (attr == "session-context/scene"_kw)
    watched = internal::watch_union(std::move(watched), scene_catalog_change_attrs());
  return internal::subscribe(
      Value::vector({tag, default_value}), std::move(watched),
      [attr, default_value](const Value& db) { return db_session_context_value(db, attr, default_value); });
}

// Watching ui_attr catches a new selection, and the context value attributes catch a change to the
// label of the one already selected.
Ref<Cell> subscribe_selected_context_value(const Value& tag, const Value& ui_attr, const Value& default_value) {
  return internal::subscribe(
      Value::vector({tag, default_value}), internal::with_watched(context_value_change_attrs(), {ui_attr}),
      [ui_attr, default_value](const Value& db) { return db_selected_context_value(db, ui_attr, default_value); });
}

Ref<Cell> subscribe_selected_scene_context_values(const Value& tag, const Value& scene_attr) {
  return internal::subscribe(
      Value::vector({tag}), internal::with_watched(scene_catalog_change_attrs(), {"ui/selected-scene"_kw}),
      [scene_attr](const Value& db) {
        const Value scene = db_ui_selected_scene_ref(db);
        // No selection gives an empty vector, whereas a selected scene with neither moods nor
        // locations gives the nil of db_scene_context_value_list.
        return scene.truthy() ? db_scene_context_value_list(db, scene, scene_attr) : Value::vector();
      });
}

// The fallback is part of the key because it can become the result. The context type is not, so
// the tag has to imply it, as :catalog/moods does for :mood.
Ref<Cell> subscribe_catalog_context_values(const Value& tag, const Value& context_type, const Value& fallback) {
  return internal::subscribe(
      Value::vector({tag, fallback}), catalog_context_change_attrs(),
      [context_type, fallback](const Value& db) { return db_catalog_list(db, context_type, fallback); });
}

Ref<Cell> subscribe_to_session_scene() {
  return subscribe_session_context_value("session-context/scene"_kw, "session-context/scene"_kw, Value());
}
Ref<Cell> subscribe_to_session_mood() {
  return subscribe_session_context_value("session-context/mood"_kw, "session-context/mood"_kw, Value());
}
// The caller's default enters the key, so callers with different defaults get separate keys.
Ref<Cell> subscribe_to_session_location(const Value& default_value) {
  return subscribe_session_context_value("session-context/location"_kw, "session-context/location"_kw, default_value);
}
Ref<Cell> subscribe_to_selected_mood() {
  return subscribe_selected_context_value("ui/selected-mood"_kw, "ui/selected-mood"_kw, "Casual");
}
Ref<Cell> subscribe_to_selected_location() {
  return subscribe_selected_context_value("ui/selected-location"_kw, "ui/selected-location"_kw, "Unspecified");
}
Ref<Cell> subscribe_to_selected_scene_moods() {
  return subscribe_selected_scene_context_values("scene/selected-moods"_kw, "scene/moods"_kw);
}
Ref<Cell> subscribe_to_selected_scene_locations() {
  return subscribe_selected_scene_context_values("scene/selected-locations"_kw, "scene/locations"_kw);
}
Ref<Cell> subscribe_to_catalog_moods(const Value& fallback) {
  return subscribe_catalog_context_values("catalog/moods"_kw, "mood"_kw, fallback);
}
Ref<Cell> subscribe_to_catalog_locations(const Value& fallback) {
  return subscribe_catalog_context_values("catalog/locations"_kw, "location"_kw, fallback);
}

}  // namespace zorva::app::state::queries
