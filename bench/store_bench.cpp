// The store's persistent index against std::set (the mutable peer): inserting
// random datoms one by one, and walking them all; and searches by entity and
// by entity and attribute on a 100 000-datom database.
#include <benchmark/benchmark.h>

#include <random>
#include <set>
#include <vector>

#include "store/datom.h"
#include "store/db.h"
#include "store/impl/persistent_sorted_set/persistent_sorted_set.h"
#include "store/index_access.h"
#include "store/value_order.h"

namespace {

using namespace zorva;
using namespace zorva::store::db;
namespace pss = zorva::store::impl::persistent_sorted_set;

using EavtSet = pss::PersistentSortedSet<Datom, CmpEavt>;

struct LessEavt {
  bool operator()(const Datom& x, const Datom& y) const { return CmpEavtQuick{}(x, y) < 0; }
};

constexpr std::size_t kInsertCount = 1'000'000;

// Random datoms over 20 attributes, entity ids spread over the whole count.
const std::vector<Datom>& random_datoms() {
  static const std::vector<Datom> datoms = [] {
    std::mt19937_64 rng(42);
    std::vector<Value> attrs;
    for (int i = 0; i < 20; ++i) attrs.push_back(Value::keyword("bench", "attr" + std::to_string(i)));
    std::vector<Datom> out;
    out.reserve(kInsertCount);
    for (std::size_t i = 0; i < kInsertCount; ++i) {
      out.push_back(Datom{EntityId(static_cast<std::int64_t>(rng() % kInsertCount) + 1), attrs[rng() % attrs.size()],
                          Value(static_cast<std::int64_t>(rng() % 1000000)), kTxFloor + 1});
    }
    return out;
  }();
  return datoms;
}

void BM_InsertPersistentSet(benchmark::State& state) {
  const auto& datoms = random_datoms();
  for (auto _ : state) {
    EavtSet s;
    for (const Datom& d : datoms) s = s.conj(d, CmpEavtQuick{});
    benchmark::DoNotOptimize(s.count());
  }
  state.SetItemsProcessed(state.iterations() * datoms.size());
}
BENCHMARK(BM_InsertPersistentSet)->Unit(benchmark::kMillisecond);

void BM_InsertStdSet(benchmark::State& state) {
  const auto& datoms = random_datoms();
  for (auto _ : state) {
    std::set<Datom, LessEavt> s;
    for (const Datom& d : datoms) s.insert(d);
    benchmark::DoNotOptimize(s.size());
  }
  state.SetItemsProcessed(state.iterations() * datoms.size());
}
BENCHMARK(BM_InsertStdSet)->Unit(benchmark::kMillisecond);

void BM_IteratePersistentSet(benchmark::State& state) {
  EavtSet s;
  for (const Datom& d : random_datoms()) s = s.conj(d, CmpEavtQuick{});
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const Datom& d : s.all()) sum += d.e.value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * s.count());
}
BENCHMARK(BM_IteratePersistentSet)->Unit(benchmark::kMillisecond);

void BM_IteratePersistentSetChunked(benchmark::State& state) {
  EavtSet s;
  for (const Datom& d : random_datoms()) s = s.conj(d, CmpEavtQuick{});
  for (auto _ : state) {
    std::int64_t sum = 0;
    s.all().for_each_chunk([&](std::span<const Datom> run) {
      for (const Datom& d : run) sum += d.e.value();
    });
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * s.count());
}
BENCHMARK(BM_IteratePersistentSetChunked)->Unit(benchmark::kMillisecond);

void BM_IterateStdSet(benchmark::State& state) {
  std::set<Datom, LessEavt> s(random_datoms().begin(), random_datoms().end());
  for (auto _ : state) {
    std::int64_t sum = 0;
    for (const Datom& d : s) sum += d.e.value();
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * s.size());
}
BENCHMARK(BM_IterateStdSet)->Unit(benchmark::kMillisecond);

// 10 000 entities with ten attributes each. Never released: it outlives the
// value layer's per-thread release queue at exit.
const Value& search_db() {
  static const Value& db = *new Value([] {
    Value v = empty_db();
    const DB& empty = db_of(v);
    DbFields f = empty.fields();
    for (std::int64_t e = 1; e <= 10000; ++e) {
      for (int a = 0; a < 10; ++a) {
        Datom d{EntityId(e), Value::keyword("bench", "attr" + std::to_string(a)), Value(e * 10 + a), kTxFloor + 1};
        f.eavt = f.eavt.conj(d, CmpEavtQuick{});
        f.aevt = f.aevt.conj(d, CmpAevtQuick{});
      }
    }
    f.max_eid = EntityId(10000);
    return Value(empty.with_fields(std::move(f)));
  }());
  return db;
}

void BM_SearchByEntity(benchmark::State& state) {
  const DB& db = db_of(search_db());
  std::mt19937_64 rng(7);
  std::size_t found = 0;
  for (auto _ : state) {
    SearchPattern p;
    p.e = EntityId(static_cast<std::int64_t>(rng() % 10000) + 1);
    for (const Datom& d : search(db, p)) found += d.e.value() > 0;
  }
  benchmark::DoNotOptimize(found);
  state.counters["datoms_per_search"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SearchByEntity);

void BM_SearchByEntityAttribute(benchmark::State& state) {
  const DB& db = db_of(search_db());
  std::vector<Value> attrs;
  for (int a = 0; a < 10; ++a) attrs.push_back(Value::keyword("bench", "attr" + std::to_string(a)));
  std::mt19937_64 rng(7);
  std::size_t found = 0;
  for (auto _ : state) {
    SearchPattern p;
    p.e = EntityId(static_cast<std::int64_t>(rng() % 10000) + 1);
    p.a = attrs[rng() % attrs.size()];
    for (const Datom& d : search(db, p)) found += d.e.value() > 0;
  }
  benchmark::DoNotOptimize(found);
  state.counters["datoms_per_search"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_SearchByEntityAttribute);

}  // namespace

BENCHMARK_MAIN();
