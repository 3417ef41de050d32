// The administrator usage-metrics state: one process-wide cell holding everything the usage screen
// shows and edits, the check and enrichment of the backend's usage reply, the UTC anchor date and
// the percentile parser. Loop thread only.
//
// The state map: :status (:idle :loading :success :forbidden :error), :mode and :period (always
// equal: :week :month :lookback :range), :date ("YYYY-MM-DD", UTC, fixed when the cell is made),
// :lookback-amount, :lookback-unit, :range-from, :range-to (as typed), :request-id (the latest
// load's number), :report (the enriched report of the latest successful load), :error, :filters
// and :display (see admin_metrics_overview.h); once a percentile is typed, :filter-text (each
// filter key's text as typed) and :filter-resets (how many resets cleared typed texts).
//
// Invariants:
// (1) The cell is made on first use and never replaced or reset, so the period, filters, report
//     and anchor date outlive the screen and a sign-out.
// (2) Every change replaces the whole map in one reset(); watches never see half a change.
#pragma once

#include <cstdint>
#include <string>

#include "app/state/cell.h"
#include "core/time.h"
#include "core/value.h"

namespace zorva::app::state::admin_metrics {

// The cell, made with initial_state(today_utc()) on first use.
const Ref<Cell>& state_cell();
// The cell's current map.
Value state();

// The initial map with :date `date`; in a preview build :status :success and the preview report.
Value initial_state(const Value& date);
// A fixed sample report of one week, as stored (not enriched).
const Value& preview_report();

// utc_date_string of the event loop's wall clock.
std::string today_utc();
// The UTC date of `t`: the year unpadded, then two-digit month and day, joined by "-".
std::string utc_date_string(Instant t);
// n > 9: its decimal text; otherwise "0" and its decimal text.
std::string two_digits(std::int64_t n);

// A number as a double; a text that is, once trimmed, an optional sign and decimal digits (of any
// length; ones beyond the double range read as an infinity) as a double; anything else nil.
Value parse_percentile(const Value& v);

// What the line under a percentile pair says about the texts typed for `lo_key` and `hi_key` and
// their stored bounds: a text that is not a whole number, one outside 0 to 100 (stored clamped),
// or a lower bound above the upper one, which selects nobody; nil when all is well.
Value filter_problem(const Value& s, const Value& lo_key, const Value& hi_key);

// `s` with `changes` merged in, then :status :idle, :report nil and :error nil.
Value editable_state(const Value& s, const Value& changes);

// The overview of the state's report under its filters and display, or nil without a report.
Value current_overview();
Value current_overview(const Value& s);

// The reply of a usage request as a result map: the success form is the reply with its
// :usage-report enriched; the failure form is exactly {:success false :http/status :error}.
// Throws TypeError when a figure that enrichment converts is not a number.
Value normalize_result(const Value& reply);
// The error map of a 401 or 403 reply (judged by :http/status alone), else nil.
Value status_error(const Value& reply);
bool is_valid_report(const Value& r);
// A vector whose elements are all maps.
bool is_group_rows(const Value& rows);
Value enrich_report(const Value& r);
Value enrich_user_row(const Value& row);
double derive_presence_hours(const Value& totals);
// nil and false 0.0; a number its double. Throws TypeError for anything else.
double safe_double(const Value& v);

// [:speech-transcription :transcript-analysis :asset-loading]
const Value& billable_features();
// {:cost 0.0 :quantity 0.0 :events 0}
const Value& empty_feature_stats();

}  // namespace zorva::app::state::admin_metrics
