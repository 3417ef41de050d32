// The usage-metrics state: the reply check and enrichment, the percentile parser, the UTC anchor
// date on the loop's clock, the edit merge and the derived overview.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "app/data/config.h"
#include "app/state/admin_metrics.h"
#include "app/state/admin_metrics_overview.h"
#include "core/async_manual_loop.h"
#include "core/edn.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::app::state::admin_metrics {
namespace admin_metrics_state_test {

// Holds just enough to pass the shape check, with empty row vectors and no :total-user-count, so
// the tests build faults by adding, replacing or removing one key.
const char* kReport = R"({:period :week :from "2026-10-12" :to "2026-10-19" :active-user-count 4
  :totals {:cost 124.5 :quantity 342.0 :events 420}
  :by-user [] :by-platform [] :by-feature []})";

Value report() { return edn::read(kReport); }
// A reply in its success form; the status can be set apart from :success, so a test can pair a 401
// with a valid report.
Value ok(const Value& r, int status = 200) {
  return Value::map({{"success"_kw, true}, {"usage-report"_kw, r}, {"http/status"_kw, status}});
}
// The error that stands in when a reply brings none of its own.
Value invalid_error() {
  return Value::map(
      {{"code"_kw, "invalid-admin-usage-response"_kw}, {"message"_kw, "The usage metrics response was not valid."}});
}
// The exact shape of a normalized failure. A nil status is still held under its key, so a result
// that leaves :http/status out would not compare equal.
Value failure(const Value& status, const Value& error) {
  return Value::map({{"success"_kw, false}, {"http/status"_kw, status}, {"error"_kw, error}});
}

