// The five sections of a loaded usage report: the period summary, the user statistics with the two
// user filters, and one card per billable feature with its display mode and feature filter; and
// the percentile fields they hold. They show what the overview computed and call the admin metrics
// actions; the screen rebuilds them at every change of the state. Loop thread only.
//
// Invariants:
// (1) No section keeps state. A percentile field is keyed by its filter key and the count of
//     resets, so it keeps its text across rebuilds and starts empty after a reset that cleared
//     typed texts; a field made anew shows the text last typed for its key.
// (2) A field's text reaches edit_filter on every edit; the stored bound shows as the hint, and a
//     text that the bound does not follow, or bounds that select nobody, are said under the pair.
#pragma once

#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::admin_metrics {

inline constexpr double kPercentileFieldWidth = 110;

// The period summary map of the overview.
Element period_summary_section(const Value& summary);
// Options that give a text the style of a section's subtitle.
Value subtitle_style();
// :state, in the three below, is the admin metrics state: the typed texts and the reset count.
// {:user-stats :filters :selected-user-count :state}
Element user_stats_section(const Value& props);
// {:title :subtitle :section :display-key :lo-key :hi-key :filters :state}
Element feature_section_card(const Value& props);
// {:title :lo-key :hi-key :filters :state}: the title, "From %" and "To %", and the problem line.
Element percentile_pair(const Value& props);
// {:label :value :on-changed [text]}; :key, when given, names the field ([:percentile-field key],
// with the :generation after it once that is above 0); :text, the text it starts with.
Element percentile_field(const Value& props);
// The hint of a percentile field: the bound as a whole number (nil 0, fractions truncated).
std::string percentile_hint(const Value& bound);

}  // namespace zorva::ui::views::admin_metrics
