/*
 * Reduces a usage report to the figures the screen shows. overview() cleans the filters, ranks the
 * :by-user rows by cost and then the survivors by presence hours, and hands that one selection to
 * section_of() for each entry of sections(). A section ranks the selection again by the feature's
 * quantity, or takes the report's :by-feature totals when no selected user has a quantity above 0.
 * Selections travel as row positions, so the report must stay alive while they are used. The
 * period summary and user statistics ignore the filters.
 */
#include "app/state/admin_metrics_overview.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <span>
#include <utility>
#include <vector>

namespace zorva::app::state::admin_metrics_overview {

namespace {

struct Section {
  Value key;          // key of the section in the overview
  Value display_key;  // key of its mode in the display map
  Value lo_key;
  Value hi_key;
  Value feature;  // feature keyword of user rows and feature rows
};

// Allocated once and never freed, so no destructor runs at exit. The last entry's overview key is
// :assets, while its display key is :asset.
const std::vector<Section>& sections() {
  static const auto* s = new std::vector<Section>{
      {"speech"_kw, "speech"_kw, "speech-lo"_kw, "speech-hi"_kw, "speech-transcription"_kw},
      {"analysis"_kw, "analysis"_kw, "analysis-lo"_kw, "analysis-hi"_kw, "transcript-analysis"_kw},
      {"assets"_kw, "asset"_kw, "asset-lo"_kw, "asset-hi"_kw, "asset-loading"_kw},
  };
  return *s;
}

// Anything but a vector or list gives an empty span, so callers loop without a check. The span
// owns nothing: the vector must outlive it.
std::span<const Value> rows_of(const Value& v) {
  if (v.is_vector() || v.is_list()) return v.items();
  return {};
}

// A value other than nil and false that is a number; anything else counts as missing.
bool is_present_number(const Value* v) { return v != nullptr && v->is_number(); }

// Positions into some row span, in ranked order, of the candidates whose rank lies in [lo, hi].
// metric[i] belongs to candidates[i].
std::vector<std::size_t> percentile_slice(const std::vector<std::size_t>& candidates, const std::vector<double>& metric,
                                          double lo, double hi) {
  const std::size_t n = candidates.size();
  // lo and hi must already lie in 0..100, since a negative double cannot be converted to
  // std::size_t. The metrics must hold no NaN, which would break the ordering the sort relies on.
  if (n == 0 || lo > hi) return {};
  std::vector<std::pair<double, std::size_t>> keyed(n);
  for (std::size_t i = 0; i < n; ++i) keyed[i] = {metric[i], i};
  // Stable: equal metrics keep their input order, the second half of the sort key.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  const double count = static_cast<double>(n);
  // The lower edge rounds down and the upper one up: with 5 rows, 25 to 75 gives 1.25 and 3.75,
  // thus start 1, end 4 and ranks 1, 2 and 3. A narrow range can be empty: 50 to 50 of 4 rows
  // gives start 2 and end 2.
  const auto start = static_cast<std::size_t>((lo / 100.0) * count);
  const double x = (hi / 100.0) * count;
  std::size_t end = static_cast<std::size_t>(std::ceil(x));
  end = std::min(end, n);
  std::vector<std::size_t> out;
  if (end > start) out.reserve(end - start);
  // The index kept in keyed points into candidates, which turns it back into a row position, so
  // one slice can feed the next.
  for (std::size_t k = start; k < end; ++k) out.push_back(candidates[keyed[k].second]);
  return out;
}

std::vector<std::size_t> all_positions(std::size_t n) {
  std::vector<std::size_t> out(n);
  std::iota(out.begin(), out.end(), std::size_t{0});
  return out;
}

std::vector<double> metric_of(std::span<const Value> rows, const std::vector<std::size_t>& positions,
                              const Value& key) {
  std::vector<double> out;
  out.reserve(positions.size());
  for (std::size_t p : positions) out.push_back(safe_double(rows[p].get(key)));
  return out;
}

// The second range counts ranks among the rows the first one kept, so swapping the steps can
// change the result. Of 10 users, cost 50 to 100 keeps ranks 5 to 9; presence 0 to 50 of those 5
// then ends at ceil(2.5) and keeps the 3 with the fewest hours. `clean` must come from
// normalize_filters(), because as_number() is called unchecked.
std::vector<std::size_t> user_filter_positions(std::span<const Value> users, const Value& clean) {
  const std::vector<std::size_t> all = all_positions(users.size());
  const std::vector<std::size_t> by_cost = percentile_slice(
      all, metric_of(users, all, "cost"_kw), clean.get("cost-lo"_kw).as_number(), clean.get("cost-hi"_kw).as_number());
  return percentile_slice(by_cost, metric_of(users, by_cost, "presence-hours"_kw),
                          clean.get("presence-lo"_kw).as_number(), clean.get("presence-hi"_kw).as_number());
}

Value rows_at(std::span<const Value> rows, const std::vector<std::size_t>& positions) {
  VectorBuilder b(positions.size());
  for (std::size_t p : positions) b.conj(rows[p]);
  return std::move(b).build();
}

// Signed overflow is undefined, so the sum stops at the limit. It takes two operands of the same
// sign to overflow, so the sign of b tells which limit was passed.
std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t sum;
  if (!__builtin_add_overflow(a, b, &sum)) return sum;
  return b > 0 ? INT64_MAX : INT64_MIN;
}

// If some selected user has a quantity above 0, the figures come from the selected users whose
// quantity rank lies in lo to hi. Otherwise they come from the report's totals, and neither the
// bounds nor the selection narrows them. lo and hi must be clamped already.
Value section_of(const Value& report, std::span<const Value> users, const std::vector<std::size_t>& selected,
                 const Value& feature, double lo, double hi, const Value& mode) {
  const bool quantity_mode = mode == "quantity"_kw;
  double selected_presence = 0.0;
  std::vector<double> quantities;
  quantities.reserve(selected.size());
  bool breakdown = false;
  for (std::size_t p : selected) {
    // Sums the hours of each selected user, with or without the feature; this is the divisor of
    // the share.
    selected_presence += safe_double(users[p].get("presence-hours"_kw));
    const double q = feature_metric(users[p], feature, "quantity"_kw);
    breakdown = breakdown || q > 0.0;
    quantities.push_back(q);
  }

  double quantity = 0.0;
  double cost = 0.0;
  std::int64_t active = 0;
  double presence = 0.0;
  double shown_selected_presence = selected_presence;
  double share = 0.0;
  if (!breakdown) {
    const Value totals = feature_totals(report, feature);
    quantity = totals.get("quantity"_kw).as_number();
    cost = totals.get("cost"_kw).as_number();
    active = safe_count(report.get("active-user-count"_kw));
    presence = safe_double(report.get("totals"_kw).get("presence-hours"_kw));
    // A selection without hours shows the report's hours here, the same figure as :presence-hours.
    if (!(selected_presence > 0.0)) shown_selected_presence = presence;
    share = presence > 0.0 ? 1.0 : 0.0;
  } else {
    // Users without the feature take part in the ranking and are skipped only afterwards.
    // Quantities 0, 0, 3, 5 with 50 to 100 give ranks 2 and 3, so quantity 8 and 2 active users;
    // at 2 hours each the share is 4 / 8 = 0.5. With 0 to 50, quantity and active users stay 0.
    const std::vector<std::size_t> ranked = percentile_slice(selected, quantities, lo, hi);
    for (std::size_t p : ranked) {
      const double q = feature_metric(users[p], feature, "quantity"_kw);
      if (!(q > 0.0)) continue;
      quantity += q;
      cost += feature_metric(users[p], feature, "cost"_kw);
      presence += safe_double(users[p].get("presence-hours"_kw));
      ++active;
    }
    share = selected_presence > 0.0 ? presence / selected_presence : 0.0;
  }
  const double primary = quantity_mode ? quantity : cost;
  return Value::map({{"quantity"_kw, quantity},
                     {"cost"_kw, cost},
                     {"primary"_kw, primary},
                     {"active-user-count"_kw, active},
                     {"average-per-active-user"_kw, average(primary, active)},
                     {"presence-hours"_kw, presence},
                     {"selected-presence-hours"_kw, shown_selected_presence},
                     {"presence-share"_kw, share},
                     {"cost-per-presence-hour"_kw, average(cost, presence)},
                     {"feature"_kw, feature},
                     {"mode"_kw, mode}});
}

}  // namespace

