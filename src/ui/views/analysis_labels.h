// What a transcript's analysis did about context changes, as one sentence: which changes were
// suggested, applied, accepted, rejected or prevented by the scene, and who decided. Pure functions
// of the analysis view model (app/state/queries_transcripts.h); no state. Loop thread only (they
// read Values).
//
// A value counts as absent when it is nil or false. Absent changes are an empty list, an absent
// proposed value reads "an unknown value", an absent decider "User", an absent score "—".
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace zorva::ui::views::session {

// {:location "Location" :scene "Scene" :mood "Mood"}
const Value& context_type_labels();

// "Mood to Calm": the type's label (a type outside the table by its name, capitalised), " to ",
// the proposed value's :label, else its :id, else "an unknown value".
std::string analysis_change_label(const Value& change);
// The plain label; for :mood and :location changes with a confidence or a threshold that is a
// number, followed by " (Zorva Guess Confidence: 0.82, Mood Change Threshold: 0.70)".
std::string history_analysis_change_label(const Value& change);
// Two decimals from the number's exact value, an exact half away from zero (0.125 → "0.13");
// "—" for anything that is no finite number.
std::string format_score(const Value& value);
// The first :resolved-by-display-name among the changes, else the first :resolved-by-user-id,
// else "User".
std::string change_actor_label(const Value& changes);

// "" / "A" / "A and B" / "A, B, and C" of the changes' plain or history labels.
std::string join_analysis_change_labels(const Value& changes);
std::string join_history_analysis_change_labels(const Value& changes);

// The status sentence and the scene-restriction sentence, those that apply, joined by "; ";
// nothing without a view model or when neither applies.
std::optional<std::string> history_analysis_change_text(const Value& analysis);

namespace detail {
// The same sentence built with plain labels (the live transcript's annotation).
std::optional<std::string> analysis_change_text(const Value& analysis, bool history_labels);
}  // namespace detail

}  // namespace zorva::ui::views::session
