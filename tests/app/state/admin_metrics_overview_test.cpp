// The usage overview: percentile ranking against a plain model, the user filters, the feature
// sections in their per-user and report-totals forms, the period summary's stored ratios, and
// figures that are not numbers.
#include "app/state/admin_metrics_overview.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::state::admin_metrics_overview {
namespace admin_metrics_overview_test {

// A user row with a total cost, presence hours and speech-transcription quantity and cost.
Value user(const std::string& id, double cost, double presence, double speech_qty = 0, double speech_cost = 0) {
  // Every row carries a speech-transcription entry, so a user built with the default zeros has the
  // feature listed with no use in it.
  return Value::map(
      {{"user-id"_kw, id},
       {"cost"_kw, cost},
       {"presence-hours"_kw, presence},
       {"features"_kw, Value::map({{"speech-transcription"_kw,
                                    Value::map({{"quantity"_kw, speech_qty}, {"cost"_kw, speech_cost}})}})}});
}

// Ids come out in row order, so comparing against a vector checks the ranking as well as who was
// kept.
std::vector<std::string> ids(const Value& rows) {
  std::vector<std::string> out;
  for (const Value& r : rows.items()) out.emplace_back(r.get("user-id"_kw).as_string());
  return out;
}

// Starts from the defaults, so a test names just the bounds it changes; the result of assoc has to
// be assigned back to f.
Value filters(std::initializer_list<std::pair<Value, Value>> changes) {
  Value f = default_filters();
  for (const auto& [k, v] : changes) f = f.assoc(k, v);
  return f;
}

// Four users with costs 10 to 40, presence hours and speech use: the cost percentile range 0..75
// keeps the three cheapest, and the speech bounds then choose among those by speech quantity.
Value four_user_report() {
  // The totals agree with the rows: presence 2 + 8 + 4 + 6 = 20 and cost 10 + 40 + 20 + 30 = 100.
  // The rows are not in cost order, so a filter that skipped the sort would keep the wrong users.
  return Value::map(
      {{"totals"_kw, Value::map({{"presence-hours"_kw, 20.0}, {"cost"_kw, 100.0}})},
       {"active-user-count"_kw, 4},
       {"by-user"_kw, Value::vector({user("first", 10, 2.0, 100, 5), user("second", 40, 8.0, 0, 0),
                                     user("third", 20, 4.0, 300, 12), user("fourth", 30, 6.0, 200, 9)})}});
}

TEST(AdminMetricsOverview, FourUsersUnderCostFilterAndSpeechBounds) {
  // share is the presence of the users in the speech section divided by the 12 hours of all users
  // the cost filter keeps; average and cost_per_hour divide the section's cost by its users and by
  // its own presence.
  struct Case {
    const char* name;
    double speech_lo, speech_hi;
    double quantity, cost;
    std::int64_t users;
    double average, presence, share, cost_per_hour;
  };
  // Cost 0..75 of four users keeps ceil(0.75 * 4) = 3 of them. Speech 0..100 then takes all three:
  // cost 5 + 12 + 9 = 26 over 2 + 4 + 6 = 12 hours. Speech 50..100 ranks them by quantity as
  // first, fourth, third and starts at rank floor(0.5 * 3) = 1, leaving fourth and third: quantity
  // 500, cost 21, 10 hours, so 21 / 10 = 2.1 per hour.
  const Case cases[] = {
      {"speech 0..100", 0, 100, 600, 26, 3, 26.0 / 3, 12.0, 1.0, 26.0 / 12},
      {"speech 50..100", 50, 100, 500, 21, 2, 10.5, 10.0, 10.0 / 12, 2.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Value o =
        overview(four_user_report(),
                 filters({{"cost-hi"_kw, 75.0}, {"speech-lo"_kw, c.speech_lo}, {"speech-hi"_kw, c.speech_hi}}));
    // Stays 3 in both cases: the speech bounds narrow the speech section and not the selected
    // users.
    EXPECT_EQ(o.get("selected-user-count"_kw), Value(3));
    const Value s = o.get("speech"_kw);
    EXPECT_EQ(s.get("quantity"_kw), Value(c.quantity));
    EXPECT_EQ(s.get("cost"_kw), Value(c.cost));
    EXPECT_EQ(s.get("primary"_kw), Value(c.cost));
    EXPECT_EQ(s.get("active-user-count"_kw), Value(c.users));
    // Quotients are compared with a tolerance of a few units in the last place; the sums above are
    // whole numbers, which doubles hold exactly.
    EXPECT_DOUBLE_EQ(s.get("average-per-active-user"_kw).as_number(), c.average);
    EXPECT_EQ(s.get("presence-hours"_kw), Value(c.presence));
    // The denominator of the share, taken over the cost-filtered users, so it does not move with
    // the speech bounds.
    EXPECT_EQ(s.get("selected-presence-hours"_kw), Value(12.0));
    EXPECT_DOUBLE_EQ(s.get("presence-share"_kw).as_number(), c.share);
    EXPECT_DOUBLE_EQ(s.get("cost-per-presence-hour"_kw).as_number(), c.cost_per_hour);
    EXPECT_EQ(s.get("feature"_kw), "speech-transcription"_kw);
    EXPECT_EQ(s.get("mode"_kw), "cost"_kw);
  }
  // Ranked by cost: first, third, fourth, second; end 3 drops the second; then by presence.
  EXPECT_EQ(ids(apply_user_filters(four_user_report().get("by-user"_kw), filters({{"cost-hi"_kw, 75.0}}))),
            (std::vector<std::string>{"first", "third", "fourth"}));
}

// Ranks kept out of n users ranked by ascending metric 0, 1, 2, ...
std::vector<std::string> kept(int n, const Value& lo, const Value& hi) {
  // Rows go in from the highest metric to the lowest, the reverse of the expected result, so the
  // input order can't pass for a ranking. Each id is the user's own rank: for n = 3 the rows are
  // "2", "1", "0".
  VectorBuilder rows;
  for (int i = n - 1; i >= 0; --i) rows.conj(Value::map({{"user-id"_kw, std::to_string(i)}, {"m"_kw, i}}));
  return ids(users_in_percentile_range(
      std::move(rows).build(), [](const Value& r) { return r.get("m"_kw).as_number(); }, lo, hi));
}

// The lower bound rounds down and the upper bound rounds up, so a bound that falls inside a user's
// share of the range keeps that user.
TEST(AdminMetricsOverview, PercentileRangesKeepTheRanksBetweenFloorAndCeiling) {
  using V = std::vector<std::string>;
  struct Case {
    int n;
    Value lo, hi;
    V expected;
  };
  // With 10 users, 25..75 gives floor(2.5) = 2 up to but not including ceil(7.5) = 8. Equal bounds
  // keep somebody only when they fall inside a rank: 50..50 of 5 gives 2 up to 3, so rank 2, while
  // of 4 it gives 2 up to 2, so nobody. For 3 users, 33 gives ceil(0.99) = 1 and 34 gives
  // ceil(1.02) = 2. Bounds outside 0..100 are clamped, reversed ones keep nobody, and nil reads as
  // 0 at either end.
  const Case cases[] = {
      {10, 0.0, 50.0, {"0", "1", "2", "3", "4"}},
      {10, 50.0, 100.0, {"5", "6", "7", "8", "9"}},
      {10, 25.0, 75.0, {"2", "3", "4", "5", "6", "7"}},
      {10, 0.0, 100.0, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9"}},
      {4, 50.0, 50.0, {}},
      {5, 50.0, 50.0, {"2"}},
      {5, 0.0, 0.0, {}},
      {5, 100.0, 100.0, {}},
      {3, 0.0, 33.0, {"0"}},
      {3, 0.0, 34.0, {"0", "1"}},
      {3, 34.0, 100.0, {"1", "2"}},
      {10, 80.0, 20.0, {}},
      {4, -5.0, 250.0, {"0", "1", "2", "3"}},
      {4, Value(), 50, {"0", "1"}},
      {4, 0, Value(), {}},
      {0, 0.0, 100.0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.n) + " users, " + edn::print(c.lo) + " to " + edn::print(c.hi));
    EXPECT_EQ(kept(c.n, c.lo, c.hi), c.expected);
  }
}

// Random rows with many ties and random bounds, against sorting (metric, position) pairs and
// keeping the ranks floor(L*n/100) <= r < ceil(U*n/100).
TEST(AdminMetricsOverview, PercentileRangeMatchesAPlainModel) {
  // GoogleTest's seed is 0 unless the tests are shuffled, so a plain run repeats the same rounds,
  // and a shuffled run can be repeated by passing its seed.
  std::mt19937 rng(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  for (int round = 0; round < 300; ++round) {
    // Zero is in the range, so empty input is among the rounds.
    const int n = std::uniform_int_distribution<int>(0, 40)(rng);
    VectorBuilder rows;
    std::vector<std::pair<double, int>> model;
    for (int i = 0; i < n; ++i) {
      // Six possible metrics for up to 40 rows: a round with more than six rows must contain ties.
      const double m = std::uniform_int_distribution<int>(0, 5)(rng);
      rows.conj(Value::map({{"user-id"_kw, std::to_string(i)}, {"m"_kw, m}}));
      // The position is the second sort key, which makes the sort of the pairs equal to a stable
      // sort by metric: tied rows keep their input order.
      model.emplace_back(m, i);
    }
    // The bounds reach past both ends and are drawn independently, so clamping and lo > hi both
    // come up.
    const double lo = std::uniform_int_distribution<int>(-10, 110)(rng);
    const double hi = std::uniform_int_distribution<int>(-10, 110)(rng);
    std::sort(model.begin(), model.end());
    const double L = std::clamp(lo, 0.0, 100.0), U = std::clamp(hi, 0.0, 100.0);
    std::vector<std::string> expected;
    for (int r = 0; r < n; ++r) {
      // L <= U has to be tested by itself: with n = 5, L = 50 and U = 49 the rounding alone would
      // give floor(2.5) = 2 and ceil(2.45) = 3 and keep rank 2. The order of the arithmetic
      // matters too: 28.0 / 100 * 25 comes out just above 7 in doubles, so ceil gives 8, whereas
      // 28 * 25 / 100 is exactly 7.
      if (L <= U && r >= std::floor(L / 100 * n) && r < std::ceil(U / 100 * n))
        expected.push_back(std::to_string(model[r].second));
    }
    // The raw bounds are passed, not L and U, so the clamping is left to the function under test.
    const Value got = users_in_percentile_range(
        std::move(rows).build(), [](const Value& r) { return r.get("m"_kw).as_number(); }, lo, hi);
    ASSERT_EQ(ids(got), expected) << n << " rows, " << lo << " to " << hi;
  }
}

TEST(AdminMetricsOverview, UserFiltersBreakTiesByCostThenReportOrder) {
  // Equal costs keep report order; the presence ranking is taken among the cost-filtered users and
  // equal presence keeps the cost order.
  const Value users =
      Value::vector({user("a", 5, 3.0), user("b", 1, 3.0), user("c", 5, 1.0), user("d", 1, 9.0), user("e", 9, 3.0)});
  // By cost with ties in report order the users are b, d, a, c, e. Sorting that by presence gives
  // c (1.0), then b, a, e (3.0 each, still in cost order), then d (9.0).
  EXPECT_EQ(ids(apply_user_filters(users, default_filters())), (std::vector<std::string>{"c", "b", "a", "e", "d"}));
  // Cost 0..60 keeps ranks 0..2 of b, d, a, c, e; by presence: a (3.0) stays behind b (3.0).
  EXPECT_EQ(ids(apply_user_filters(users, filters({{"cost-hi"_kw, 60.0}}))), (std::vector<std::string>{"b", "a", "d"}));
  // Five users from 80 percent start at rank floor(0.8 * 5) = 4, which is just d, the one with the
  // most presence.
  EXPECT_EQ(ids(apply_user_filters(users, filters({{"presence-lo"_kw, 80.0}}))), (std::vector<std::string>{"d"}));
}

TEST(AdminMetricsOverview, FilterCleaningClampsFillsAndDrops) {
  // Input that is nil, empty or not a map at all gives the full set of defaults.
  EXPECT_EQ(normalize_filters(Value()), default_filters());
  EXPECT_EQ(normalize_filters(Value::map()), default_filters());
  EXPECT_EQ(normalize_filters(Value::vector({1, 2})), default_filters());
  const Value cleaned = normalize_filters(
      Value::map({{"cost-lo"_kw, -5}, {"cost-hi"_kw, 250}, {"presence-hi"_kw, Value()}, {"other"_kw, 3}}));
  // Bounds are clamped to 0..100, a key held with nil becomes 0.0, absent keys take their defaults
  // and unknown keys are dropped.
  EXPECT_EQ(cleaned, filters({{"cost-lo"_kw, 0.0}, {"cost-hi"_kw, 100.0}, {"presence-hi"_kw, 0.0}}));
  // The bounds went in as integers; cleaning also turns them into doubles.
  EXPECT_TRUE(cleaned.get("cost-hi"_kw).is_double());

  // :cost-hi held with nil selects nobody; a map without it keeps everybody.
  const Value report = four_user_report();
  // The upper bound becomes 0.0, so the kept range ends at rank ceil(0) = 0. The raw map goes
  // straight to overview, which cleans the filters itself.
  EXPECT_EQ(overview(report, Value::map({{"cost-hi"_kw, Value()}})).get("selected-user-count"_kw), Value(0));
  EXPECT_EQ(overview(report, Value::map({{"cost-lo"_kw, 0}})).get("selected-user-count"_kw), Value(4));
  EXPECT_EQ(overview(report, filters({{"cost-lo"_kw, 80.0}, {"cost-hi"_kw, 20.0}})).get("selected-user-count"_kw),
            Value(0));
}

TEST(AdminMetricsOverview, SectionsFallBackToReportTotalsWhenNoSelectedUserUsedTheFeature) {
  // The users' presence adds up to 8 hours while the totals say 40, and the costs differ likewise,
  // so each figure below shows which source it came from.
  const Value report = edn::read(R"({:active-user-count 4 :total-user-count 18
     :totals {:presence-hours 40.0 :cost 124.5}
     :by-feature [{:feature :asset-loading :cost 10.0 :quantity 800.0 :events 30}
                  {:feature :asset-loading :cost 1.5 :quantity 50.0 :events 3}
                  {:feature :speech-transcription :cost 89.0 :quantity 5.0 :events 170}]
     :by-user [{:user-id "a" :cost 3.0 :presence-hours 6.0
                :features {:speech-transcription {:quantity 5.0 :cost 2.0}}}
               {:user-id "b" :cost 1.0 :presence-hours 2.0 :features {}}]})");
  const Value o = overview(report);
  const Value assets = o.get("assets"_kw);
  // Neither user has asset-loading, so the section adds the two :by-feature rows, 800 + 50 and 10
  // + 1.5, and takes the report's 4 active users and 40 hours. The selected presence still comes
  // from the users, 6 + 2 = 8, and the share is 1.0, not 40 / 8.
  EXPECT_EQ(assets, Value::map({{"quantity"_kw, 850.0},
                                {"cost"_kw, 11.5},
                                {"primary"_kw, 11.5},
                                {"active-user-count"_kw, 4},
                                {"average-per-active-user"_kw, 11.5 / 4},
                                {"presence-hours"_kw, 40.0},
                                {"selected-presence-hours"_kw, 8.0},
                                {"presence-share"_kw, 1.0},
                                {"cost-per-presence-hour"_kw, 11.5 / 40},
                                {"feature"_kw, "asset-loading"_kw},
                                {"mode"_kw, "cost"_kw}}));
  EXPECT_EQ(feature_totals(report, "asset-loading"_kw),
            Value::map({{"cost"_kw, 11.5}, {"quantity"_kw, 850.0}, {"events"_kw, 33}}));
  // The speech section has a per-user breakdown; its own bounds apply there only.
  EXPECT_EQ(o.get("speech"_kw).get("active-user-count"_kw), Value(1));
  // Only user a has speech use: 6 of the 8 selected hours.
  EXPECT_EQ(o.get("speech"_kw).get("presence-share"_kw), Value(0.75));

  // No users at all: every section from the totals; selected presence falls back to the report's.
  const Value bare = report.assoc("by-user"_kw, Value::vector({}));
  // A speech bound of 90 would drop low-ranked users, but with no users to rank the totals are
  // used whole and the bound has no effect.
  const Value none = overview(bare, filters({{"speech-lo"_kw, 90.0}}));
  EXPECT_EQ(none.get("selected-user-count"_kw), Value(0));
  EXPECT_EQ(none.get("speech"_kw).get("quantity"_kw), Value(5.0));
  EXPECT_EQ(none.get("speech"_kw).get("selected-presence-hours"_kw), Value(40.0));
  // Without presence hours the share is 0.0.
  const Value no_presence = overview(bare.assoc("totals"_kw, Value::map({{"cost"_kw, 1.0}})));
  EXPECT_EQ(no_presence.get("analysis"_kw).get("presence-share"_kw), Value(0.0));
  // A ratio with nothing to divide by reads 0.0 rather than infinity or NaN.
  EXPECT_EQ(no_presence.get("analysis"_kw).get("cost-per-presence-hour"_kw), Value(0.0));
}

TEST(AdminMetricsOverview, QuantityModeMakesQuantitiesPrimaryButCostStillDividesCost) {
  const Value o = overview(four_user_report(), default_filters(), Value::map({{"speech"_kw, "quantity"_kw}}));
  const Value s = o.get("speech"_kw);
  EXPECT_EQ(s.get("mode"_kw), "quantity"_kw);
  EXPECT_EQ(s.get("primary"_kw), Value(600.0));
  // 600 / 3: the user called second is selected but has no speech use, so it is not among the
  // section's active users.
  EXPECT_EQ(s.get("average-per-active-user"_kw), Value(200.0));
  // Still cost over the hours of the three speech users, 2 + 4 + 6 = 12; the mode changes the
  // primary figure and the average only.
  EXPECT_EQ(s.get("cost-per-presence-hour"_kw), Value(26.0 / 12));
  // Other sections keep the default; an unknown mode acts as cost and is kept as given.
  EXPECT_EQ(o.get("analysis"_kw).get("mode"_kw), "cost"_kw);
  // The primary figure for the unknown mode is the cost sum, 5 + 12 + 9 = 26.
  const Value odd = overview(four_user_report(), default_filters(), Value::map({{"speech"_kw, "events"_kw}}));
  EXPECT_EQ(odd.get("speech"_kw).get("mode"_kw), "events"_kw);
  EXPECT_EQ(odd.get("speech"_kw).get("primary"_kw), Value(26.0));
  EXPECT_EQ(overview(four_user_report(), default_filters(), Value()).get("speech"_kw).get("mode"_kw), "cost"_kw);
}

TEST(AdminMetricsOverview, PeriodSummaryPrefersStoredRatiosAndUserStatsFallBack) {
  // The stored ratios disagree with the figures on purpose: dividing would give 124.5 / 40 =
  // 3.1125 per presence hour, 40 / 4 = 10 hours per user and 124.5 / 20 = 6.225 per active hour.
  // The stored 0.0 must win too, so zero counts as present.
  const Value stored = edn::read(R"({:active-user-count 4 :total-user-count 18
     :totals {:presence-hours 40.0 :active-hours 20.0 :cost 124.5 :estimated-cost-per-app-hour 9.0
              :average-presence-hours-per-active-user 11.0 :cost-per-active-hour 0.0}})");
  EXPECT_EQ(period_summary(stored), Value::map({{"presence-hours"_kw, 40.0},
                                                {"active-hours"_kw, 20.0},
                                                {"total-cost"_kw, 124.5},
                                                {"active-user-count"_kw, 4},
                                                {"cost-per-presence-hour"_kw, 9.0},
                                                {"average-presence-hours-per-active-user"_kw, 11.0},
                                                {"cost-per-active-hour"_kw, 0.0}}));
  EXPECT_EQ(user_stats(stored).get("total-user-count"_kw), Value(18));

  // Here the ratios are absent or held with nil, and both are worked out from the figures.
  const Value derived = edn::read(R"({:active-user-count 4.9
     :totals {:presence-hours 40.0 :active-hours 20.0 :cost 124.5 :estimated-cost-per-app-hour nil}})");
  const Value summary = period_summary(derived);
  EXPECT_EQ(summary.get("active-user-count"_kw), Value(4));
  EXPECT_EQ(summary.get("cost-per-presence-hour"_kw), Value(124.5 / 40));
  // 40 / 4: the active count of 4.9 is cut to 4 before it divides.
  EXPECT_EQ(summary.get("average-presence-hours-per-active-user"_kw), Value(10.0));
  EXPECT_EQ(summary.get("cost-per-active-hour"_kw), Value(124.5 / 20));
  // With no :total-user-count the active count stands in for it.
  EXPECT_EQ(user_stats(derived).get("total-user-count"_kw), Value(4));
  EXPECT_EQ(user_stats(Value::map()).get("total-user-count"_kw), Value(0));
}

