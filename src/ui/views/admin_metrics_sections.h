// The five sections of a loaded usage report: the period summary, the user statistics with the two
// user filters, and one card per billable feature with its display mode and feature filter; and
// the percentile fields they hold. They show what the overview computed and call the admin metrics
// actions; the screen rebuilds them at every change of the state. Loop thread only.
//
// Invariants:
// (1) No section keeps state; only the text typed into a percentile field lives in that field,
//     which is keyed by its filter key and so keeps its text across rebuilds and resets.
// (2) A field's text reaches set_filter on every edit; the stored bound shows only as the hint.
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
// {:user-stats :filters :selected-user-count}
Element user_stats_section(const Value& props);
// {:title :subtitle :section :display-key :lo-key :hi-key :filters}
Element feature_section_card(const Value& props);
// {:title :lo-key :hi-key :filters}: the title, "From %" and "To %".
Element percentile_pair(const Value& props);
// {:label :value :on-changed [text]}; :key, when given, names the field.
Element percentile_field(const Value& props);
// The hint of a percentile field: the bound as a whole number (nil 0, fractions truncated).
std::string percentile_hint(const Value& bound);

}  // namespace zorva::ui::views::admin_metrics
