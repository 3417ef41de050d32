/*
 * Decides which scene a name, a preset or the UI selection stands for. Name lookups query by
 * creator and name, drop the working scene in first_scene_of, and are tried in a fixed order by
 * scene_ref_by_name_with_override: override, preset, custom scene. A preset found on the way is
 * exchanged for the user's override of it, the same exchange the scene lists rely on. Most
 * functions take a db value and read everything from it; the few without one fetch the
 * connection's db and handle its absence first.
 */
#include "app/state/queries_scenes.h"

#include <string>
#include <unordered_set>

#include "app/data/util/text_forms.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_session.h"
#include "app/state/text_case.h"

namespace zorva::app::state::queries {

using internal::first_value;
using internal::form;
using internal::has_override_target;
using internal::is_empty_text;
using internal::scene_id_of;
using internal::working_scene_id;

const Value& internal::working_scene_id() {
  static const Value id = Value(db::kUiSceneId).make_immortal();
  return id;
}

// Costs one pull per call, so callers that filter rows test the cheaper conditions first.
bool internal::has_override_target(const Value& db, const Value& scene) {
  static const Value p = form("[:scene/override-target]");
  return !db_api::pull(db, p, scene).get("scene/override-target"_kw).is_nil();
}

Value internal::scene_id_of(const Value& db, const Value& scene) {
  static const Value p = form("[:scene/id]");
  return db_api::pull(db, p, scene).get("scene/id"_kw);
}

// The id and the name must both be present on the scene for a row to match.
Value internal::scene_name_by_id(const Value& db, const Value& scene_id) {
  static const Value q =
      form("[:find ?scene-name :in $ ?scene-id :where [?scene :scene/id ?scene-id] [?scene :scene/name ?scene-name]]");
  return first_value(db_api::q(q, db, {scene_id}));
}

namespace {

// Inputs are positional: this query takes the name before the creator, while the two user queries
// below take the user id before the name. Swapped arguments would simply match nothing.
const Value& preset_by_name_query() {
  static const Value q = form(
      "[:find ?scene ?scene-id :in $ ?scene-name ?creator-user-id :where [?creator :user/id ?creator-user-id]"
      " [?scene :scene/creator ?creator] [?scene :scene/name ?scene-name] [?scene :scene/id ?scene-id]]");
  return q;
}
// The underscore accepts any target, so the override is found without knowing which preset it
// replaces.
const Value& override_by_name_query() {
  static const Value q = form(
      "[:find ?scene ?scene-id :in $ ?user-id ?scene-name :where [?user :user/id ?user-id]"
      " [?scene :scene/creator ?user] [?scene :scene/name ?scene-name] [?scene :scene/id ?scene-id]"
      " [?scene :scene/override-target _]]");
  return q;
}
const Value& user_scene_by_name_query() {
  static const Value q = form(
      "[:find ?scene ?scene-id :in $ ?user-id ?scene-name :where [?user :user/id ?user-id]"
      " [?scene :scene/creator ?user] [?scene :scene/name ?scene-name] [?scene :scene/id ?scene-id]]");
  return q;
}
// Returns no :scene/id, so its result cannot go through first_scene_of; the working scene
// therefore stays eligible as an override.
const Value& override_for_preset_query() {
  static const Value q = form(
      "[:find ?scene :in $ ?user-id ?preset-ref :where [?user :user/id ?user-id]"
      " [?scene :scene/creator ?user] [?scene :scene/override-target ?preset-ref]]");
  return q;
}
const Value& selected_scene_query() {
  static const Value q = form("[:find ?scene :in $ ?ui :where [?ui :ui/selected-scene ?scene]]");
  return q;
}

// The ?scene of the first row whose ?scene-id is not the working scene's and which passes keep.
template <class Keep>
Value first_scene_of(const Value& rows, Keep keep) {
  for (const Value& row : rows.items())
    if (!(row.nth(1) == working_scene_id()) && keep(row.nth(0))) return row.nth(0);
  return Value();
}

}  // namespace

const Value& preset_owner_id() {
  static const Value id = Value("zorva").make_immortal();
  return id;
}

const Value& effective_scene_summary_pull() {
  static const Value p = form("[:scene/id :scene/name :scene/active? {:scene/override-target [:scene/id]}]");
  return p;
}

// A subscription has to watch what its query reads. Attributes outside this set, such as :user/id,
// are added by the subscriber through with_watched.
const Value& scene_catalog_change_attrs() {
  static const Value s = form(
      "#{:ui/selected-scene :scene/id :scene/name :scene/creator :scene/active? :scene/moods :scene/locations"
      " :scene/override-target :scene/triggers :scene-trigger/id :scene-trigger/phrase :scene-trigger/mood"
      " :scene-trigger/location}");
  return s;
}

Value creator_id_candidates(const Value& id) {
  const std::string text = id.is_nil() ? std::string() : util::str(id);
  const std::string lower = text_case::lower_case(text);
  VectorBuilder out;
  std::unordered_set<std::string> seen;
  for (const std::string& candidate : {text, lower, text_case::capitalize(lower)}) {
    // The blank test uses a trimmed copy, but the candidate itself is kept untrimmed. "ZORVA"
    // gives "ZORVA", "zorva" and "Zorva"; for "zorva" the lower-case form repeats the first and is
    // dropped.
    if (util::trim_unicode_white_space(candidate).empty() || !seen.insert(candidate).second) continue;
    out.conj(Value(candidate));
  }
  return std::move(out).build();
}

Value preset_scene_ref_by_name(const Value& db, const Value& name) {
  if (is_empty_text(name)) return Value();
  // Candidates in order, so a preset of an earlier spelling of the owner wins.
  for (const Value& creator : creator_id_candidates(preset_owner_id()).items()) {
    // If the only match under one spelling is the working scene, the result is nil and the loop
    // goes on to the next spelling.
    const Value scene =
        first_scene_of(db_api::q(preset_by_name_query(), db, {name, creator}), [](const Value&) { return true; });
    if (!scene.is_nil()) return scene;
  }
  return Value();
}

// Matches the override's own name, which may differ from the name of its preset.
Value user_override_ref_by_name(const Value& db, const Value& user_id, const Value& name) {
  if (is_empty_text(user_id) || is_empty_text(name)) return Value();
  return first_scene_of(db_api::q(override_by_name_query(), db, {user_id, name}), [](const Value&) { return true; });
}

Value custom_scene_ref_by_name(const Value& db, const Value& user_id, const Value& name) {
  if (is_empty_text(user_id) || is_empty_text(name)) return Value();
  // The user query also returns overrides, so the predicate removes them and leaves scenes without
  // a target.
  return first_scene_of(db_api::q(user_scene_by_name_query(), db, {user_id, name}),
                        [&db](const Value& scene) { return !has_override_target(db, scene); });
}

Value user_override_ref_for_preset_ref(const Value& db, const Value& user_id, const Value& preset_ref) {
  if (is_empty_text(user_id) || !preset_ref.truthy()) return Value();
  return first_value(db_api::q(override_for_preset_query(), db, {user_id, preset_ref}));
}

// Follows one step only: an override of the returned override is not looked up.
Value effective_scene_ref_for_preset_ref(const Value& db, const Value& user_id, const Value& preset_ref) {
  const Value override_ref = user_override_ref_for_preset_ref(db, user_id, preset_ref);
  return override_ref.truthy() ? override_ref : preset_ref;
}

Value effective_scene_for_preset_ref(const Value& db, const Value& user_id, const Value& preset_ref) {
  if (!preset_ref.truthy()) return Value();
  return db_api::pull(db, effective_scene_summary_pull(), effective_scene_ref_for_preset_ref(db, user_id, preset_ref));
}

Value scene_ref_by_name_with_override(const Value& db, const Value& name) {
  if (is_empty_text(name)) return Value();
  const Value user_id = db_current_user_id(db);
  // The order settles name clashes. If the user's override of "Tavern" is named "Inn", then "Inn"
  // is found here, and "Tavern" reaches the same override through its preset below. A custom scene
  // sharing a preset's name is not reached. Without a user id both user lookups give nil, which
  // leaves the preset itself.
  const Value override_ref = user_override_ref_by_name(db, user_id, name);
  if (!override_ref.is_nil()) return override_ref;
  const Value preset = preset_scene_ref_by_name(db, name);
  if (!preset.is_nil()) return effective_scene_ref_for_preset_ref(db, user_id, preset);
  return custom_scene_ref_by_name(db, user_id, name);
}

// Turns the entity found into a lookup ref built on its :scene/id; a scene whose id is missing
// yields nil, not a ref holding nil.
Value scene_lookup_ref_for_name(const Value& db, const Value& name) {
  const Value scene = scene_ref_by_name_with_override(db, name);
  if (scene.is_nil()) return Value();
  const Value id = scene_id_of(db, scene);
  return id.truthy() ? Value::vector({"scene/id"_kw, id}) : Value();
}

Value db_ui_selected_scene_ref(const Value& db) {
  return first_value(db_api::q(selected_scene_query(), db, {db::ui_ref()}));
}

Value db_selected_scene_id(const Value& db) {
  const Value scene = db_ui_selected_scene_ref(db);
  if (scene.is_nil()) return Value();
  return scene_id_of(db, scene);
}

Value get_selected_scene_id() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_selected_scene_id(db);
}

