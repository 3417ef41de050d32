// The usage report's figures under the administrator's percentile filters: the period summary, the
// user statistics, the selected-user count and one section per billable feature. Pure functions of
// their arguments; nothing is cached, so the screen asks for a fresh overview at every change.
// Loop thread only (Values are not shared across threads).
//
// The number rule: nil, false, a missing value, anything that is not a number and NaN read as 0.0;
// other numbers as their double. A count reads the same way and is truncated toward zero (a value
// outside the integer range reads as 0). So no figure of a malformed report fails the screen.
//
// Ranking: rows sort ascending by their metric; equal metrics keep their input order. A row of
// rank r (0 the lowest) lies in the percentile range [lo, hi] of n rows when
// floor(L*n/100) <= r < ceil(U*n/100), L and U the bounds clamped to 0..100; L > U keeps nobody.
#pragma once

#include <cstdint>
#include <functional>

#include "core/value.h"

namespace zorva::app::state::admin_metrics_overview {

// Every lower bound 0.0 and every upper bound 100.0, for :cost, :presence, :speech, :analysis and
// :asset.
const Value& default_filters();
// {:speech :cost :analysis :cost :asset :cost}
const Value& default_display();

// The number rule.
double safe_double(const Value& v);
// A count by the number rule.
std::int64_t safe_count(const Value& v);
// The number rule, then raised to 0 and lowered to 100.
double clamp_percentile(const Value& v);
// default_filters() with the clamped value of each of its keys that `filters` holds (a nil value
// becomes 0.0); other keys are dropped. A nil or non-map argument gives the defaults.
Value normalize_filters(const Value& filters);

// total / n for n > 0, else 0.0.
double average(double total, std::int64_t n);

// The overview map {:period-summary :user-stats :selected-user-count :speech :analysis :assets}.
// The filters are cleaned by normalize_filters; the display is merged over default_display().
Value overview(const Value& report);
Value overview(const Value& report, const Value& filters);
Value overview(const Value& report, const Value& filters, const Value& display);

// --- the steps of overview(), exposed for tests --------------------------------------------------
Value period_summary(const Value& report);
Value user_stats(const Value& report);
// The users that the cost range and then, among those, the presence range keep; ascending by
// presence hours.
Value apply_user_filters(const Value& users, const Value& filters);
// The rows in the percentile range of `metric`, in ranked order.
Value users_in_percentile_range(const Value& rows, const std::function<double(const Value&)>& metric, const Value& lo,
                                const Value& hi);
Value feature_section(const Value& report, const Value& selected, const Value& feature, const Value& lo,
                      const Value& hi, const Value& mode);
Value feature_rows(const Value& report, const Value& feature);
// {:cost :quantity :events} summed over the feature's rows.
Value feature_totals(const Value& report, const Value& feature);
// Some user has a quantity of the feature above 0.
bool users_have_feature_breakdown(const Value& users, const Value& feature);
// The user's [:features feature metric] by the number rule.
double feature_metric(const Value& user, const Value& feature, const Value& metric);
double sum_by(const Value& rows, const std::function<double(const Value&)>& metric);

}  // namespace zorva::app::state::admin_metrics_overview
