/*
 * Builds the scene builder's views from the database: the working scene as a flat map, the
 * selected and effective scene ids, and the trigger phrases of the user's active scenes. The first
 * two are plain reads wrapped in cells. The trigger phrases can be read in two ways:
 * db_active_scene_trigger_metadata computes everything afresh, while the cell uses
 * following_active_scene_trigger_metadata, which keeps its last result and re-reads only scenes a
 * transaction touched. Both take their scenes from active_effective_scene_refs and finish with
 * active_sorted, and they have to stay equal in result.
 */
#include "app/state/queries_scene_builder.h"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_scene_lists.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "store/db.h"
#include "store/index_access.h"

namespace zorva::app::state::queries {

using internal::form;
using internal::touches;
using internal::working_scene_id;

namespace {

// The context values come with their text, so the view can be flattened to labels without further
// lookups, and each trigger brings its :db/id for trigger_view to pass on.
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
const Value& triggers_query() {
  static const Value q = form("[:find ?trigger :in $ ?scene :where [?scene :scene/triggers ?trigger]]");
  return q;
}

// Keeps the first occurrence of each label and skips values without one: "calm", "tense", "calm"
// gives ["calm" "tense"]. Two context values with different ids but the same text therefore show
// once.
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
  // Mood and location are flattened from pulled maps to their text. A trigger without one lacks
  // the key altogether, unlike the scene's own fields, which are present with nil.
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

// Has to cover what ui_scene_pull() reads of the scene, its triggers and its context values, so an
// attribute added to that pull belongs here as well.
const Value& ui_scene_change_attrs() {
  static const Value s = form(
      "#{:scene/id :scene/name :scene/creator :scene/active? :scene/icon :scene/description :scene/moods"
      " :scene/locations :scene/override-target :scene/triggers :scene-trigger/id :scene-trigger/phrase"
      " :scene-trigger/mood :scene-trigger/location :context-value/id :context-value/value"
      " :ui/scene-builder-selected-scene}");
  return s;
}

// Reads the working scene through its fixed reference, whichever scene is selected in the builder.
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

// The selection is stored as a reference to a scene, so its :scene/id is looked up in the same
// database value.
Value db_scene_builder_selected_scene_id(const Value& db) {
  const Value scene = db_ui_value(db, "ui/scene-builder-selected-scene"_kw, Value());
  if (!scene.truthy()) return Value();
  return internal::scene_id_of(db, scene);
}

Value get_scene_builder_selected_scene_id() {
  const Value db = connection::db();
  return db.is_nil() ? Value() : db_scene_builder_selected_scene_id(db);
}

Ref<Cell> subscribe_to_scene_builder_selected_scene_id() {
  // :scene/id is watched besides the selection because the answer is read from the selected scene,
  // not from the selection itself.
  return internal::subscribe(Value::vector({"ui-scene/selected-scene-id"_kw}),
                             Value::set({"scene/id"_kw, "ui/scene-builder-selected-scene"_kw}),
                             db_scene_builder_selected_scene_id);
}

// Turns the selected id into the lookup ref [:scene/id id], asks for the current user's effective
// scene for it, and converts the resulting reference back to an id.
Value db_scene_builder_effective_scene_id(const Value& db) {
  const Value id = db_scene_builder_selected_scene_id(db);
  if (id.is_nil()) return Value();
  const Value ref = effective_scene_ref_for_preset_ref(db, db_current_user_id(db), Value::vector({"scene/id"_kw, id}));
  return internal::scene_id_of(db, ref);
}

Ref<Cell> subscribe_to_scene_builder_effective_scene_id() {
  // The scene catalog is watched too, since an override that is added or removed changes the
  // answer while the selection stays the same.
  return internal::subscribe(Value::vector({"ui-scene/effective-scene-id"_kw}),
                             internal::with_watched(scene_catalog_change_attrs(),
                                                    {"ui/scene-builder-selected-scene"_kw, "ui/current-user-id"_kw}),
                             db_scene_builder_effective_scene_id);
}

// Presets come first, each replaced by the user's effective scene for it, then the custom scenes.
// Whether a scene is active is not tested here; active_sorted does that later.
Value active_effective_scene_refs(const Value& db) {
  const Value user_id = db_current_user_id(db);
  std::vector<Value> refs;
  for (const Value& preset : preset_scene_refs(db).items())
    refs.push_back(effective_scene_ref_for_preset_ref(db, user_id, preset));
  for (const Value& custom : custom_scene_refs_for_user(db, user_id).items()) refs.push_back(custom);
  VectorBuilder out;
  SetBuilder seen;
  for (Value& ref : refs) {
    // A scene reached twice, for example as the effective scene of a preset and again among the
    // custom scenes, is kept at its first place. The result has no duplicates, which the cell's
    // reuse of kept entries relies on.
    if (ref.is_nil() || !seen.conj_new(ref)) continue;
    // Compared by id rather than by reference, because the working scene can be returned as the
    // effective scene of a preset while the builder holds it.
    if (internal::scene_id_of(db, ref) == working_scene_id()) continue;
    out.conj(std::move(ref));
  }
  return std::move(out).build();
}

namespace {

// One scene's entry and the entities it was read from: the scene and its triggers.
struct SceneEntry {
  Value entry;
  std::vector<std::int64_t> eids;
};

// Collects the entity ids along with the entry. A changed phrase touches the trigger's entity, and
// an added or removed trigger touches the scene's, so these ids are enough to tell when the entry
// must be read again. Only integer references are recorded.
SceneEntry scene_entry(const Value& db, const Value& scene) {
  SceneEntry out;
  if (scene.is_int()) out.eids.push_back(scene.as_int());
  const Value pulled = db_api::pull(db, scene_trigger_metadata_pull(), scene);
  VectorBuilder triggers;
  for (const Value& row : db_api::q(triggers_query(), db, {scene}).items()) {
    const Value& ref = row.nth(0);
    if (ref.is_int()) out.eids.push_back(ref.as_int());
    // A trigger with neither id nor phrase is still one entry, an empty map.
    const Value trigger = db_api::pull(db, scene_trigger_pull(), ref);
    triggers.conj(trigger.is_nil() ? Value::map() : trigger);
  }
  // A scene that pulls as nil still gives a map, so the triggers can be attached to it.
  out.entry = (pulled.is_nil() ? Value::map() : pulled).assoc("scene/triggers"_kw, std::move(triggers).build());
  return out;
}

// The active entries, sorted by the plain name, code units and case as they are; a missing name
// first.
Value active_sorted(std::vector<Value> entries) {
  // Filters before sorting. The sort is stable, so active scenes with equal names keep the order
  // of active_effective_scene_refs.
  std::vector<Value> active;
  active.reserve(entries.size());
  for (Value& entry : entries)
    if (is_scene_active(entry.get("scene/active?"_kw))) active.push_back(std::move(entry));
  std::stable_sort(active.begin(), active.end(), [](const Value& a, const Value& b) {
    return compare(a.get("scene/name"_kw), b.get("scene/name"_kw)) < 0;
  });
  return Value::vector(std::move(active));
}

// What decides which scenes are listed (the current user, creators, override targets, ids).
const Value& scene_list_attrs() {
  static const Value s = form("#{:ui/id :ui/current-user-id :user/id :scene/id :scene/creator :scene/override-target}");
  return s;
}

// Datoms of one entity and attribute come out of the eavt index ordered by value, so two results
// can be compared as vectors, even for an attribute with several values.
std::vector<Value> values_of(const store::db::DB& d, std::int64_t e, const Value& attr) {
  std::vector<Value> out;
  for (const store::db::Datom& datom : store::db::datoms(d, store::db::IndexName::eavt, Value(e), attr))
    out.push_back(datom.v);
  return out;
}

// Whether the report changed any value that decides the list: a value retracted and asserted
// again in one transaction (as a rewrite of the working scene does) changes nothing.
bool changes_scene_list(const Value& report) {
  const store::db::DB& before = store::db::db_of(report.get("db-before"_kw));
  const store::db::DB& after = store::db::db_of(report.get("db-after"_kw));
  for (const Value& d : report.get("tx-data"_kw).items()) {
    std::int64_t e;
    Value a;
    // The transaction data may hold datoms in native form or as maps with :e and :a; both are
    // reduced to the entity and attribute.
    if (const store::db::Datom* datom = store::db::as_datom(d)) {
      e = datom->e.value();
      a = datom->a;
    } else {
      e = d.get("e"_kw).as_int();
      a = d.get("a"_kw);
    }
    // The attribute test comes first, so the two index reads are made only for the few attributes
    // that matter. If :scene/id is retracted and asserted with the same value, before and after
    // are equal and the scan goes on.
    if (scene_list_attrs().contains(a) && values_of(before, e, a) != values_of(after, e, a)) return true;
  }
  return false;
}

// The entries of the last database value read, kept so that a transaction recomputes only the
// scenes whose entities it touched (a keystroke in the builder touches only the working scene,
// which is never listed).
struct KeptMetadata {
  // The four fields describe one database value and are replaced together: refs is the scene list,
  // scenes holds an entry for each of its refs, and result is the sorted vector of the active
  // ones.
  Value db;
  Value refs;
  std::unordered_map<Value, SceneEntry> scenes;
  Value result;
};

// Allocated once and never freed, so no destructor runs on it at program exit.
KeptMetadata& kept_metadata() {
  static KeptMetadata* k = new KeptMetadata();
  return *k;
}

// db_active_scene_trigger_metadata, reusing the kept entries when the notifying transaction
// leads from the kept database value to this one.
Value following_active_scene_trigger_metadata(const Value& db) {
  KeptMetadata& kept = kept_metadata();
  if (!kept.db.is_nil() && kept.db.identical(db)) return kept.result;
  const Value& report = connection::notifying_report();
  // Reuse is allowed only if the transaction leads exactly from the kept value to this one. If a
  // database value in between was not read here, :db-before is not the kept one and everything is
  // read again.
  const bool follows = !kept.db.is_nil() && !report.is_nil() && report.get("db-before"_kw).identical(kept.db) &&
                       report.get("db-after"_kw).identical(db);
  std::unordered_set<std::int64_t> changed;
  if (follows) changed = connection::changed_sets(report).second;
  // The list is taken over only when no deciding value changed; otherwise it is computed again,
  // though entries of scenes still on it can be reused below.
  const Value refs = follows && !changes_scene_list(report) ? kept.refs : active_effective_scene_refs(db);

  std::unordered_map<Value, SceneEntry> scenes;
  scenes.reserve(refs.count());
  std::vector<Value> entries;
  entries.reserve(refs.count());
  // Starts true when the list itself differs, which also covers a scene that only dropped out or
  // moved and so causes no new read in the loop.
  bool rebuilt = !follows || !(refs == kept.refs);
  for (const Value& ref : refs.items()) {
    if (follows) {
      auto it = kept.scenes.find(ref);
      if (it != kept.scenes.end() && !touches(it->second.eids, changed)) {
        // The entry has to be copied out before the next line moves the kept one away. Moving is
        // possible because each ref occurs once and kept.scenes is replaced after the loop.
        entries.push_back(it->second.entry);
        scenes.emplace(ref, std::move(it->second));
        continue;
      }
    }
    // Reached for scenes that are new to the list or touched by the transaction. If one phrase
    // changes among 12 scenes, one is read here and 11 are reused.
    SceneEntry entry = scene_entry(db, ref);
    entries.push_back(entry.entry);
    scenes.emplace(ref, std::move(entry));
    rebuilt = true;
  }
  kept.db = db;
  kept.refs = refs;
  kept.scenes = std::move(scenes);
  // With nothing rebuilt, the earlier result is returned as the same value and the filter and sort
  // are skipped.
  if (rebuilt) kept.result = active_sorted(std::move(entries));
  return kept.result;
}

}  // namespace

Value scene_trigger_metadata(const Value& db, const Value& scene) { return scene_entry(db, scene).entry; }

// Keeps nothing between calls and leaves the kept entries alone, so it can be called with any
// database value without disturbing the cell.
Value db_active_scene_trigger_metadata(const Value& db) {
  std::vector<Value> entries;
  for (const Value& ref : active_effective_scene_refs(db).items()) entries.push_back(scene_trigger_metadata(db, ref));
  return active_sorted(std::move(entries));
}

// The current user is watched besides the catalog, since both the overrides and the custom scenes
// depend on who that is.
Ref<Cell> subscribe_to_active_scene_trigger_metadata() {
  return internal::subscribe(Value::vector({"scenes/active-scene-trigger-metadata"_kw}),
                             internal::with_watched(scene_catalog_change_attrs(), {"ui/current-user-id"_kw}),
                             following_active_scene_trigger_metadata);
}

}  // namespace zorva::app::state::queries
