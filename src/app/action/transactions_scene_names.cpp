/*
 * Reduces scene names to a trimmed, lower-case form and looks them up in a set built from the id
 * and name pairs in the store. The set answers whether a name is taken and which generated name is
 * the first free one. Ids to ignore let a scene keep its own name. The set is built anew for each
 * question, so an answer holds only until the next write.
 */
#include "app/action/transactions_scene_names.h"

#include <string>
#include <unordered_set>
#include <utility>

#include "app/action/transactions_internal.h"
#include "app/action/transactions_scene_builder.h"
#include "app/data/util/text_forms.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_session.h"
#include "core/edn.h"

namespace zorva::app::state::transactions {

using namespace internal;

namespace {

// A set can contain nil when it was built from a missing selection, so nil is taken out and stands
// for no scene.
Value ignore_set(const Value& ignore_ids) {
  if (ignore_ids.is_nil()) return Value::set();
  if (!ignore_ids.is_set()) return Value::set({ignore_ids});
  return ignore_ids.disj(Value());
}

// The canonical names of the scenes that have both an id and a name, leaving out the ignored ids
// and, when asked, the working scene; none without a database value.
std::unordered_set<std::string> canonical_names_in_use(const Value& ignored, bool skip_working_scene) {
  std::unordered_set<std::string> out;
  const Value db = connection::db();
  if (db.is_nil()) return out;
  static const Value query = edn::read("[:find ?id ?name :where [?e :scene/id ?id] [?e :scene/name ?name]]");
  const Value working_id(db::kUiSceneId);
  for (const Value& row : db_api::q(query, db).items()) {
    const Value id = row.nth(0);
    // The working scene usually carries the name of the scene being edited; counting it would make
    // that name clash with itself.
    if ((skip_working_scene && id == working_id) || ignored.contains(id)) continue;
    const Value c = canonical_scene_name(row.nth(1));
    if (!c.is_nil()) out.emplace(c.as_string());
  }
  return out;
}

}  // namespace

Value normalize_scene_name(const Value& name) {
  if (name.is_nil()) return Value();
  const std::string trimmed = trimmed_text(name);
  return trimmed.empty() ? Value() : Value(trimmed);
}

Value canonical_scene_name(const Value& name) {
  const Value normalized = normalize_scene_name(name);
  return normalized.is_nil() ? Value() : Value(lower(normalized.as_string()));
}

bool is_scene_name_in_use(const Value& name, const Value& ignore_ids) {
  const Value canonical = canonical_scene_name(name);
  // A blank name passes this test, so callers that must refuse one check for it separately.
  if (canonical.is_nil()) return false;
  return canonical_names_in_use(ignore_set(ignore_ids), true).contains(std::string(canonical.as_string()));
}

Value duplicate_scene_name_error(const Value& name) {
  const Value normalized = normalize_scene_name(name);
  const std::string text = normalized.is_nil() ? std::string() : std::string(normalized.as_string());
  return action_result::failure("duplicate-scene-name"_kw,
                                "Scene name \"" + text + "\" already exists. Please choose a unique scene name.");
}

Value duplicate_scene_name_result(const Value& name, const Value& ignore_ids) {
  return is_scene_name_in_use(name, ignore_ids) ? duplicate_scene_name_error(name) : Value();
}

// An override may bear the same name as its preset, so on :presets neither of the two counts as a
// duplicate.
bool is_scene_builder_has_duplicate_name(const Value& tab, const Value& scene_id, const Value& name) {
  Value ignored = Value::set({scene_id});
  if (tab == "presets"_kw) {
    const Value override_scene = user_override_scene_for_preset_id(queries::current_user_id(), scene_id);
    if (!override_scene.is_nil()) ignored = std::move(ignored).conj(override_scene.get("scene/id"_kw));
  }
  return !duplicate_scene_name_result(name, ignored).is_nil();
}

// With "New Scene" and "new scene 2" taken the result is "New Scene 3". The loop ends because the
// set of taken names is finite.
Value next_new_scene_name() {
  const std::unordered_set<std::string> taken = canonical_names_in_use(Value::set(), false);
  if (!taken.contains("new scene")) return Value("New Scene");
  for (long n = 2;; ++n) {
    std::string candidate = "New Scene " + std::to_string(n);
    if (!taken.contains(lower(candidate))) return Value(std::move(candidate));
  }
}

// Does not look for a free name: when "Beach copy" exists, saving a copy of "Beach" ends in the
// duplicate-name error.
Value scene_copy_name(const Value& name) {
  const std::string text = util::str(name);
  return Value(text.empty() ? std::string("Scene copy") : text + " copy");
}

Value next_available_copy_scene_name(const Value& name, const Value& ignore_ids) {
  const Value normalized = normalize_scene_name(name);
  const std::string base = normalized.is_nil() ? std::string("Scene") : std::string(normalized.as_string());
  const std::unordered_set<std::string> taken = canonical_names_in_use(ignore_set(ignore_ids), true);
  std::string candidate = base + " copy";
  // The loop tests the candidate before building the next, so "Beach copy" is tried first and
  // "Beach copy 2" follows only if that is taken. An existing suffix is kept: "Beach copy" as
  // input gives "Beach copy copy".
  for (long n = 2; taken.contains(lower(candidate)); ++n) candidate = base + " copy " + std::to_string(n);
  return Value(std::move(candidate));
}

}  // namespace zorva::app::state::transactions
