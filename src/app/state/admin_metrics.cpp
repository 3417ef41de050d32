/*
 * Keeps the state of the usage metrics view in one cell and turns backend replies into reports
 * that view can rely on. A reply goes through normalize_result, which rules out refused sign-ins,
 * checks the report's shape with is_valid_report and fills gaps with enrich_report, or else yields
 * a uniform failure map. current_overview then combines the stored report with the filters and
 * display settings. Changed inputs pass through editable_state, which drops the old report, and
 * filter_problem words what is wrong with the percentile fields.
 */
#include "app/state/admin_metrics.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <utility>

#include "app/data/config.h"
#include "app/state/admin_metrics_overview.h"
#include "core/async_loop.h"
#include "core/edn.h"
#include "core/error.h"
#include "core/text.h"

namespace zorva::app::state::admin_metrics {

namespace {

// A count as enrichment stores it: nil 0, a number truncated toward zero (one outside the integer
// range reads as 0); anything else a type fault.
std::int64_t whole_number(const Value& v) {
  // Stricter than safe_double about false: here only nil stands for zero, and false is a type
  // fault.
  if (v.is_nil()) return 0;
  if (!v.is_number()) throw TypeError("Expected a number, got " + std::string(type_name(v)) + ".");
  return admin_metrics_overview::safe_count(v);
}

// Accepts one optional sign followed by digits alone: "+5" and "-3" pass, while "", "+", "1.5" and
// "1e3" do not.
bool is_integer_literal(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Builds a fresh map instead of extending the reply, so nothing of a failed reply but its HTTP
// status reaches the caller.
Value failure_form(const Value& reply, const Value& error) {
  return Value::map({{"success"_kw, false}, {"http/status"_kw, reply.get("http/status"_kw)}, {"error"_kw, error}});
}

}  // namespace

// Allocated once and never freed, so the cell stays valid during static destruction. The first
// call fixes the initial date and needs a current loop, because today_utc() reads that loop's
// clock.
const Ref<Cell>& state_cell() {
  static const Ref<Cell>* cell = new Ref<Cell>(make_cell(initial_state(Value(today_utc()))));
  return *cell;
}

Value state() { return state_cell()->value(); }

// In preview mode the state starts as a finished request, with status and report set together;
// otherwise it starts idle with no report. Both settings follow the same flag, so a success status
// never starts without its report.
Value initial_state(const Value& date) {
  const bool preview = api::config::current().admin_metrics_preview;
  return Value::map({{"status"_kw, preview ? "success"_kw : "idle"_kw},
                     {"mode"_kw, "week"_kw},
                     {"period"_kw, "week"_kw},
                     {"date"_kw, date},
                     {"lookback-amount"_kw, 7},
                     {"lookback-unit"_kw, "day"_kw},
                     {"range-from"_kw, Value()},
                     {"range-to"_kw, Value()},
                     {"request-id"_kw, 0},
                     {"report"_kw, preview ? preview_report() : Value()},
                     {"error"_kw, Value()},
                     {"filters"_kw, admin_metrics_overview::default_filters()},
                     {"display"_kw, admin_metrics_overview::default_display()}});
}

// initial_state() stores this as it stands, without enrich_report, so derived figures have to be
// written out here. The costs agree across the groupings: the users' 42.0 + 25.5 + 35.0 + 22.0,
// the platforms' 80.0 + 44.5 and the features' 89.0 + 24.0 + 11.5 all give 124.5. Change them
// together.
const Value& preview_report() {
  static const Value v = edn::read(R"({
    :period :week :from "2026-10-12T00:00:00.000Z" :to "2026-10-19T00:00:00.000Z"
    :active-user-count 4 :total-user-count 18
    :totals {:cost 124.5 :quantity 342.0 :events 420 :average-cost-per-active-user 31.125
             :estimated-cost-per-app-hour 3.1125 :presence-hours 40.0 :average-presence-hours-per-active-user 10.0}
    :by-user [{:user-id "user-mira" :user-name "Mira" :cost 42.0 :quantity 88.0 :events 120 :presence-hours 12.0
               :features {:speech-transcription {:cost 30.0 :quantity 800000.0 :events 80}
                          :transcript-analysis {:cost 8.0 :quantity 20000.0 :events 30}
                          :asset-loading {:cost 4.0 :quantity 500000000.0 :events 10}}}
              {:user-id "user-jonas" :user-name "Jonas" :cost 25.5 :quantity 54.0 :events 76 :presence-hours 10.0
               :features {:speech-transcription {:cost 18.0 :quantity 500000.0 :events 40}
                          :transcript-analysis {:cost 5.0 :quantity 10000.0 :events 20}
                          :asset-loading {:cost 2.5 :quantity 200000000.0 :events 16}}}
              {:user-id "user-priya" :user-name "Priya" :cost 35.0 :quantity 40.0 :events 50 :presence-hours 11.0
               :features {:speech-transcription {:cost 25.0 :quantity 600000.0 :events 30}
                          :transcript-analysis {:cost 7.0 :quantity 15000.0 :events 15}
                          :asset-loading {:cost 3.0 :quantity 100000000.0 :events 5}}}
              {:user-id "user-tomas" :user-name "Tomas" :cost 22.0 :quantity 20.0 :events 30 :presence-hours 7.0
               :features {:speech-transcription {:cost 16.0 :quantity 300000.0 :events 20}
                          :transcript-analysis {:cost 4.0 :quantity 5000.0 :events 8}
                          :asset-loading {:cost 2.0 :quantity 50000000.0 :events 2}}}]
    :by-platform [{:platform :desktop-web :cost 80.0 :quantity 210.0 :events 250}
                  {:platform :android :cost 44.5 :quantity 132.0 :events 170}]
    :by-feature [{:feature :speech-transcription :provider :soniox :cost 89.0 :quantity 2200000.0 :events 170
                  :unit :input-token}
                 {:feature :transcript-analysis :provider :hosted-language-model :cost 24.0 :quantity 50000.0
                  :events 73 :unit :input-token}
                 {:feature :asset-loading :cost 11.5 :quantity 850000000.0 :events 33 :unit :input-byte}]})")
                             .make_immortal();
  return v;
}

std::string today_utc() {
  const auto micros = async::Loop::current().clock().wall_now().time_since_epoch().count();
  return utc_date_string(Instant{micros});
}

std::string utc_date_string(Instant t) {
  using namespace std::chrono;
  // floor rounds toward the past, which matters before 1970: one microsecond before the epoch
  // belongs to 1969-12-31, whereas truncation toward zero would give 1970-01-01.
  const sys_days day = floor<days>(sys_time<microseconds>(microseconds(t.micros)));
  const year_month_day ymd(day);
  return std::to_string(static_cast<int>(ymd.year())) + "-" + two_digits(static_cast<unsigned>(ymd.month())) + "-" +
         two_digits(static_cast<unsigned>(ymd.day()));
}

// Expects zero or more: 7 becomes "07" and 12 stays "12".
std::string two_digits(std::int64_t n) { return n > 9 ? std::to_string(n) : "0" + std::to_string(n); }

// Gives a double for a number or for whole-number text, and nil for anything else: " 42 " gives
// 42.0, "4.5" gives nil. The range is not checked here, so "150" gives 150.0 and filter_problem
// reports it.
Value parse_percentile(const Value& v) {
  if (v.is_number()) return v.as_number();
  if (!v.is_string()) return Value();
  const std::string trimmed = text::trim(v.as_string());
  if (!is_integer_literal(trimmed)) return Value();
  // strtod reads any number of digits; past the double range it gives an infinity, which the
  // percentile clamp turns into a bound like any other.
  return std::strtod(trimmed.c_str(), nullptr);
}

// Returns the first problem found, or nil. The typed texts are checked first, "From %" before "To
// %", so a bad entry is reported ahead of crossed bounds.
Value filter_problem(const Value& s, const Value& lo_key, const Value& hi_key) {
  const Value texts = s.get("filter-text"_kw);
  for (const auto& [key, name] : {std::pair{lo_key, "From %"}, std::pair{hi_key, "To %"}}) {
    const Value typed = texts.is_map() ? texts.get(key) : Value();
    // A blank field is not a problem.
    if (!typed.is_string() || text::trim(typed.as_string()).empty()) continue;
    const Value parsed = parse_percentile(typed);
    if (parsed.is_nil()) return Value(std::string(name) + " takes a whole number from 0 to 100.");
    // Typing 150 in the upper field gives "To % runs from 0 to 100, so 150 counts as 100."; a
    // negative entry names 0 instead.
    if (!(parsed.as_number() >= 0 && parsed.as_number() <= 100)) {
      const char* bound = parsed.as_number() < 0 ? "0" : "100";
      return Value(std::string(name) + " runs from 0 to 100, so " + text::trim(typed.as_string()) + " counts as " +
                   bound + ".");
    }
  }
  // The crossing check reads the stored filters, not the typed text, so it also applies when the
  // fields hold no text. Bounds of 80 and 20 are reported; equal bounds are accepted.
  const Value filters = s.get("filters"_kw);
  const Value lo = filters.get(lo_key), hi = filters.get(hi_key);
  if (lo.is_number() && hi.is_number() && lo.as_number() > hi.as_number())
    return Value("From % is above To %, so no user is selected.");
  return Value();
}

// The resets come after the merge, so a status, report or error inside `changes` is overwritten.
// Everything else, such as the request id, keeps its value unless `changes` replaces it.
Value editable_state(const Value& s, const Value& changes) {
  return merge(s, changes).assoc("status"_kw, "idle"_kw).assoc("report"_kw, Value()).assoc("error"_kw, Value());
}

Value current_overview() { return current_overview(state()); }

// Computed from the given state on each call and not written back to it; nil while there is no
// report.
Value current_overview(const Value& s) {
  const Value report = s.get("report"_kw);
  if (!report.truthy()) return Value();
  return admin_metrics_overview::overview(report, s.get("filters"_kw), s.get("display"_kw));
}

// Nil means the status gives no reason to refuse the reply, which includes a reply without any
// status.
Value status_error(const Value& reply) {
  const Value status = reply.get("http/status"_kw);
  if (status == Value(401))
    return Value::map(
        {{"code"_kw, "auth-required"_kw}, {"message"_kw, "Your sign-in has expired. Please sign in again."}});
  if (status == Value(403))
    return Value::map(
        {{"code"_kw, "forbidden"_kw}, {"message"_kw, "Your account is not authorized to view usage metrics."}});
  return Value();
}

Value normalize_result(const Value& reply) {
  // The status is judged before the body, so a 401 or 403 fails even when the reply claims success
  // and carries a report.
  if (const Value error = status_error(reply); !error.is_nil()) return failure_form(reply, error);
  const Value report = reply.get("usage-report"_kw);
  if (reply.get("success"_kw).truthy() && is_valid_report(report))
    return reply.assoc("usage-report"_kw, enrich_report(report));
  // The backend's own error is preferred; the generic message covers replies that bring none, such
  // as a claimed success with a malformed report.
  const Value own = reply.get("error"_kw);
  return failure_form(reply, own.truthy() ? own
                                          : Value::map({{"code"_kw, "invalid-admin-usage-response"_kw},
                                                        {"message"_kw, "The usage metrics response was not valid."}}));
}

// Checks shape, not figures: required keys must be present, but their values may be nil. A nil
// active-user-count or total cost therefore passes, and enrichment calculates with it as zero.
bool is_valid_report(const Value& r) {
  if (!r.is_map()) return false;
  const Value period = r.get("period"_kw);
  if (period != "lookback"_kw && period != "week"_kw && period != "month"_kw && period != "range"_kw) return false;
  for (const Value& key : {"from"_kw, "to"_kw, "active-user-count"_kw}) {
    if (!r.contains(key)) return false;
  }
  const Value totals = r.get("totals"_kw);
  if (!totals.is_map()) return false;
  for (const Value& key : {"quantity"_kw, "cost"_kw, "events"_kw}) {
    if (!totals.contains(key)) return false;
  }
  return is_group_rows(r.get("by-user"_kw)) && is_group_rows(r.get("by-platform"_kw)) &&
         is_group_rows(r.get("by-feature"_kw));
}

// An empty vector passes, since a period may have no usage. Nil or another kind of collection
// fails, as does a single row that is not a map.
bool is_group_rows(const Value& rows) {
  if (!rows.is_vector()) return false;
  for (const Value& row : rows.items()) {
    if (!row.is_map()) return false;
  }
  return true;
}

// Accepts looser input than is_valid_report lets through: nil totals become an empty map and
// non-vector platform or feature rows are copied into vectors. Keys of the report that are not set
// below are carried over unchanged.
Value enrich_report(const Value& r) {
  const Value given_totals = r.get("totals"_kw);
  const Value totals = given_totals.is_nil() ? Value::map() : given_totals;
  const double presence = derive_presence_hours(totals);
  const std::int64_t active = whole_number(r.get("active-user-count"_kw));
  const Value total_users = r.get("total-user-count"_kw);
  // Without a total, the active users are taken as all users.
  const std::int64_t users = total_users.truthy() ? whole_number(total_users) : active;

  VectorBuilder by_user;
  for (const Value& row : r.get("by-user"_kw).items()) by_user.conj(enrich_user_row(row));
  const auto as_vector = [](const Value& rows) {
    if (rows.is_vector()) return rows;
    VectorBuilder b;
    for (const Value& row : rows.items()) b.conj(row);
    return std::move(b).build();
  };

  const Value average = totals.get("average-presence-hours-per-active-user"_kw);
  Value enriched_totals = totals.assoc("presence-hours"_kw, presence);
  for (const Value& key : {"active-hours"_kw, "cost-per-active-hour"_kw, "soniox-cost-per-active-hour"_kw,
                           "local-savings-per-active-hour"_kw}) {
    // Values are read from the untouched `totals`, because enriched_totals is being moved from in
    // the same statement. An absent key ends up as 0.0.
    enriched_totals = std::move(enriched_totals).assoc(key, safe_double(totals.get(key)));
  }
  // An average sent by the backend is kept. Otherwise 40 presence hours over 4 active users give
  // 10.0, and with no active users the result is 0.0 instead of a division by zero.
  enriched_totals =
      std::move(enriched_totals)
          .assoc("average-presence-hours-per-active-user"_kw,
                 average.truthy() ? average : Value(active < 1 ? 0.0 : presence / static_cast<double>(active)));

  return r.assoc("total-user-count"_kw, users)
      .assoc("by-user"_kw, std::move(by_user).build())
      .assoc("by-platform"_kw, as_vector(r.get("by-platform"_kw)))
      .assoc("by-feature"_kw, as_vector(r.get("by-feature"_kw)))
      .assoc("totals"_kw, std::move(enriched_totals));
}

// Rebuilds the feature map from billable_features(), so each user row has the same features:
// missing ones get zero stats, and features outside that list are dropped.
Value enrich_user_row(const Value& row) {
  const Value given = row.get("features"_kw);
  const Value features = given.is_nil() ? Value::map() : given;
  MapBuilder stats;
  for (const Value& feature : billable_features().items()) {
    const Value of_feature = features.get(feature, Value::map());
    Value s = empty_feature_stats();
    for (const Value& key : {"quantity"_kw, "cost"_kw, "events"_kw}) {
      // The lookup tells an absent key from one holding nil: the absent key keeps its zero
      // default, while a stored nil is copied over it. A feature entry that is not a map counts as
      // having no stats.
      const Value* v = of_feature.is_map() ? of_feature.find(key) : nullptr;
      if (v) s = std::move(s).assoc(key, *v);
    }
    stats.assoc(feature, std::move(s));
  }
  Value out = row;
  for (const Value& key : {"presence-hours"_kw, "active-hours"_kw, "cost-per-active-hour"_kw}) {
    out = std::move(out).assoc(key, safe_double(row.get(key)));
  }
  return std::move(out).assoc("features"_kw, std::move(stats).build());
}

double derive_presence_hours(const Value& totals) {
  const double p = safe_double(totals.get("presence-hours"_kw));
  const double c = safe_double(totals.get("cost"_kw));
  const Value estimated = totals.get("estimated-cost-per-app-hour"_kw);
  const double rate = safe_double(estimated.truthy() ? estimated : totals.get("cost-per-hour"_kw));
  if (p > 0) return p;
  if (rate > 0) return c / rate;
  return 0.0;
}

// Nil and false read as 0.0, but text or any other non-number throws, so a wrongly typed figure
// does not pass for zero.
double safe_double(const Value& v) {
  if (!v.truthy()) return 0.0;
  if (!v.is_number()) throw TypeError("Expected a number, got " + std::string(type_name(v)) + ".");
  return v.as_number();
}

// This list decides which features enrich_user_row keeps; a feature left out here vanishes from
// the user rows.
const Value& billable_features() {
  static const Value v =
      Value::vector({"speech-transcription"_kw, "transcript-analysis"_kw, "asset-loading"_kw}).make_immortal();
  return v;
}

// The events count is an integer while cost and quantity are doubles, so defaults keep those kinds
// where a row has no figure.
const Value& empty_feature_stats() {
  static const Value v = Value::map({{"cost"_kw, 0.0}, {"quantity"_kw, 0.0}, {"events"_kw, 0}}).make_immortal();
  return v;
}

}  // namespace zorva::app::state::admin_metrics
