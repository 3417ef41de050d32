// The context change that waits for someone to accept or reject it: the current session's
// pending-changes entity as a display map, with one field per proposed mood, location or scene.
//
// Display map: {:pending-id <id> :created-at <instant>} (nil values when absent) plus :mood,
// :location and :scene for the proposed values that resolve, each {:label <text> :context-id
// <context value id>}. Nothing here looks at the user or their authority; whether the prompt is
// offered is the screens' decision.
//
// The current session id is not watched: a change of the current session alone leaves the cells
// as they are until a watched attribute changes. Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// :session-context-pending-changes/id, the three proposals with the data layer's
// context_value_pull(), then :session-context-pending-changes/created-at.
const Value& session_pending_context_display_pull();
// The nine attributes the two cells watch.
const Value& pending_context_change_attrs();

// The display map of the current session's pending changes, or nil.
Value db_pending_context_changes(const Value& db);
// The display map when it holds at least one proposal, else nil.
Value unconfirmed_pending_context_changes(const Value& db);
// The field of the proposal under attr of the pulled pending entity; nil when it has no id.
Value pending_context_field(const Value& db, const Value& pending, const Value& attr);
// The label of a proposed context value (a pulled map, a lookup ref or an id): its text, else
// the name of the scene it names, else its id; "No Scene" for the no-scene choice.
Value pending_context_value_label(const Value& db, const Value& value);
// The field's :label (nil for nil).
Value pending_context_label(const Value& field);

// [:session/actionable-pending-context-changes]: unconfirmed_pending_context_changes.
Ref<Cell> subscribe_to_actionable_pending_context_changes();
// [:session/show-actionable-pending-context-changes?]: whether there is an actionable map.
Ref<Cell> is_subscribe_to_show_actionable_pending_context_changes();

}  // namespace zorva::app::state::queries
