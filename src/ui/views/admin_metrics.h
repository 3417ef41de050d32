// The administrator usage-metrics screen: a header with the close button, the period controls and
// the load button, and a status area showing the last load's state or the loaded report. It keeps
// no state: it follows the admin metrics state cell and rebuilds when the cell's value changes by
// value; every control calls an admin metrics action. Loop thread only.
#pragma once

#include <string>

#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::ui::views::admin_metrics {

inline constexpr double kRangeFieldWidth = 150;

// The full screen, watching the state cell.
Element admin_metrics();
// The period tabs, the control of the chosen period and the load button, for `state`.
Element controls(const Value& state);
// What the last load left: progress, a card for each outcome, or the report.
Element status_content(const Value& state);
// The error card's text for a stored error: a server that could not be reached says so (never the
// transport's text); else the error's message, else "Try refreshing the report.".
std::string error_text(const Value& error);
// The five sections of the state's report, from its current overview.
Element report_content(const Value& state);

}  // namespace zorva::ui::views::admin_metrics
