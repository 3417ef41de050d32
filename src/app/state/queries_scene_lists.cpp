/*
 * Builds sorted scene lists from a database value: option maps for choosers and plain names for
 * the active list. Option lists start from rows of scene, id and name, which options_of filters,
 * maps and sorts, or replaces with the fallback when nothing is left. The active list starts from
 * scene refs instead: presets are resolved to the user's overrides, summaries are pulled, and the
 * names are then filtered, sorted and stripped of repeats. The subscribe functions wrap these db
 * functions in cells, giving a key and the attributes to watch.
 */
#include "app/state/queries_scene_lists.h"

#include <algorithm>
#include <string>
#include <vector>

#include "app/data/util/text_forms.h"
#include "app/state/db_api.h"
#include "app/state/queries_internal.h"
#include "app/state/queries_scenes.h"
#include "app/state/queries_session.h"
#include "app/state/text_case.h"
#include "core/text.h"

namespace zorva::app::state::queries {

using internal::form;
using internal::has_override_target;
using internal::working_scene_id;

namespace {

const Value& scenes_by_creator_query() {
  static const Value q = form(
      "[:find ?scene :in $ ?creator-user-id :where [?creator :user/id ?creator-user-id] [?scene :scene/creator "
      "?creator]]");
  return q;
}
const Value& user_scene_ids_query() {
  static const Value q = form(
      "[:find ?scene ?scene-id :in $ ?user-id :where [?user :user/id ?user-id] [?scene :scene/creator ?user]"
      " [?scene :scene/id ?scene-id]]");
  return q;
}
// A scene lacking an id or a name matches no row here, so it never becomes an option.
const Value& options_by_creator_query() {
  static const Value q = form(
      "[:find ?scene ?scene-id ?scene-name :in $ ?creator-user-id :where [?creator :user/id ?creator-user-id]"
      " [?scene :scene/creator ?creator] [?scene :scene/id ?scene-id] [?scene :scene/name ?scene-name]]");
  return q;
}

// Values sorted by the scene-name sort key of name_of(value); equal keys keep their order.
template <class NameOf>
std::vector<Value> sorted_by_scene_name(std::vector<Value> items, NameOf name_of) {
  struct Keyed {
    std::string lower, name;
    Value item;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (Value& item : items) {
    const Value name = name_of(item);
    std::string text = name.is_nil() ? std::string() : util::str(name);
    // The lower-case key is built before text is moved from, because braced initializers are
    // evaluated left to right; keep the fields in this order.
    keyed.push_back({text_case::lower_case(text), std::move(text), std::move(item)});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    // The exact name decides only between equal lower-case keys: "apple" and "Apple" tie on
    // "apple", then "A" (65) sorts before "a" (97). scene_name_sort_key builds the same pair, so
    // change both together.
    const int c = text::utf16_compare(a.lower, b.lower);
    return c != 0 ? c < 0 : text::utf16_compare(a.name, b.name) < 0;
  });
  std::vector<Value> out;
  out.reserve(keyed.size());
  for (Keyed& k : keyed) out.push_back(std::move(k.item));
  return out;
}

Value as_vector(const Value& fallback) {
  return Value::vector(std::vector<Value>(fallback.items().begin(), fallback.items().end()));
}

// Options of the rows [?scene ?scene-id ?scene-name] that keep() accepts, sorted, or the
// fallback when there are none.
template <class Keep>
Value options_of(const std::vector<Value>& rows, const Value& fallback, Keep keep) {
  // Testing the working scene's id first spares it the keep() call, which can cost a pull. Two
  // scenes with the same name stay two options, since nothing here compares names.
  std::vector<Value> options;
  for (const Value& row : rows)
    if (!(row.nth(1) == working_scene_id()) && keep(row.nth(0)))
      options.push_back(Value::map({{"scene/name"_kw, row.nth(2)}, {"scene/id"_kw, row.nth(1)}}));
  if (options.empty()) return as_vector(fallback);
  return Value::vector(sorted_by_scene_name(std::move(options), [](const Value& o) { return o.get("scene/name"_kw); }));
}

// The rows of all the owner's spellings, in candidate order, each once.
std::vector<Value> rows_of_preset_owner(const Value& db, const Value& query) {
  // Runs the query once for each spelling, so "zorva" and "Zorva" mean two queries; a row returned
  // by both keeps its first position.
  std::vector<Value> rows;
  SetBuilder seen;
  for (const Value& creator : creator_id_candidates(preset_owner_id()).items())
    for (const Value& row : db_api::q(query, db, {creator}).items())
      if (seen.conj_new(row)) rows.push_back(row);
  return rows;
}

bool is_active_only(const Value& options) {
  // A map is looked up directly, while a sequence is scanned to its end, so [:active-only? true
  // :active-only? false] reads as false. A trailing key without a value is ignored, and anything
  // else, nil included, means no filter.
  if (options.is_map()) return options.get("active-only?"_kw).truthy();
  // Key and value pairs read as a map: the last value of the key counts.
  Value flag;
  const auto items = options.is_sequential() ? options.items() : std::span<const Value>();
  for (std::size_t i = 0; i + 1 < items.size(); i += 2)
    if (items[i] == "active-only?"_kw) flag = items[i + 1];
  return flag.truthy();
}

}  // namespace

Value scene_name_sort_key(const Value& name) {
  const std::string text = name.is_nil() ? std::string() : util::str(name);
  return Value::vector({Value(text_case::lower_case(text)), Value(text)});
}

// A scene that has no :scene/active? value pulls as nil and so counts as active.
bool is_scene_active(const Value& active) { return !(active.is_bool() && !active.as_bool()); }

Value preset_scene_refs(const Value& db) {
  VectorBuilder out;
  for (const Value& row : rows_of_preset_owner(db, scenes_by_creator_query())) out.conj(row.nth(0));
  return std::move(out).build();
}

Value custom_scene_refs_for_user(const Value& db, const Value& user_id) {
  if (internal::is_empty_text(user_id)) return Value();
  VectorBuilder out;
  // The id comparison comes first because has_override_target makes a pull for the scene it is
  // asked about.
  for (const Value& row : db_api::q(user_scene_ids_query(), db, {user_id}).items())
    if (!(row.nth(1) == working_scene_id()) && !has_override_target(db, row.nth(0))) out.conj(row.nth(0));
  return std::move(out).build();
}

// Overrides are left out of the custom refs, so they enter this list through the preset they
// replace and not a second time as custom scenes.
Value effective_scene_names(const Value& db, const Value& options) {
  const bool active_only = is_active_only(options);
  const Value user_id = db_current_user_id(db);
  std::vector<Value> summaries;
  for (const Value& preset : preset_scene_refs(db).items()) {
    Value s = effective_scene_for_preset_ref(db, user_id, preset);
    if (!s.is_nil()) summaries.push_back(std::move(s));
  }
  for (const Value& custom : custom_scene_refs_for_user(db, user_id).items()) {
    Value s = db_api::pull(db, effective_scene_summary_pull(), custom);
    if (!s.is_nil()) summaries.push_back(std::move(s));
  }
  std::vector<Value> names;
  for (const Value& s : summaries) {
    // This test must follow the resolution above, because the override lookup does not set the
    // working scene aside and a preset can resolve to it.
    if (s.get("scene/id"_kw) == working_scene_id()) continue;
    // The effective scene's flag: an inactive override hides its preset, an active one shows it.
    if (active_only && !is_scene_active(s.get("scene/active?"_kw))) continue;
    Value name = s.get("scene/name"_kw);
    if (!name.is_nil()) names.push_back(std::move(name));
  }
  VectorBuilder out;
  SetBuilder seen;
  // Repeats are dropped by exact name: a preset and a custom scene both called "Tavern" give one
  // entry, while "Tavern" and "tavern" both stay.
  for (Value& name : sorted_by_scene_name(std::move(names), [](const Value& n) { return n; }))
    if (seen.conj_new(name)) out.conj(std::move(name));
  return std::move(out).build();
}

Value db_active_scenes_list(const Value& db, const Value& fallback) {
  static const Value active_only = form("{:active-only? true}");
  Value names = effective_scene_names(db, active_only);
  return names.empty() ? internal::sorted_vector(fallback) : names;
}

// The current user id is watched as well, because it decides which overrides and custom scenes
// count.
Ref<Cell> subscribe_to_active_scenes(const Value& fallback) {
  return internal::subscribe(Value::vector({"scenes/active-scenes"_kw, fallback}),
                             internal::with_watched(scene_catalog_change_attrs(), {"ui/current-user-id"_kw}),
                             [fallback](const Value& db) { return db_active_scenes_list(db, fallback); });
}

// Lists presets under their own names without consulting overrides or the active flag, so a preset
// hidden from the active list still appears here.
Value db_scene_catalog_options_by_creator(const Value& db, const Value& fallback) {
  return options_of(rows_of_preset_owner(db, options_by_creator_query()), fallback, [](const Value&) { return true; });
}

Ref<Cell> subscribe_to_catalog_scene_options_by_creator(const Value& fallback) {
  return internal::subscribe(Value::vector({"catalog-scene-options/by-creator"_kw, preset_owner_id(), fallback}),
                             internal::with_watched(scene_catalog_change_attrs(), {"user/id"_kw}),
                             [fallback](const Value& db) { return db_scene_catalog_options_by_creator(db, fallback); });
}

// The creator id is matched exactly, with no other spellings tried. A blank id skips the query and
// leaves rows empty, which makes options_of return the fallback.
Value db_custom_scene_options_by_creator(const Value& db, const Value& creator_user_id, const Value& fallback) {
  std::vector<Value> rows;
  if (!internal::is_empty_text(creator_user_id)) {
    const Value result = db_api::q(options_by_creator_query(), db, {creator_user_id});
    rows.assign(result.items().begin(), result.items().end());
  }
  return options_of(rows, fallback, [&db](const Value& scene) { return !has_override_target(db, scene); });
}

Ref<Cell> subscribe_to_custom_scene_options_by_creator(const Value& creator_user_id, const Value& fallback) {
  return internal::subscribe(Value::vector({"custom-scene-options/by-creator"_kw, creator_user_id, fallback}),
                             internal::with_watched(scene_catalog_change_attrs(), {"user/id"_kw}),
                             [creator_user_id, fallback](const Value& db) {
                               return db_custom_scene_options_by_creator(db, creator_user_id, fallback);
                             });
}

}  // namespace zorva::app::state::queries
