// The usage-metrics editing actions: which arguments each accepts, what an accepted one changes,
// and how a reply is applied or dropped by its request id.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/action/admin_metrics.h"
#include "app/state/admin_metrics.h"
#include "app/state/admin_metrics_overview.h"
#include "core/async_manual_loop.h"
#include "support/value_printing.h"

namespace zorva::app::action::admin_metrics {
namespace admin_metrics_actions_test {

namespace metrics = state::admin_metrics;
namespace overview = state::admin_metrics_overview;

// Resets the shared state cell before each test, so an edit made by one test cannot leak into the
// next.
class AdminMetricsActions : public ::testing::Test {
 protected:
  void SetUp() override { metrics::state_cell()->reset(loaded()); }

  // A state showing a report, as after a successful load.
  static Value loaded() {
    // The id of 3 is the number the tests count from: an edit or a new request must move it to 4,
    // and a reply marked 3 is then out of date.
    return metrics::initial_state("2026-01-05")
        .assoc("status"_kw, "success"_kw)
        .assoc("report"_kw, metrics::preview_report())
        .assoc("request-id"_kw, 3);
  }

  async::ManualLoop loop_;
};

TEST_F(AdminMetricsActions, RejectedArgumentsChangeNothing) {
  // Held as functions so that each call runs inside the loop, where its own result and the state
  // it leaves are checked. The near misses matter: "week" as a string is not the keyword, "24" is
  // not a number, and "25.5" is not a whole percentage.
  const std::function<Value()> rejected[] = {
      [] { return select_period("day"_kw); },
      [] { return select_period("week"); },
      [] { return set_range_part("from"_kw, "2026-01-01"); },
      [] { return set_lookback(0, "hour"_kw); },
      [] { return set_lookback(-1.5, "hour"_kw); },
      [] { return set_lookback(24, "year"_kw); },
      [] { return set_lookback("24", "hour"_kw); },
      [] { return set_lookback(Value(), "hour"_kw); },
      [] { return set_filter("cost-lo"_kw, "25.5"); },
      [] { return set_filter("cost-lo"_kw, "abc"); },
      [] { return set_filter("cost-lo"_kw, ""); },
      [] { return set_filter("cost-mid"_kw, "25"); },
      [] { return set_filter("cost-lo"_kw, Value()); },
      [] { return set_display_mode("speech"_kw, "events"_kw); },
      [] { return set_display_mode("assets"_kw, "quantity"_kw); },
  };
  for (std::size_t i = 0; i < std::size(rejected); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    // A rejected call still returns the state, so both the returned value and the stored one are
    // compared.
    EXPECT_EQ(rejected[i](), loaded());
    EXPECT_EQ(metrics::state(), loaded());
  }
}

TEST_F(AdminMetricsActions, PeriodEditsGoIdleDropTheReportAndAdvanceTheRequestId) {
  // Since loaded() has no error added to it, comparing with this base also proves that an edit
  // removes the error each case starts with.
  const Value idle_base = loaded().assoc("status"_kw, "idle"_kw).assoc("report"_kw, Value()).assoc("request-id"_kw, 4);
  struct Case {
    const char* name;
    std::function<Value()> edit;
    Value changes;
  };
  // `changes` holds what a case alters beyond the base. Choosing the week again has none, yet it
  // still goes idle, drops the report and takes a new id: it is not a no-op.
  const Case cases[] = {
      {"month", [] { return select_period("month"_kw); },
       Value::map({{"mode"_kw, "month"_kw}, {"period"_kw, "month"_kw}})},
      {"the period already chosen", [] { return select_period("week"_kw); }, Value::map()},
      {"range from", [] { return set_range_part("range-from"_kw, "2026-01-01"); },
       Value::map({{"mode"_kw, "range"_kw}, {"period"_kw, "range"_kw}, {"range-from"_kw, "2026-01-01"}})},
      {"range to, any value", [] { return set_range_part("range-to"_kw, 12); },
       Value::map({{"mode"_kw, "range"_kw}, {"period"_kw, "range"_kw}, {"range-to"_kw, 12}})},
      {"24 hours", [] { return set_lookback(24, "hour"_kw); },
       Value::map({{"mode"_kw, "lookback"_kw},
                   {"period"_kw, "lookback"_kw},
                   {"lookback-amount"_kw, 24},
                   {"lookback-unit"_kw, "hour"_kw}})},
      {"1.5 hours", [] { return set_lookback(1.5, "hour"_kw); },
       Value::map({{"mode"_kw, "lookback"_kw},
                   {"period"_kw, "lookback"_kw},
                   {"lookback-amount"_kw, 1.5},
                   {"lookback-unit"_kw, "hour"_kw}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting afresh for each case makes the id go from 3 to 4 every time; without it the second
    // case would reach 5.
    metrics::state_cell()->reset(loaded().assoc("error"_kw, Value::map({{"code"_kw, "x"_kw}})));
    const Value after = c.edit();
    // The whole state is compared, so a field changed by accident fails the case as surely as one
    // left unchanged.
    EXPECT_EQ(after, merge(idle_base, c.changes));
    EXPECT_EQ(metrics::state(), after);
  }
  // Setting one range bound keeps the other.
  set_range_part("range-to"_kw, "2026-02-01");
  EXPECT_EQ(set_range_part("range-from"_kw, "2026-01-01").get("range-to"_kw), Value("2026-02-01"));
}

TEST_F(AdminMetricsActions, FilterAndDisplayEditsKeepTheReport) {
  // Text is trimmed and stored as a double, and numbers beyond either end are pulled back: " 25 "
  // becomes 25.0, "150" becomes 100.0 and -20 becomes 0.0.
  EXPECT_EQ(set_filter("cost-lo"_kw, " 25 ").get("filters"_kw).get("cost-lo"_kw), Value(25.0));
  EXPECT_EQ(set_filter("cost-hi"_kw, "150").get("filters"_kw).get("cost-hi"_kw), Value(100.0));
  EXPECT_EQ(set_filter("presence-lo"_kw, -20).get("filters"_kw).get("presence-lo"_kw), Value(0.0));
  // A lower bound above the upper one is stored as given.
  set_filter("speech-lo"_kw, "90");
  EXPECT_EQ(set_filter("speech-hi"_kw, "10").get("filters"_kw).get("speech-lo"_kw), Value(90.0));
  // One section switches to quantity while the other two keep cost, so the edit must not replace
  // the whole map.
  EXPECT_EQ(set_display_mode("asset"_kw, "quantity"_kw).get("display"_kw),
            Value::map({{"speech"_kw, "cost"_kw}, {"analysis"_kw, "cost"_kw}, {"asset"_kw, "quantity"_kw}}));
  // Filters and display modes shape how a report is shown, so the status, the report and the
  // request id must come through these edits unchanged.
  const Value after = metrics::state();
  EXPECT_EQ(after.get("status"_kw), "success"_kw);
  EXPECT_EQ(after.get("report"_kw), metrics::preview_report());
  EXPECT_EQ(after.get("request-id"_kw), Value(3));
  // The overview follows the stored filters: 25..100 of four users by cost keeps three.
  EXPECT_EQ(metrics::current_overview().get("selected-user-count"_kw), Value(3));

  // Equal to loaded() with nothing added, because set_filter recorded no typed text; after
  // edit_filter the reset also leaves a count, as the next test shows.
  const Value reset = reset_filters();
  EXPECT_EQ(reset, loaded());
}

// Typed percentile texts are kept for their fields and the line under each pair, and a reset
// clears them (they once stayed in the fields, contradicting the bounds in force).
TEST_F(AdminMetricsActions, TypedPercentileTextsAreKeptUntilAReset) {
  struct Step {
    Value key, text;
    Value stored;   // the bound after the edit
    Value problem;  // what the cost pair's line says after it
  };
  // The steps build on each other, since the state is not reset between them. "abc" and "12.5"
  // leave the bound at 0, then " 30 " sets it. With the lower bound at 30, "-7" stores 0 and
  // reports the range, not the crossed pair, so a text's own problem comes first. "20" is valid
  // and shows the crossing; an empty text keeps 20 and the same message; "40" ends it.
  const Step steps[] = {
      {"cost-lo"_kw, "abc", 0.0, "From % takes a whole number from 0 to 100."},
      {"cost-lo"_kw, "12.5", 0.0, "From % takes a whole number from 0 to 100."},
      {"cost-lo"_kw, " 30 ", 30.0, Value()},
      {"cost-hi"_kw, "150", 100.0, "To % runs from 0 to 100, so 150 counts as 100."},
      {"cost-hi"_kw, "-7", 0.0, "To % runs from 0 to 100, so -7 counts as 0."},
      {"cost-hi"_kw, "20", 20.0, "From % is above To %, so no user is selected."},
      {"cost-hi"_kw, "", 20.0, "From % is above To %, so no user is selected."},
      {"cost-hi"_kw, "40", 40.0, Value()},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(to_edn(step.text));
    const Value s = edit_filter(step.key, step.text);
    // The text is kept exactly as typed, spaces included, even when the bound did not take it.
    EXPECT_EQ(s.get("filter-text"_kw).get(step.key), step.text);
    EXPECT_EQ(s.get("filters"_kw).get(step.key), step.stored);
    EXPECT_EQ(metrics::filter_problem(s, "cost-lo"_kw, "cost-hi"_kw), step.problem);
    EXPECT_EQ(metrics::filter_problem(s, "speech-lo"_kw, "speech-hi"_kw), Value()) << "other pairs are untouched";
  }
  // Equality with the current state would also hold after a change, so the next check looks among
  // the stored texts for the key.
  EXPECT_EQ(edit_filter("cost-mid"_kw, "5"), metrics::state()) << "not a filter key";
  EXPECT_FALSE(metrics::state().get("filter-text"_kw).contains("cost-mid"_kw));

  const Value reset = reset_filters();
  // The count is the one difference from the loaded state. It survives the next reset, which
  // raises it to 2.
  EXPECT_EQ(reset, loaded().assoc("filter-resets"_kw, 1));
  edit_filter("speech-lo"_kw, "x");
  EXPECT_EQ(reset_filters().get("filter-resets"_kw), Value(2));
}

TEST_F(AdminMetricsActions, RepliesApplyOnlyUnderTheCurrentRequestId) {
  const Value report = metrics::preview_report();
  // One call does two things: it moves the state to loading under id 4 and returns the fields the
  // request is built from, with that id among them.
  const Value fields = begin_request();
  EXPECT_EQ(fields, Value::map({{"request-id"_kw, 4},
                                {"mode"_kw, "week"_kw},
                                {"date"_kw, "2026-01-05"},
                                {"lookback-amount"_kw, 7},
                                {"lookback-unit"_kw, "day"_kw},
                                {"range-from"_kw, Value()},
                                {"range-to"_kw, Value()}}));
  EXPECT_EQ(metrics::state().get("status"_kw), "loading"_kw);
  EXPECT_EQ(metrics::state().get("report"_kw), Value());

  // The reply is a complete success, so its old id is the sole reason for leaving the state
  // loading.
  const Value stale = apply_result(3, Value::map({{"success"_kw, true}, {"usage-report"_kw, report}}));
  EXPECT_EQ(stale.get("status"_kw), "loading"_kw);

  struct Case {
    const char* name;
    Value result;
    Value status;
  };
  const Value forbidden = Value::map({{"code"_kw, "forbidden"_kw}, {"message"_kw, "no"}});
  const Value expired = Value::map({{"code"_kw, "auth-required"_kw}, {"message"_kw, "again"}});
  // Just the forbidden code has a status of its own; the expired login ends as a plain error.
  const Case cases[] = {
      {"success", Value::map({{"success"_kw, true}, {"usage-report"_kw, report}}), "success"_kw},
      {"forbidden", Value::map({{"success"_kw, false}, {"error"_kw, forbidden}}), "forbidden"_kw},
      {"other failure", Value::map({{"success"_kw, false}, {"error"_kw, expired}}), "error"_kw},
  };
  // The cases run one after another on the same state under id 4, so applying a reply does not use
  // up the id, and each reply must replace what the one before it left.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value s = apply_result(4, c.result);
    EXPECT_EQ(s.get("status"_kw), c.status);
    // A key absent from the reply reads as nil, so these two checks also demand that a failure
    // clears the report and a success clears the error.
    EXPECT_EQ(s.get("report"_kw), c.result.get("usage-report"_kw));
    EXPECT_EQ(s.get("error"_kw), c.result.get("error"_kw));
  }
}

TEST_F(AdminMetricsActions, UsageRequestsByMode) {
  const Value fields = Value::map({{"mode"_kw, "month"_kw},
                                   {"date"_kw, "2026-01-05"},
                                   {"lookback-amount"_kw, 24},
                                   {"lookback-unit"_kw, "hour"_kw},
                                   {"range-from"_kw, "a"},
                                   {"range-to"_kw, Value()}});
  // The mode picks which fields are sent and the others are left out, though all are filled in
  // here. For a range, an unset end is still sent, as nil.
  EXPECT_EQ(usage_request(fields), Value::map({{"period"_kw, "month"_kw}, {"date"_kw, "2026-01-05"}}));
  EXPECT_EQ(usage_request(fields.assoc("mode"_kw, "lookback"_kw)),
            Value::map({{"period"_kw, "lookback"_kw}, {"amount"_kw, 24}, {"unit"_kw, "hour"_kw}}));
  EXPECT_EQ(usage_request(fields.assoc("mode"_kw, "range"_kw)),
            Value::map({{"period"_kw, "range"_kw}, {"from"_kw, "a"}, {"to"_kw, Value()}}));
}

}  // namespace admin_metrics_actions_test
}  // namespace zorva::app::action::admin_metrics
