// The history events of the current session: one row per event, as session_history_event_pull()
// pulls it (absent attributes are absent keys), in no meaningful order; consumers order them by
// :session-history-event/at. Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// Key [:session/active-history-events] (the suffix appended when truthy); the current session's
// rows, the empty vector without one.
Ref<Cell> subscribe_to_active_session_history_events(const Value& suffix = Value());
// The :session-history-event/id of each of the current session's events that has one; the empty
// vector without a database value or a current session. Never raises.
Value current_session_history_event_ids();
Value session_history_events_data(const Value& db, const Value& session_id);

}  // namespace zorva::app::state::queries
