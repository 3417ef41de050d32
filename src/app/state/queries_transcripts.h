// The stored transcript of the current session for display: one row per transcript entry, as
// session_transcript_display_pull() pulls it, with two view models of the entry's analysis added:
//   :session-transcript/analysis-view-model          nil while the session hides analysis details
//   :session-transcript/history-analysis-view-model  always filled (nil without an analysis)
//
// Analysis view model: {:id :status :context-change-status :error :raw-result
//   :changes [<change view model> ...] :scene-restriction {:could-affect? <bool> :used? <bool>}}
// Change view model: the change's :id :type :status :outcome :rejection-reason :resolution-source
//   :resolved-by-user-id :resolved-by-display-name :detected-at :resolved-at :guess-confidence
//   :change-threshold, the derived :display-status, and the reference views :predicted
//   :scene-guess :ground-truth, each {:label :id} (both nil for an absent value).
//
// Rows come in no meaningful order; consumers order them by :session-transcript/started-at.
// Loop thread only.
#pragma once

#include "app/state/cell.h"
#include "core/value.h"

namespace zorva::app::state::queries {

// The entry's plain attributes, its analysis (transcript_analysis_pull) and its speaker member
// with the member's user.
const Value& session_transcript_display_pull();

// The 42 attributes whose change can change a transcript row or its view models.
Value transcript_change_attrs();

// Key [:session/active-transcripts] (the suffix appended when truthy); the current session's
// rows, the empty vector without one.
Ref<Cell> subscribe_to_active_session_transcripts(const Value& suffix = Value());

Value session_transcript_data(const Value& db, const Value& session_id);
// nil for a nil analysis.
Value transcript_analysis_view_model(const Value& db, const Value& analysis);
Value transcript_analysis_change_view_model(const Value& db, const Value& change);
// The first matching rule: :pending -> :prompt-pending; :rejected for :scene-restricted ->
// :scene-restricted-rejected; :applied by :automatic -> :automatic-applied, by :user-accepted ->
// :prompted-applied, otherwise -> :applied; any other :rejected -> :prompted-rejected; anything
// else -> :unresolved.
Value display_status(const Value& status, const Value& rejection_reason, const Value& resolution_source);
// A map's :context-value/id, else its :scene/id; a text itself; nil otherwise.
Value transcript_analysis_ref_id(const Value& value);
// A map's :context-value/value, else its :scene/name; else, by the id, the stored context value's
// text, else the stored scene's name, else the id itself; nil without an id.
Value transcript_analysis_ref_label(const Value& db, const Value& value);

}  // namespace zorva::app::state::queries
