// The small pieces the usage report's sections are made of: four number formats, the summary card,
// a feature section's headline value and caption, and the cost-or-quantity switch. Pure functions
// of their arguments; no state. Loop thread only.
//
// Number texts never group thousands, abbreviate or follow a locale. A missing figure (nil,
// false, anything that is not a number, NaN or an infinity) counts as 0. Fixed-point texts round
// from the double's exact value, an exact half away from zero (2.25 with one digit is 2.3, where
// printf's rounding would give 2.2).
#pragma once

#include <optional>
#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::admin_metrics {

inline constexpr double kSummaryCardWidth = 220;

// Fixed point with `digits` digits after the point (3 when nil or absent; none and no point for
// 0); a leading "-" for negative figures.
std::string number_label(const Value& figure, const Value& digits = Value());
// The fraction times 100 with one digit, then "%".
std::string percent_label(const Value& figure);
// "$" then number_label with 3 digits ("$-2.500").
std::string money_label(const Value& figure);
// Truncated toward zero, as a whole number (a figure beyond the integer range reads as 0).
std::string quantity_label(const Value& figure);

// A 220-wide card: :label over :value (large, bold) over :detail (empty when absent).
Element summary_card(const Value& props);
// quantity_label of :quantity in :quantity mode, else money_label of :cost.
std::string feature_primary_label(const Value& section);
// The caption under a feature section's headline value.
std::string feature_primary_detail(const Value& feature, const Value& mode);
// Tabs "Cost" and "Quantity", the latter selected only in :quantity mode; :on-select is called
// with :cost or :quantity.
Element mode_toggle(const Value& props);

}  // namespace zorva::ui::views::admin_metrics
