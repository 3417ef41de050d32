/*
 * Edits the working scene by pulling it, flattening it into scene builder values, letting a lambda
 * change them and handing the whole map to set_scene_builder_ui_scene(). The setters and the mood
 * and location toggles go through update_scene_builder_draft(), which reads the draft anew for
 * each edit and handles a missing one. Change tracking reduces the draft and its baseline to
 * signatures, with context ids sorted and working-copy trigger ids turned back into persisted
 * ones, and compares those. No state is kept here between calls.
 */
#include "app/action/transactions_scene_draft.h"

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_internal.h"
#include "app/action/transactions_scene_builder.h"
#include "app/data/data_structures/assets.h"
#include "app/data/data_structures/db/transactions.h"
#include "app/data/util/text_forms.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"
#include "core/edn.h"

namespace zorva::app::state::transactions {

using namespace internal;

namespace {

// Trigger maps come with namespaced keys, as pulled from the store, or with bare ones such as
// :phrase. The bare key is read only when the long one is absent or nil, so a long key holding ""
// still wins.
Value long_or_short(const Value& m, const Value& long_key, const Value& short_key) {
  if (!m.is_map()) return Value();
  const Value v = m.get(long_key);
  return v.is_nil() ? m.get(short_key) : v;
}

Value context_id_of(const Value& kind, const Value& label) {
  return Value(data_structures::assets::context_value_id(kind, label));
}

// Absent values first, then texts in order.
bool text_less(const Value& a, const Value& b) {
  // Two nils are not less in either direction, which keeps this a valid ordering for std::sort.
  if (a.is_nil() || b.is_nil()) return a.is_nil() && !b.is_nil();
  return compare(Value(to_text(a)), Value(to_text(b))) < 0;
}

// Leaves out nils and repeats before sorting, so that contexts b, a, b and a, b give the same
// vector [a b] and compare equal.
Value sorted_context_ids(const Value& kind, const Value& contexts) {
  std::vector<Value> ids;
  for (const Value& c : contexts.items()) {
    Value id = context_entry_id(kind, c);
    if (!id.is_nil() && std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(std::move(id));
  }
  std::sort(ids.begin(), ids.end(), text_less);
  return Value::vector(std::move(ids));
}

// The persisted id is part of the comparison: the copy "scene-builder-draft/s1/t1" equals the
// stored trigger t1, while a trigger with the same content under another id counts as a change.
Value trigger_signature(const Value& trigger) {
  return scene_trigger_content_signature(trigger).assoc(
      "id"_kw, persisted_scene_trigger_id(long_or_short(trigger, "scene-trigger/id"_kw, "id"_kw)));
}

// Membership is tested by equality with the lookup reference, which relies on
// scene_builder_payload_from_draft() giving each context as [:context-value/id id]. The lambda
// captures the arguments by reference; that holds because update_scene_builder_draft() runs it
// before returning.
Value toggle_context(const Value& kind, const Value& key, const Value& trigger_attr, const Value& label) {
  const Value ref = data_structures::db::transactions::context_value_ref(kind, label);
  if (ref.is_nil()) return Value();
  return update_scene_builder_draft([&](Value values) {
    const Value current = as_vector(values.get(key));
    VectorBuilder kept;
    bool had = false;
    for (const Value& c : current.items()) {
      if (c == ref) {
        had = true;
      } else {
        kept.conj(c);
      }
    }
    if (!had) return std::move(values).assoc(key, current.conj(ref));
    // A trigger must not keep a context that its scene has just lost, so both change in the same
    // write. The triggers are computed first because the next line moves from values.
    Value triggers = remove_trigger_context(values.get("triggers"_kw), trigger_attr, label);
    return std::move(values).assoc(key, std::move(kept).build()).assoc("triggers"_kw, std::move(triggers));
  });
}

}  // namespace

Value scene_builder_draft() {
  const Value db = connection::db();
  if (db.is_nil()) return Value();
  return db_api::pull(db, scene_pull(), db::ui_scene_ref());
}

Value scene_builder_payload_from_draft(const Value& draft) {
  auto refs = [](const Value& contexts) {
    VectorBuilder out;
    for (const Value& c : contexts.items())
      if (const Value id = c.get("context-value/id"_kw); !id.is_nil())
        out.conj(Value::vector({"context-value/id"_kw, id}));
    return std::move(out).build();
  };
  MapBuilder out;
  out.assoc("creator-user-id"_kw, get_in(draft, {"scene/creator"_kw, "user/id"_kw}));
  // Only a stored false means inactive; a draft without the attribute reads as active.
  out.assoc("active?"_kw, draft.get("scene/active?"_kw) != Value(false));
  out.assoc("override-target-scene-id"_kw, get_in(draft, {"scene/override-target"_kw, "scene/id"_kw}));
  // These three are copied only when the draft holds them, so an absent one stays absent instead
  // of turning into a nil entry.
  for (const auto& [from, to] :
       {std::pair{"scene/name"_kw, "name"_kw}, std::pair{"scene/description"_kw, "description"_kw},
        std::pair{"scene/icon"_kw, "icon"_kw}})
    if (const Value* v = draft.find(from)) out.assoc(to, *v);
  out.assoc("moods"_kw, refs(draft.get("scene/moods"_kw)));
  out.assoc("locations"_kw, refs(draft.get("scene/locations"_kw)));
  out.assoc("triggers"_kw, as_vector(draft.get("scene/triggers"_kw)));
  return std::move(out).build();
}

// The edit must return the complete map it was given with its change applied: the result replaces
// the working scene's content and is not merged into it.
Value update_scene_builder_draft(const std::function<Value(Value)>& edit) {
  const Value draft = scene_builder_draft();
  if (draft.is_nil()) return Value();
  return set_scene_builder_ui_scene(edit(scene_builder_payload_from_draft(draft)));
}

Value set_scene_builder_name(const Value& name) {
  return update_scene_builder_draft(
      [&](Value values) { return std::move(values).assoc("name"_kw, name.is_nil() ? Value("") : name); });
}

Value is_set_scene_builder_active(const Value& flag) {
  return update_scene_builder_draft([&](Value values) { return std::move(values).assoc("active?"_kw, flag.truthy()); });
}

Value set_scene_builder_description(const Value& description) {
  return update_scene_builder_draft([&](Value values) {
    return std::move(values).assoc("description"_kw, description.is_nil() ? Value("") : description);
  });
}

Value set_scene_builder_triggers(const Value& triggers) {
  return update_scene_builder_draft(
      [&](Value values) { return std::move(values).assoc("triggers"_kw, as_vector(triggers)); });
}

Value toggle_scene_builder_mood(const Value& label) {
  return toggle_context("mood"_kw, "moods"_kw, "scene-trigger/mood"_kw, label);
}

Value toggle_scene_builder_location(const Value& label) {
  return toggle_context("location"_kw, "locations"_kw, "scene-trigger/location"_kw, label);
}

// Any attribute other than :scene-trigger/mood is treated as a location. Contexts are compared by
// id, so a trigger matches whether it holds a lookup vector, a pulled map or a label. The trigger
// itself stays, in its place, without the attribute.
Value remove_trigger_context(const Value& triggers, const Value& attr, const Value& label) {
  const Value kind = attr == "scene-trigger/mood"_kw ? "mood"_kw : "location"_kw;
  const Value target = context_id_of(kind, label);
  VectorBuilder out;
  for (const Value& t : triggers.items()) {
    if (t.is_map() && context_entry_id(kind, t.get(attr)) == target) {
      out.conj(t.dissoc(attr));
    } else {
      out.conj(t);
    }
  }
  return std::move(out).build();
}

// An id that is present is returned as it is; the kind matters only when the id has to be derived
// from a label. A keyword stands for its name, so :beach gives the same id as "beach".
Value context_entry_id(const Value& kind, const Value& value) {
  if (value.is_vector()) {
    if (value.count() >= 2 && value.nth(0) == "context-value/id"_kw) return value.nth(1);
    return Value();
  }
  if (value.is_map()) {
    if (const Value* id = value.find("context-value/id"_kw)) return *id;
    if (const Value* label = value.find("context-value/value"_kw)) return context_id_of(kind, *label);
    return Value();
  }
  if (value.is_string()) return context_id_of(kind, value);
  if (value.is_keyword()) return context_id_of(kind, Value(value.name()));
  return Value();
}

// Also takes a bare phrase. " New Trigger " is a placeholder, "New trigger 2" is not.
bool is_scene_builder_trigger_placeholder(const Value& trigger) {
  const Value phrase = trigger.is_map() ? long_or_short(trigger, "scene-trigger/phrase"_kw, "phrase"_kw) : trigger;
  return lower(trimmed_text(phrase)) == "new trigger";
}

// "scene-builder-draft/s1/t7" gives "t7", and "t7" given again stays "t7". Only the last piece
// survives, so a trigger's own id must not contain "/".
Value persisted_scene_trigger_id(const Value& trigger_id) {
  if (!trigger_id.is_string() || !trigger_id.as_string().starts_with(kWorkingCopyPrefix)) return trigger_id;
  // The pieces between "/", trailing empty ones left out.
  std::string_view s = trigger_id.as_string();
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  const std::size_t slash = s.rfind('/');
  return Value(slash == std::string_view::npos ? s : s.substr(slash + 1));
}

// Mood and location are reduced to ids so that a pulled map and a plain label of the same context
// compare equal. The phrase is compared exactly, with its case and white space.
Value scene_trigger_content_signature(const Value& trigger) {
  return Value::map(
      {{"phrase"_kw, long_or_short(trigger, "scene-trigger/phrase"_kw, "phrase"_kw)},
       {"mood"_kw, context_entry_id("mood"_kw, long_or_short(trigger, "scene-trigger/mood"_kw, "mood"_kw))},
       {"location"_kw,
        context_entry_id("location"_kw, long_or_short(trigger, "scene-trigger/location"_kw, "location"_kw))}});
}

Value scene_signature(const Value& scene) {
  std::vector<Value> triggers;
  for (const Value& t : scene.get("scene/triggers"_kw).items()) triggers.push_back(trigger_signature(t));
  // Phrase first, then id: two triggers that share a phrase would otherwise have no fixed order,
  // and equal scenes could give different signatures.
  std::sort(triggers.begin(), triggers.end(), [](const Value& a, const Value& b) {
    const Value pa = a.get("phrase"_kw), pb = b.get("phrase"_kw);
    if (text_less(pa, pb)) return true;
    if (text_less(pb, pa)) return false;
    return text_less(a.get("id"_kw), b.get("id"_kw));
  });
  // A missing text equals an empty one, so a draft written with "" does not differ from a scene
  // that never had a description.
  auto text_or_empty = [&](const Value& key) {
    const Value v = scene.get(key);
    return v.is_nil() ? Value("") : v;
  };
  return Value::map({{"active?"_kw, scene.get("scene/active?"_kw) != Value(false)},
                     {"override-target-scene-id"_kw, get_in(scene, {"scene/override-target"_kw, "scene/id"_kw})},
                     {"name"_kw, text_or_empty("scene/name"_kw)},
                     {"description"_kw, text_or_empty("scene/description"_kw)},
                     {"icon"_kw, text_or_empty("scene/icon"_kw)},
                     {"mood-ids"_kw, sorted_context_ids("mood"_kw, scene.get("scene/moods"_kw))},
                     {"location-ids"_kw, sorted_context_ids("location"_kw, scene.get("scene/locations"_kw))},
                     {"triggers"_kw, Value::vector(std::move(triggers))}});
}

// Follows the same choice as select_preset_scene(), which loads the override when there is one;
// comparing a loaded override with the bare preset would report changes nobody made.
Value scene_builder_baseline_scene(const Value& tab, const Value& scene_id) {
  if (!is_present_id(scene_id)) return Value();
  if (tab == "custom"_kw) return catalog_scene_by_id(scene_id);
  const Value override_scene = user_override_scene_for_preset_id(queries::current_user_id(), scene_id);
  return override_scene.is_nil() ? catalog_scene_by_id(scene_id) : override_scene;
}

// No selection, no draft or no baseline means there is nothing to compare, which counts as
// unchanged.
bool is_scene_builder_has_unsaved_changes(const Value& tab, const Value& scene_id) {
  if (!is_present_id(scene_id)) return false;
  const Value draft = scene_builder_draft();
  if (draft.is_nil()) return false;
  const Value baseline = scene_builder_baseline_scene(tab, scene_id);
  if (baseline.is_nil()) return false;
  return scene_signature(draft) != scene_signature(baseline);
}

// Both sides are looked up by persisted id in EDN form, which keeps the string "1" apart from the
// number 1. Without a baseline the map stays empty, so each trigger with an id is reported.
Value scene_builder_changed_trigger_ids(const Value& tab, const Value& scene_id, const Value& triggers) {
  const Value baseline = scene_builder_baseline_scene(tab, scene_id);
  std::map<std::string, Value> by_id;
  for (const Value& t : baseline.get("scene/triggers"_kw).items()) {
    const Value id = persisted_scene_trigger_id(long_or_short(t, "scene-trigger/id"_kw, "id"_kw));
    if (!id.is_nil()) by_id[to_edn(id)] = t;
  }
  SetBuilder changed;
  for (const Value& t : triggers.items()) {
    const Value id = long_or_short(t, "scene-trigger/id"_kw, "id"_kw);
    // The answer consists of ids, so a trigger without one cannot appear in it.
    if (id.is_nil()) continue;
    const auto found = by_id.find(to_edn(persisted_scene_trigger_id(id)));
    if (found == by_id.end() || scene_trigger_content_signature(t) != scene_trigger_content_signature(found->second))
      changed.conj(id);
  }
  return std::move(changed).build();
}

// Tests only for presence, so the values may be labels, as in a definition, or references, as in
// builder values.
Value missing_required_scene_context_fields(const Value& m) {
  VectorBuilder out;
  for (const Value& key : {"moods"_kw, "locations"_kw}) {
    const Value v = m.get(key);
    if (v.is_nil() || v.empty()) out.conj(key);
  }
  return std::move(out).build();
}

}  // namespace zorva::app::state::transactions