// These keys also decide which filters exist: normalize_filters() walks them, and overview() reads
// the bounds named in sections() unchecked, so a new section needs its two bounds here.
const Value& default_filters() {
  static const Value v = Value::map({{"cost-lo"_kw, 0.0},
                                     {"cost-hi"_kw, 100.0},
                                     {"presence-lo"_kw, 0.0},
                                     {"presence-hi"_kw, 100.0},
                                     {"speech-lo"_kw, 0.0},
                                     {"speech-hi"_kw, 100.0},
                                     {"analysis-lo"_kw, 0.0},
                                     {"analysis-hi"_kw, 100.0},
                                     {"asset-lo"_kw, 0.0},
                                     {"asset-hi"_kw, 100.0}})
                             .make_immortal();
  return v;
}

const Value& default_display() {
  static const Value v =
      Value::map({{"speech"_kw, "cost"_kw}, {"analysis"_kw, "cost"_kw}, {"asset"_kw, "cost"_kw}}).make_immortal();
  return v;
}

// NaN is replaced because it would spoil sums and sorting; infinities pass through.
double safe_double(const Value& v) {
  if (!v.is_number()) return 0.0;
  const double d = v.as_number();
  return std::isnan(d) ? 0.0 : d;
}

std::int64_t safe_count(const Value& v) {
  if (v.is_int()) return v.as_int();
  if (!v.is_double()) return 0;
  const double d = std::trunc(v.as_double());
  // 2^63 is exact as a double; anything at or past it (and NaN) has no integer.
  if (!(d > -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  return static_cast<std::int64_t>(d);
}

// safe_double() comes first because std::clamp would hand a NaN back unchanged. An infinity
// becomes 0 or 100 by its sign.
double clamp_percentile(const Value& v) { return std::clamp(safe_double(v), 0.0, 100.0); }

Value normalize_filters(const Value& filters) {
  if (!filters.is_map()) return default_filters();
  Value out = default_filters();
  for (const MapEntry& e : default_filters().entries()) {
    // find() tells an absent key from one that holds nil. Without :cost-hi the bound stays 100; a
    // nil :cost-hi becomes 0, and an upper bound of 0 keeps nobody.
    if (const Value* given = filters.find(e.key)) out = std::move(out).assoc(e.key, clamp_percentile(*given));
  }
  return out;
}

double average(double total, std::int64_t n) { return n > 0 ? total / static_cast<double>(n) : 0.0; }

Value period_summary(const Value& report) {
  const Value totals = report.get("totals"_kw);
  const double presence = safe_double(totals.get("presence-hours"_kw));
  const double active_hours = safe_double(totals.get("active-hours"_kw));
  const double cost = safe_double(totals.get("cost"_kw));
  const std::int64_t active = safe_count(report.get("active-user-count"_kw));
  // A number stored in the totals wins over the computed fallback, even when it is 0; a stored NaN
  // counts as a number and reads as 0.0. With no stored average, 12 presence hours and 4 active
  // users give 3.0.
  const auto stored_or = [&](const Value& key, double fallback) {
    const Value* v = totals.is_map() ? totals.find(key) : nullptr;
    return is_present_number(v) ? safe_double(*v) : fallback;
  };
  return Value::map(
      {{"presence-hours"_kw, presence},
       {"active-hours"_kw, active_hours},
       {"total-cost"_kw, cost},
       {"active-user-count"_kw, active},
       {"cost-per-presence-hour"_kw, stored_or("estimated-cost-per-app-hour"_kw, average(cost, presence))},
       {"average-presence-hours-per-active-user"_kw,
        stored_or("average-presence-hours-per-active-user"_kw, average(presence, active))},
       {"cost-per-active-hour"_kw, stored_or("cost-per-active-hour"_kw, average(cost, active_hours))}});
}

Value user_stats(const Value& report) {
  const Value summary = period_summary(report);
  const Value total = report.get("total-user-count"_kw);
  // A stored total of 0 is kept; only a non-number falls back to the active count. as_int() needs
  // no check, as period_summary() stores a std::int64_t there.
  const std::int64_t users = total.is_number() ? safe_count(total) : summary.get("active-user-count"_kw).as_int();
  return Value::map(
      {{"total-user-count"_kw, users},
       {"presence-hours"_kw, summary.get("presence-hours"_kw)},
       {"active-hours"_kw, summary.get("active-hours"_kw)},
       {"active-user-count"_kw, summary.get("active-user-count"_kw)},
       {"cost-per-active-hour"_kw, summary.get("cost-per-active-hour"_kw)},
       {"average-presence-hours-per-active-user"_kw, summary.get("average-presence-hours-per-active-user"_kw)}});
}

Value apply_user_filters(const Value& users, const Value& filters) {
  const std::span<const Value> rows = rows_of(users);
  return rows_at(rows, user_filter_positions(rows, normalize_filters(filters)));
}

Value users_in_percentile_range(const Value& rows, const std::function<double(const Value&)>& metric, const Value& lo,
                                const Value& hi) {
  const std::span<const Value> items = rows_of(rows);
  const std::vector<std::size_t> all = all_positions(items.size());
  std::vector<double> metrics;
  metrics.reserve(items.size());
  for (const Value& row : items) {
    const double m = metric(row);
    metrics.push_back(std::isnan(m) ? 0.0 : m);
  }
  return rows_at(items, percentile_slice(all, metrics, clamp_percentile(lo), clamp_percentile(hi)));
}

// Takes `selected` as already filtered and ranks only by the feature's own bounds. The report is
// read only if no selected user has a quantity above 0.
Value feature_section(const Value& report, const Value& selected, const Value& feature, const Value& lo,
                      const Value& hi, const Value& mode) {
  const std::span<const Value> users = rows_of(selected);
  return section_of(report, users, all_positions(users.size()), feature, clamp_percentile(lo), clamp_percentile(hi),
                    mode);
}

Value feature_rows(const Value& report, const Value& feature) {
  VectorBuilder b;
  for (const Value& row : rows_of(report.get("by-feature"_kw))) {
    if (row.get("feature"_kw) == feature) b.conj(row);
  }
  return std::move(b).build();
}

// Gives zeros rather than nil when no row matches, so section_of() can call as_number() on the
// figures without a check.
Value feature_totals(const Value& report, const Value& feature) {
  double cost = 0.0;
  double quantity = 0.0;
  std::int64_t events = 0;
  for (const Value& row : rows_of(report.get("by-feature"_kw))) {
    if (row.get("feature"_kw) != feature) continue;
    cost += safe_double(row.get("cost"_kw));
    quantity += safe_double(row.get("quantity"_kw));
    events = saturating_add(events, safe_count(row.get("events"_kw)));
  }
  return Value::map({{"cost"_kw, cost}, {"quantity"_kw, quantity}, {"events"_kw, events}});
}

bool users_have_feature_breakdown(const Value& users, const Value& feature) {
  for (const Value& user : rows_of(users)) {
    if (feature_metric(user, feature, "quantity"_kw) > 0.0) return true;
  }
  return false;
}

double feature_metric(const Value& user, const Value& feature, const Value& metric) {
  return safe_double(user.get("features"_kw).get(feature).get(metric));
}

double sum_by(const Value& rows, const std::function<double(const Value&)>& metric) {
  double sum = 0.0;
  for (const Value& row : rows_of(rows)) {
    const double m = metric(row);
    // One NaN would turn the whole sum into NaN, so such rows add nothing.
    if (!std::isnan(m)) sum += m;
  }
  return sum;
}

Value overview(const Value& report) { return overview(report, default_filters(), default_display()); }

Value overview(const Value& report, const Value& filters) { return overview(report, filters, default_display()); }

Value overview(const Value& report, const Value& filters, const Value& display) {
  const Value clean = normalize_filters(filters);
  const Value modes = display.is_map() ? merge(default_display(), display) : default_display();
  const std::span<const Value> users = rows_of(report.get("by-user"_kw));
  // Selected once and shared by the sections, so they rank the same users and agree with
  // :selected-user-count.
  const std::vector<std::size_t> selected = user_filter_positions(users, clean);

  MapBuilder out;
  out.assoc("period-summary"_kw, period_summary(report));
  out.assoc("user-stats"_kw, user_stats(report));
  out.assoc("selected-user-count"_kw, static_cast<std::int64_t>(selected.size()));
  for (const Section& s : sections()) {
    out.assoc(s.key, section_of(report, users, selected, s.feature, clean.get(s.lo_key).as_number(),
                                clean.get(s.hi_key).as_number(), modes.get(s.display_key)));
  }
  return std::move(out).build();
}

}  // namespace zorva::app::state::admin_metrics_overview
