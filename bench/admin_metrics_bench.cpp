// The usage-metrics overview of a 5 000-user report under non-default filters (two user filters
// and three per-user feature sections: five rankings), beside its peer, five std::stable_sort
// calls over 5 000 (double, index) pairs, the rankings alone. Aim: under 20x the peer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "app/state/admin_metrics_overview.h"
#include "core/random.h"

namespace {

using zorva::Value;
using namespace zorva::literals;
namespace overview = zorva::app::state::admin_metrics_overview;

// The report and the peer's key arrays both take their size from this, which keeps the two timings
// comparable.
constexpr int kUsers = 5000;

// Costs and presence drawn from small ranges so that ties occur; a quarter of the users never used
// a given feature.
Value make_report(zorva::Random& rnd) {
  zorva::VectorBuilder users(kUsers);
  const Value features[] = {"speech-transcription"_kw, "transcript-analysis"_kw, "asset-loading"_kw};
  for (int i = 0; i < kUsers; ++i) {
    zorva::MapBuilder f;
    for (const Value& feature : features) {
      // The draw is 0 to 3 and only 0 means unused. An unused feature still gets an entry, with
      // cost and quantity 0.0 and an event count drawn as usual. Its cost and quantity draws are
      // skipped, so changing this rule shifts the random values that follow.
      const bool used = rnd.next_below(4) != 0;
      f.assoc(feature, Value::map({{"cost"_kw, used ? rnd.next_double() * 10 : 0.0},
                                   {"quantity"_kw, used ? static_cast<double>(rnd.next_below(1000000)) : 0.0},
                                   {"events"_kw, static_cast<std::int64_t>(rnd.next_below(100))}}));
    }
    // The casts come before the divisions so that fractions survive: a cost draw of 499 gives
    // 124.75, not 124. With 500 possible costs for 5000 users, about ten share each value;
    // presence has 200 values in steps of 0.5, so about 25 share each.
    users.conj(Value::map({{"user-id"_kw, "user-" + std::to_string(i)},
                           {"user-name"_kw, "User " + std::to_string(i)},
                           {"cost"_kw, static_cast<double>(rnd.next_below(500)) / 4},
                           {"quantity"_kw, rnd.next_double() * 100},
                           {"events"_kw, static_cast<std::int64_t>(rnd.next_below(500))},
                           {"presence-hours"_kw, static_cast<double>(rnd.next_below(200)) / 2},
                           {"active-hours"_kw, rnd.next_double() * 50},
                           {"cost-per-active-hour"_kw, rnd.next_double()},
                           {"features"_kw, std::move(f).build()}}));
  }
  // The totals are fixed figures, not sums over the user rows, so the two need not agree.
  return Value::map(
      {{"period"_kw, "week"_kw},
       {"active-user-count"_kw, kUsers},
       {"total-user-count"_kw, kUsers * 2},
       {"totals"_kw, Value::map({{"cost"_kw, 1e5}, {"presence-hours"_kw, 2.5e5}, {"active-hours"_kw, 1e5}})},
       {"by-user"_kw, std::move(users).build()},
       {"by-feature"_kw, Value::vector({})}});
}

void BM_AdminOverview5000Users(benchmark::State& state) {
  zorva::Random rnd(7);
  // Built before the loop so that generating it is not timed; the fixed seed keeps the data the
  // same from run to run.
  const Value report = make_report(rnd);
  const Value filters = Value::map({{"cost-lo"_kw, 10.0},
                                    {"cost-hi"_kw, 90.0},
                                    {"presence-lo"_kw, 5.0},
                                    {"presence-hi"_kw, 95.0},
                                    {"speech-lo"_kw, 20.0},
                                    {"speech-hi"_kw, 80.0},
                                    {"analysis-lo"_kw, 0.0},
                                    {"analysis-hi"_kw, 50.0},
                                    {"asset-lo"_kw, 50.0},
                                    {"asset-hi"_kw, 100.0}});
  const Value display = Value::map({{"speech"_kw, "quantity"_kw}});
  std::int64_t selected = 0;
  for (auto _ : state) {
    Value o = overview::overview(report, filters, display);
    // Report and filters stay the same across iterations, so the count from the last one is enough
    // for the counter.
    selected = o.get("selected-user-count"_kw).as_int();
    benchmark::DoNotOptimize(o);
  }
  state.counters["selected"] = static_cast<double>(selected);
}
BENCHMARK(BM_AdminOverview5000Users)->Unit(benchmark::kMicrosecond);

void BM_Peer_FiveStableSorts5000(benchmark::State& state) {
  zorva::Random rnd(7);
  std::vector<std::pair<double, std::size_t>> keys[5];
  for (auto& k : keys) {
    for (std::size_t i = 0; i < kUsers; ++i) k.emplace_back(static_cast<double>(rnd.next_below(500)) / 4, i);
  }
  for (auto _ : state) {
    for (const auto& k : keys) {
      // Sorting in place would hand later iterations sorted input, so each sort gets a fresh copy,
      // and the copying counts in the peer's time.
      auto copy = k;
      // Only the double is compared; stability keeps equal keys in index order, so (2.5, 3) stays
      // ahead of (2.5, 9).
      std::stable_sort(copy.begin(), copy.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      benchmark::DoNotOptimize(copy.data());
    }
  }
}
BENCHMARK(BM_Peer_FiveStableSorts5000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