// Figures that are not numbers read as 0.0 and never fail the overview.
TEST(AdminMetricsOverview, FiguresThatAreNotNumbersReadAsZero) {
  const Value report = edn::read(R"({:active-user-count "four" :total-user-count :many
     :totals {:presence-hours "40" :cost ##NaN :estimated-cost-per-app-hour "3"}
     :by-feature [{:feature :asset-loading :cost "1" :quantity 2.0 :events 1e300}
                  {:feature :asset-loading :cost 1.0 :quantity [1] :events 4}]
     :by-user [{:user-id "a" :cost "9" :presence-hours ##NaN :features {:speech-transcription {:quantity "5"}}}
               {:user-id "b" :cost 1.0 :presence-hours 2.0 :features [1 2]}
               "not a row"]})");
  const Value o = overview(report);
  // The text row counts as a selected user, with zeros for its figures.
  EXPECT_EQ(o.get("selected-user-count"_kw), Value(3));
  EXPECT_EQ(o.get("period-summary"_kw).get("presence-hours"_kw), Value(0.0));
  EXPECT_EQ(o.get("period-summary"_kw).get("total-cost"_kw), Value(0.0));
  EXPECT_EQ(o.get("period-summary"_kw).get("cost-per-presence-hour"_kw), Value(0.0));
  EXPECT_EQ(o.get("user-stats"_kw).get("total-user-count"_kw), Value(0));
  // A text "1" is not parsed: it adds 0.0, leaving the second row's 1.0. The quantity works the
  // same way, 2.0 plus nothing for the vector.
  EXPECT_EQ(o.get("assets"_kw).get("cost"_kw), Value(1.0));
  EXPECT_EQ(o.get("assets"_kw).get("quantity"_kw), Value(2.0));
  // 1e300 doesn't fit a 64-bit integer and counts as 0, so the sum is 0 + 4.
  EXPECT_EQ(feature_totals(report, "asset-loading"_kw).get("events"_kw), Value(4));
  EXPECT_EQ(o.get("speech"_kw).get("quantity"_kw), Value(0.0));
  EXPECT_EQ(overview(Value()).get("selected-user-count"_kw), Value(0));
  // Fractions are cut toward zero, so -3.7 gives -3 and not -4.
  EXPECT_EQ(safe_count(Value(-3.7)), -3);
  // 2^63 is the first double above the int64 range, where a plain cast would be undefined
  // behaviour; it has to be turned into 0 before any conversion.
  EXPECT_EQ(safe_count(Value(std::ldexp(1.0, 63))), 0);
}

}  // namespace admin_metrics_overview_test
}  // namespace zorva::app::state::admin_metrics_overview
