// Pull patterns and query forms that read a session's transcript entries, their analyses and
// the analyses' proposed changes, and the session's history events. Constants built once on
// first use and never changed; loop thread (they are Values).
#pragma once

#include "core/value.h"

namespace zorva::data_structures::db::queries {

// [:db/id :context-value/id :context-value/type :context-value/value :scene/id :scene/name]: one
// pattern for a referenced context value and a referenced scene alike.
const Value& transcript_analysis_value_pull();
// The change's id, kind, state and resolution attributes, then its three value references, each
// with transcript_analysis_value_pull().
const Value& transcript_analysis_change_pull();
// The analysis's id, statuses and scene-restriction flags, its transcript context (ids), the
// three at-request context values, its changes, its result and error.
const Value& transcript_analysis_pull();
// [:find ?session-transcripts :in $ ?session-id :where [?session :session/id ?session-id]
//  [?session :session/transcripts ?session-transcripts]]
const Value& session_transcripts_by_session_id();

// [:db/id :session-history-event/id type at actor-user-id actor-display-name label detail]
const Value& session_history_event_pull();
// [:find ?event :in $ ?session-id :where [?session :session/id ?session-id]
//  [?session :session/history-events ?event]]
const Value& session_history_events_by_session_id();

}  // namespace zorva::data_structures::db::queries
