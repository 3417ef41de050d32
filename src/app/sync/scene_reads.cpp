/*
 * Supplies the two scene lookups the reconcile needs through a replaceable slot. The slot starts
 * with plain store reads, and named_scene_reads() builds the set backed by the read side's
 * queries. Callers go through scene_reads(), so they follow whichever set is installed, and both
 * sets answer nil for a nil database.
 */
#include "app/sync/scene_reads.h"

#include <utility>

#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/state/queries_context.h"
#include "app/state/queries_scenes.h"
#include "core/edn.h"
#include "core/error.h"

namespace zorva::app::sync::reconcile {

namespace {

Value default_selected_scene_id(const Value& db) {
  if (db.is_nil()) return Value();
  static const Value pattern = edn::read("[{:ui/selected-scene [:scene/id]}]");
  return state::db_api::pull(db, pattern, state::db::ui_ref()).get("ui/selected-scene"_kw).get("scene/id"_kw);
}

Value default_scene_id_for_context_id(const Value& db, const Value& context_id) {
  if (db.is_nil() || !context_id.is_string() || context_id.as_string().empty()) return Value();
  static const Value pattern = edn::read("[:scene/id]");
  try {
    // The context value id is tried as a :scene/id itself; an error from the lookup reads as an
    // unknown scene.
    return state::db_api::pull(db, pattern, Value::vector({"scene/id"_kw, context_id})).get("scene/id"_kw);
  } catch (const Error&) {
    return Value();
  }
}

}  // namespace

Slot<SceneReads>& scene_reads_slot() {
  static Slot<SceneReads> slot(SceneReads{default_selected_scene_id, default_scene_id_for_context_id});
  return slot;
}

const SceneReads& scene_reads() { return scene_reads_slot().get(); }

SceneReads named_scene_reads() {
  return SceneReads{[](const Value& db) { return db.is_nil() ? Value() : state::queries::db_selected_scene_id(db); },
                    [](const Value& db, const Value& context_id) {
                      return db.is_nil() ? Value() : state::queries::scene_id_for_context_id(db, context_id);
                    }};
}

}  // namespace zorva::app::sync::reconcile
