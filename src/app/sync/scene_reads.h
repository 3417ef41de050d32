// What the reconcile reads of the scene catalog: the scene selected in the UI, and the scene a
// session's scene context value names. Loop thread only.
//
// The application installs named_scene_reads() at start-up: the scene references of the read
// side, which resolve a scene context value id through the scene names with the user's
// overrides. Until then the selected scene is read straight off the UI entity, and a context
// value id resolves to a scene only when some scene has it as its :scene/id.
#pragma once

#include <functional>

#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::sync::reconcile {

struct SceneReads {
  // The :scene/id of the UI's selected scene, nil when none or without a database value.
  std::function<Value(const Value& db)> selected_scene_id;
  // The :scene/id the scene context value id names, nil for nil, blank or unknown ids.
  std::function<Value(const Value& db, const Value& context_id)> scene_id_for_context_id;
};

// The reads in force. Default: reads of the UI entity and the store that take no user override.
// Every member must be set.
Slot<SceneReads>& scene_reads_slot();
const SceneReads& scene_reads();
// The read side's scene references (a nil database value reads as no selection).
SceneReads named_scene_reads();

}  // namespace zorva::app::sync::reconcile