// The check covers the keys, the period and the containers, not the figures.
TEST(AdminMetricsState, ReportShapeCheck) {
  const Value r = report();
  struct Case {
    const char* name;
    Value report;
    bool valid;
  };
  // Required keys must be present but may hold nil or a wrong type, as :from and
  // :active-user-count show. The row groups are stricter: they must be vectors, so a list or nil
  // fails, and one entry that is not a map fails the whole report.
  const Case cases[] = {
      {"the minimal report", r, true},
      {"empty row vectors", r.assoc("by-user"_kw, Value::vector({})), true},
      {":from held with nil", r.assoc("from"_kw, Value()), true},
      {":active-user-count held with a text", r.assoc("active-user-count"_kw, "four"), true},
      {"each period", r.assoc("period"_kw, "lookback"_kw), true},
      {"range", r.assoc("period"_kw, "range"_kw), true},
      {"not a map", Value::vector({r}), false},
      {"period :day", r.assoc("period"_kw, "day"_kw), false},
      {"period as text", r.assoc("period"_kw, "week"), false},
      {"no :from", r.dissoc("from"_kw), false},
      {"no :to", r.dissoc("to"_kw), false},
      {"no :active-user-count", r.dissoc("active-user-count"_kw), false},
      {"totals without :events", r.assoc("totals"_kw, r.get("totals"_kw).dissoc("events"_kw)), false},
      {"totals a vector", r.assoc("totals"_kw, Value::vector({})), false},
      {"by-user a list", r.assoc("by-user"_kw, Value::list({Value::map()})), false},
      {"by-user nil", r.assoc("by-user"_kw, Value()), false},
      {"by-platform missing", r.dissoc("by-platform"_kw), false},
      {"by-feature holding a non-map", r.assoc("by-feature"_kw, Value::vector({Value::map(), 3})), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(is_valid_report(c.report), c.valid);
  }
}

// The status is judged first, then the reply's own error, then the validity of the report.
TEST(AdminMetricsState, NormalizedRepliesByStatusValidityAndOwnError) {
  const Value own = Value::map({{"code"_kw, "bad-range"_kw}, {"message"_kw, "From is after to."}});
  const Value bad = report().dissoc("to"_kw);
  struct Case {
    const char* name;
    Value reply;
    Value expected;  // nil: the success form
  };
  // 401 and 403 give fixed errors whatever else the reply holds, even a valid report or its own
  // error. Otherwise a reply's own error is passed on unchanged, and the invalid-response error
  // fills in where there is none. Other keys of a failed reply, such as :extra, are dropped, and a
  // missing status becomes nil. :success only has to be truthy, so "yes" passes.
  const Case cases[] = {
      {"401 over a valid success", ok(report(), 401),
       failure(401, Value::map({{"code"_kw, "auth-required"_kw},
                                {"message"_kw, "Your sign-in has expired. Please sign in again."}}))},
      {"403 with the backend's own error", ok(report(), 403).assoc("success"_kw, false).assoc("error"_kw, own),
       failure(403, Value::map({{"code"_kw, "forbidden"_kw},
                                {"message"_kw, "Your account is not authorized to view usage metrics."}}))},
      {"success with a report missing :to", ok(bad), failure(200, invalid_error())},
      {"invalid report, own error wins", ok(bad).assoc("error"_kw, own), failure(200, own)},
      {"failure with its own error", failure(500, own).assoc("extra"_kw, 1), failure(500, own)},
      {"timeout without a status",
       Value::map({{"success"_kw, false},
                   {"error"_kw, Value::map({{"code"_kw, "http-request-timeout"_kw}, {"method"_kw, "get"_kw}})}}),
       failure(Value(), Value::map({{"code"_kw, "http-request-timeout"_kw}, {"method"_kw, "get"_kw}}))},
      {"success false with a valid report", ok(report()).assoc("success"_kw, false), failure(200, invalid_error())},
      {"success truthy but not true", ok(report()).assoc("success"_kw, "yes"), Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value got = normalize_result(c.reply);
    // nil can't be a real expectation here, since normalizing gives a map in each case, so it is
    // free to mark the success form.
    if (c.expected.is_nil()) {
      // A successful reply keeps its other keys, including the :success value it came with; only
      // the report is replaced by its enriched form.
      EXPECT_EQ(got, c.reply.assoc("usage-report"_kw, enrich_report(report())));
    } else {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST(AdminMetricsState, EnrichmentFillsTotalsCountsAndUserRows) {
  // :presence-hours is 0 and two cost rates are given that disagree, 3.1125 and 99.0, so the
  // result shows which one is used. User a mixes known and unknown features and keys; user b has
  // nothing but an id.
  const Value r = edn::read(R"({:period :range :from nil :to nil :active-user-count 4.8
    :totals {:cost 124.5 :quantity 1 :events 2 :presence-hours 0 :estimated-cost-per-app-hour 3.1125
             :cost-per-hour 99.0 :average-cost-per-active-user 31.125}
    :by-user [{:user-id "a" :cost 1.0 :presence-hours 2 :extra :kept
               :features {:speech-transcription {:cost 3.0 :quantity nil :other 1}
                          :image-generation {:cost 9.0}}}
              {:user-id "b"}]
    :by-platform [] :by-feature []})");
  const Value e = enrich_report(r);
  // No total was sent, so it is filled from the active count, with 4.8 cut to 4.
  EXPECT_EQ(e.get("total-user-count"_kw), Value(4));
  EXPECT_EQ(e.get("active-user-count"_kw), Value(4.8));  // left as sent
  const Value totals = e.get("totals"_kw);
  // 124.5 / 3.1125 = 40: a sent 0 is treated as no figure, and :estimated-cost-per-app-hour goes
  // before :cost-per-hour.
  EXPECT_DOUBLE_EQ(totals.get("presence-hours"_kw).as_double(), 40.0);  // cost / rate
  // 40 / 4, again with the count cut to a whole number; dividing by 4.8 would give about 8.33.
  EXPECT_DOUBLE_EQ(totals.get("average-presence-hours-per-active-user"_kw).as_double(), 10.0);
  EXPECT_EQ(totals.get("active-hours"_kw), Value(0.0));
  // Checked apart from the value, to make sure the filled-in figure is a double and not an integer
  // 0.
  EXPECT_TRUE(totals.get("active-hours"_kw).is_double());
  EXPECT_EQ(totals.get("soniox-cost-per-active-hour"_kw), Value(0.0));
  EXPECT_EQ(totals.get("average-cost-per-active-user"_kw), Value(31.125));

  const Value a = e.get("by-user"_kw).nth(0);
  // Unknown keys of a user row survive enrichment, unlike those inside its features.
  EXPECT_EQ(a.get("extra"_kw), "kept"_kw);
  EXPECT_TRUE(a.get("presence-hours"_kw).is_double());
  // The result holds a fixed set of three features: :image-generation is dropped, and the two that
  // were not sent are filled with zeros. Within a feature :other is dropped and the missing
  // :events becomes 0, but a :quantity held with nil stays nil, so here defaults fill absent keys
  // only.
  EXPECT_EQ(a.get("features"_kw), edn::read(R"({:speech-transcription {:cost 3.0 :quantity nil :events 0}
                          :transcript-analysis {:cost 0.0 :quantity 0.0 :events 0}
                          :asset-loading {:cost 0.0 :quantity 0.0 :events 0}})"));
  // A row without :features gets the same three, each with empty figures.
  const Value b = e.get("by-user"_kw).nth(1);
  EXPECT_EQ(b.get("features"_kw).count(), 3u);
  EXPECT_EQ(b.get("features"_kw).get("asset-loading"_kw), empty_feature_stats());
  EXPECT_EQ(b.get("cost-per-active-hour"_kw), Value(0.0));
}

TEST(AdminMetricsState, PresenceAverageAndUserCountFallbacks) {
  struct Case {
    const char* name;
    const char* totals;
    Value active;
    Value total_users;
    double presence, average;
    std::int64_t users;
  };
  // Presence is taken as sent when above 0, otherwise as cost over a rate that is above 0,
  // otherwise 0: 10.0 / 2.5 = 4 hours, and 4 / 2 users gives an average of 2. A sent average stays
  // even though 40 / 4 would be 10, and a zero or nil active count gives an average of 0.0 instead
  // of a division by zero. A total of nil or false falls back to the active count, while 3.9 is
  // cut to 3.
  const Case cases[] = {
      {"presence sent", "{:presence-hours 12.0 :cost 1.0}", 4, Value(), 12.0, 3.0, 4},
      {"presence from the cost rate", "{:presence-hours 0 :cost 124.5 :estimated-cost-per-app-hour 3.1125}", 4, 18,
       40.0, 10.0, 18},
      {"presence from cost-per-hour", "{:cost 10.0 :cost-per-hour 2.5}", 2, false, 4.0, 2.0, 2},
      {"neither presence nor rate", "{:cost 10.0}", 4, Value(), 0.0, 0.0, 4},
      {"a NaN rate is never above 0", "{:cost 10.0 :estimated-cost-per-app-hour ##NaN}", 1, Value(), 0.0, 0.0, 1},
      {"no active users", "{:presence-hours 5.0}", 0, Value(), 5.0, 0.0, 0},
      {"average sent, even when it disagrees", "{:presence-hours 40.0 :average-presence-hours-per-active-user 7.0}", 4,
       Value(), 40.0, 7.0, 4},
      {"nil active count", "{:presence-hours 40.0}", Value(), 3.9, 40.0, 0.0, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value totals = edn::read(c.totals);
    EXPECT_DOUBLE_EQ(derive_presence_hours(totals), c.presence);
    // The counts are put in even when nil, so these cases test a key held with nil, not an absent
    // one.
    const Value r = report()
                        .assoc("totals"_kw, totals)
                        .assoc("active-user-count"_kw, c.active)
                        .assoc("total-user-count"_kw, c.total_users);
    const Value e = enrich_report(r);
    EXPECT_DOUBLE_EQ(e.get("totals"_kw).get("average-presence-hours-per-active-user"_kw).as_number(), c.average);
    EXPECT_EQ(e.get("total-user-count"_kw), Value(c.users));
  }
}

TEST(AdminMetricsState, RowsBecomeVectorsAndTypeFaultsPropagate) {
  // enrich_report is called directly, without the shape check that normalize_result makes first,
  // so it can be given a list of rows and a missing group.
  const Value r = report()
                      .assoc("by-platform"_kw, Value::list({Value::map({{"platform"_kw, "android"_kw}})}))
                      .dissoc("by-feature"_kw);
  const Value e = enrich_report(r);
  EXPECT_TRUE(e.get("by-platform"_kw).is_vector());
  EXPECT_EQ(e.get("by-platform"_kw).count(), 1u);
  EXPECT_EQ(e.get("by-feature"_kw), Value::vector({}));

  // A figure enrichment converts that is not a number fails the normalisation.
  const Value text_hours = report().assoc("by-user"_kw, Value::vector({Value::map({{"active-hours"_kw, "2"}})}));
  // The shape check does not look at figures, so this report passes it and the error comes from
  // enrichment. Callers of normalize_result have to be ready for the exception as well as for a
  // failure map.
  EXPECT_THROW(normalize_result(ok(text_hours)), TypeError);
  EXPECT_THROW(normalize_result(ok(report().assoc("active-user-count"_kw, "4"))), TypeError);
  // false reads as 0.0, as the next line shows, but true is not a number and throws.
  EXPECT_THROW(safe_double(Value(true)), TypeError);
  EXPECT_EQ(safe_double(Value(false)), 0.0);
  EXPECT_EQ(safe_double(Value(3)), 3.0);
}

TEST(AdminMetricsState, PercentileParsing) {
  struct Case {
    const char* name;
    Value input;
    Value expected;
  };
  // Text may have blanks around it and one sign, then digits only; any other text gives nil.
  // Numbers skip that rule and come back as doubles, so the number 42.5 is accepted while the text
  // "42.5" is not.
  const Case cases[] = {
      {"blanks round 42", " 42 ", 42.0},
      {"tabs and a sign", "\t-7\n", -7.0},
      {"plus sign", "+15", 15.0},
      {"leading zeros", "007", 7.0},
      {"a decimal point", "42.5", Value()},
      {"an exponent", "1e2", Value()},
      {"empty", "", Value()},
      {"blank", "   ", Value()},
      {"a sign alone", "-", Value()},
      {"a word", "abc", Value()},
      {"digits then a word", "12abc", Value()},
      {"the number 42.5", 42.5, 42.5},
      {"the integer 3", 3, 3.0},
      {"nil", Value(), Value()},
      {"a keyword", "forty"_kw, Value()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parse_percentile(c.input), c.expected);
  }
  // Digit strings of any length parse without a fault and clamp like any bound.
  const Value huge = parse_percentile(std::string(400, '9'));
  // 400 nines are beyond the largest double, about 1.8e308, so the test asks only for a double
  // that clamps to 100 and does not name its value.
  ASSERT_TRUE(huge.is_double());
  EXPECT_EQ(admin_metrics_overview::clamp_percentile(huge), 100.0);
  EXPECT_EQ(admin_metrics_overview::clamp_percentile(parse_percentile("-" + std::string(30, '9'))), 0.0);
  // Thirty digits don't fit a 64-bit integer, so the text has to be read as a double and gives the
  // nearest one.
  EXPECT_EQ(parse_percentile("123456789012345678901234567890"), Value(1.2345678901234568e29));
}

TEST(AdminMetricsState, DatesAreUtcWithTwoDigitMonthsAndDays) {
  EXPECT_EQ(two_digits(9), "09");
  EXPECT_EQ(two_digits(10), "10");
  EXPECT_EQ(two_digits(0), "00");
  // Two digits is a minimum width; longer numbers are not cut.
  EXPECT_EQ(two_digits(123), "123");
  EXPECT_EQ(utc_date_string(*parse_iso8601("2026-03-04T12:00:00Z")), "2026-03-04");
  // One millisecond before midnight still belongs to the old day: the time is cut off, not
  // rounded.
  EXPECT_EQ(utc_date_string(*parse_iso8601("2026-12-31T23:59:59.999Z")), "2026-12-31");
  EXPECT_EQ(utc_date_string(Instant{0}), "1970-01-01");
  // Month and day are padded but the year is not, so a year before 1000 gives a shorter string.
  EXPECT_EQ(utc_date_string(*parse_iso8601("0900-02-03T00:00:00Z")), "900-02-03");

  // 23:30 on 5 January in a zone five hours behind UTC is already the 6th in UTC.
  ASSERT_EQ(setenv("TZ", "EST5", 1), 0);
  tzset();
  std::tm local{};
  // std::tm counts years from 1900 and months from 0.
  local.tm_year = 2026 - 1900;
  local.tm_mon = 0;
  local.tm_mday = 5;
  local.tm_hour = 23;
  local.tm_min = 30;
  local.tm_isdst = 0;
  // mktime reads the fields as local time: 23:30 plus five hours is 04:30 UTC on the 6th, so a
  // date taken from local time would give the 5th.
  const std::time_t t = std::mktime(&local);
  // today_utc reads this loop's clock, so the loop has to exist before the first call, and the
  // results do not depend on the real date.
  async::ManualLoop loop{async::WallTime(std::chrono::seconds(t))};
  EXPECT_EQ(today_utc(), "2026-01-06");
  // The cell takes its anchor date once, when first used.
  EXPECT_EQ(state().get("date"_kw), Value("2026-01-06"));
  // Two days later today_utc moves on while the cell keeps its date. The check holds only if
  // nothing earlier in the process has used state(), because the first use fixes the date.
  loop.advance(std::chrono::hours(48));
  EXPECT_EQ(today_utc(), "2026-01-08");
  EXPECT_EQ(state().get("date"_kw), Value("2026-01-06"));
}

TEST(AdminMetricsState, InitialStateAndEditsKeepRequestFiltersAndDisplay) {
  const Value s = initial_state("2026-01-02");
  EXPECT_EQ(s.get("status"_kw), "idle"_kw);
  EXPECT_EQ(s.get("mode"_kw), "week"_kw);
  EXPECT_EQ(s.get("lookback-amount"_kw), Value(7));
  EXPECT_EQ(s.get("report"_kw), Value());
  EXPECT_EQ(s.get("filters"_kw), admin_metrics_overview::default_filters());
  // Without a report there is no overview: nil, not an overview full of zeros.
  EXPECT_EQ(current_overview(s), Value());

  // A finished request with a non-default filter, so the edit below shows what is reset and what
  // is kept.
  const Value busy = s.assoc("status"_kw, "success"_kw)
                         .assoc("report"_kw, report())
                         .assoc("error"_kw, Value::map())
                         .assoc("request-id"_kw, 5)
                         .assoc("filters"_kw, admin_metrics_overview::default_filters().assoc("cost-lo"_kw, 10.0));
  ASSERT_NE(current_overview(busy), Value());
  // The minimal report has no :total-user-count, so the 4 is its active count.
  EXPECT_EQ(current_overview(busy).get("user-stats"_kw).get("total-user-count"_kw), Value(4));
  // The edit also tries to set the status and the report. Only :mode may take effect, since an
  // edit makes the loaded report out of date.
  const Value edited = editable_state(
      busy, Value::map(
                {{"mode"_kw, "month"_kw}, {"status"_kw, "loading"_kw}, {"report"_kw, report()}, {"request-id"_kw, 5}}));
  // Status, report and error go back to their idle values whatever the edit says, while the
  // request id and the changed :cost-lo filter stay.
  EXPECT_EQ(edited, busy.assoc("mode"_kw, "month"_kw)
                        .assoc("status"_kw, "idle"_kw)
                        .assoc("report"_kw, Value())
                        .assoc("error"_kw, Value()));
}

TEST(AdminMetricsState, PreviewBuildStartsOnTheSampleReport) {
  // The flag is set on a copy of the built-in configuration, and the scope has to be made before
  // initial_state, which picks its starting state by that flag.
  api::config::Config config = api::config::Config::built_in();
  config.admin_metrics_preview = true;
  const api::config::ScopedConfig scope(config);
  const Value s = initial_state("2026-01-02");
  EXPECT_EQ(s.get("status"_kw), "success"_kw);
  EXPECT_EQ(s.get("report"_kw), preview_report());
  EXPECT_FALSE(s.get("report"_kw).get("by-user"_kw).nth(0).contains("active-hours"_kw));
  // The sample is a valid report whose figures agree with its totals.
  EXPECT_TRUE(is_valid_report(preview_report()));
  // The sample goes through the same overview as a real report, under the default filters, which
  // keep all four of its users.
  const Value o = current_overview(s);
  EXPECT_EQ(o.get("selected-user-count"_kw), Value(4));
  EXPECT_EQ(o.get("speech"_kw).get("cost"_kw), Value(89.0));
  EXPECT_EQ(o.get("assets"_kw).get("quantity"_kw), Value(850000000.0));
  EXPECT_EQ(o.get("period-summary"_kw).get("cost-per-presence-hour"_kw), Value(3.1125));
}

}  // namespace admin_metrics_state_test
}  // namespace zorva::app::state::admin_metrics