// The default covers two cases, no selection and a selected scene without a usable name, so a
// caller cannot tell them apart.
Value db_selected_scene_name(const Value& db, const Value& default_value) {
  static const Value name_pull = form("[:scene/name]");
  const Value scene = db_ui_selected_scene_ref(db);
  if (scene.is_nil()) return default_value;
  const Value name = db_api::pull(db, name_pull, scene).get("scene/name"_kw);
  return name.truthy() ? name : default_value;
}

Value get_selected_scene() {
  const Value db = connection::db();
  return db.is_nil() ? Value("No Scene") : db_selected_scene_name(db, "No Scene");
}

// The watch set includes :scene/name, so renaming the selected scene matters here as well as
// selecting another. The default is part of the key because it affects the result.
Ref<Cell> subscribe_selected_scene_name(const Value& default_value) {
  return internal::subscribe(Value::vector({"ui/selected-scene"_kw, default_value}),
                             internal::with_watched(scene_catalog_change_attrs(), {"ui/selected-scene"_kw}),
                             [default_value](const Value& db) { return db_selected_scene_name(db, default_value); });
}

Value preset_scene_id_for_selected_scene() {
  static const Value p = form("[:scene/id {:scene/override-target [:scene/id]}]");
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  const Value scene = db_ui_selected_scene_ref(db);
  if (scene.is_nil()) return Value();
  const Value pulled = db_api::pull(db, p, scene);
  // Selecting an override "o1" of preset "p1" gives "p1"; selecting "p1" itself, or a custom
  // scene, has no target and falls through to its own id.
  const Value target_id = pulled.get("scene/override-target"_kw).get("scene/id"_kw);
  return target_id.truthy() ? target_id : pulled.get("scene/id"_kw);
}

}  // namespace zorva::app::state::queries
