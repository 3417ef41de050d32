// Writing and reading the store against SQLite (in memory, one table
// (e, a, v, tx) with the three index orders eavt, aevt, avet as indexes,
// prepared statements): 10 000 entities x 10 attributes loaded as entity
// maps in one transaction and one entity per transaction; reading all
// attributes of one entity and a one-attribute update of one entity in its
// own transaction, on the 100 000-datom database.
//
// The store runs two schemas: plain attributes (in eavt and aevt only) and
// every attribute marked :db/index true (in all three, like the SQLite
// table).
//
// Two kinds of benchmark mean something only as the first work of a fresh
// process, and scripts/bench runs each of them alone: the first bulk load
// (what a user waits for the first time), and the memory per datom after
// 1M and 3M datoms loaded in transactions of 10 000 (the growth of the
// process's peak resident set over the load, every attribute indexed).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "core/edn.h"
#include "store/conn.h"
#include "store/db.h"
#include "store/impl/entity.h"
#include "store/index_access.h"
#include "store/tx.h"

namespace {

using namespace zorva;
using namespace zorva::store;

constexpr int kEntities = 10'000;
constexpr int kAttrs = 10;

std::string attr_name(int a) { return "bench/attr" + std::to_string(a); }

// Attribute a of entity e: texts for even attributes, numbers for odd ones.
bool is_text(int a) { return a % 2 == 0; }
std::string text_value(int e, int a) { return "value-" + std::to_string(e) + "-" + std::to_string(a); }
std::int64_t int_value(int e, int a) { return static_cast<std::int64_t>(e) * 100 + a; }

Value schema(bool indexed) {
  if (!indexed) return Value();
  MapBuilder b;
  for (int a = 0; a < kAttrs; ++a) b.assoc(Value::keyword(attr_name(a)), edn::read("{:db/index true}"));
  return std::move(b).build();
}

Value entity_map(int e) {
  MapBuilder m;
  for (int a = 0; a < kAttrs; ++a)
    m.assoc(Value::keyword(attr_name(a)), is_text(a) ? Value(text_value(e, a)) : Value(int_value(e, a)));
  return std::move(m).build();
}

const std::vector<Value>& entity_maps() {
  static const std::vector<Value> maps = [] {
    std::vector<Value> out;
    for (int e = 0; e < kEntities; ++e) out.push_back(entity_map(e));
    return out;
  }();
  return maps;
}

Value loaded_db(bool indexed) {
  return db::transact_tx_data(db::empty_db(schema(indexed)), Value::vector(entity_maps()))
      .get(Value::keyword("db-after"));
}

// --- SQLite ---------------------------------------------------------------------

void check(int rc, sqlite3* db, const char* what) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) {
    std::fprintf(stderr, "sqlite %s: %s\n", what, sqlite3_errmsg(db));
    std::abort();
  }
}

void exec(sqlite3* db, const char* sql) { check(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), db, sql); }

struct Sqlite {
  sqlite3* db = nullptr;
  sqlite3_stmt* insert = nullptr;
  sqlite3_stmt* select_entity = nullptr;
  sqlite3_stmt* remove = nullptr;
  std::int64_t tx = 536870913;

  Sqlite() {
    check(sqlite3_open(":memory:", &db), db, "open");
    exec(db, "CREATE TABLE datoms (e INTEGER NOT NULL, a TEXT NOT NULL, v NOT NULL, tx INTEGER NOT NULL)");
    exec(db, "CREATE INDEX eavt ON datoms (e, a, v, tx)");
    exec(db, "CREATE INDEX aevt ON datoms (a, e, v, tx)");
    exec(db, "CREATE INDEX avet ON datoms (a, v, e, tx)");
    check(sqlite3_prepare_v2(db, "INSERT INTO datoms VALUES (?1, ?2, ?3, ?4)", -1, &insert, nullptr), db, "prepare");
    check(sqlite3_prepare_v2(db, "SELECT a, v FROM datoms WHERE e = ?1", -1, &select_entity, nullptr), db, "prepare");
    check(sqlite3_prepare_v2(db, "DELETE FROM datoms WHERE e = ?1 AND a = ?2", -1, &remove, nullptr), db, "prepare");
  }
  ~Sqlite() {
    sqlite3_finalize(insert);
    sqlite3_finalize(select_entity);
    sqlite3_finalize(remove);
    sqlite3_close(db);
  }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  void add(int e, int a, const std::string& attr) {
    sqlite3_bind_int64(insert, 1, e + 1);
    sqlite3_bind_text(insert, 2, attr.c_str(), static_cast<int>(attr.size()), SQLITE_TRANSIENT);
    if (is_text(a)) {
      const std::string v = text_value(e, a);
      sqlite3_bind_text(insert, 3, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    } else {
      sqlite3_bind_int64(insert, 3, int_value(e, a));
    }
    sqlite3_bind_int64(insert, 4, tx);
    check(sqlite3_step(insert), db, "insert");
    sqlite3_reset(insert);
  }
  void add_entity(int e, const std::vector<std::string>& attrs) {
    for (int a = 0; a < kAttrs; ++a) add(e, a, attrs[a]);
  }
};

std::vector<std::string> attr_names() {
  std::vector<std::string> out;
  for (int a = 0; a < kAttrs; ++a) out.push_back(":" + attr_name(a));
  return out;
}

void load_all(Sqlite& s) {
  const std::vector<std::string> attrs = attr_names();
  exec(s.db, "BEGIN");
  for (int e = 0; e < kEntities; ++e) s.add_entity(e, attrs);
  exec(s.db, "COMMIT");
}

// --- bulk load --------------------------------------------------------------------

void BM_BulkLoad_Store(benchmark::State& state) {
  const Value empty = db::empty_db(schema(state.range(0) != 0));
  const Value data = Value::vector(entity_maps());
  for (auto _ : state) benchmark::DoNotOptimize(db::transact_tx_data(empty, data));
  state.SetItemsProcessed(state.iterations() * kEntities * kAttrs);
  state.SetLabel(state.range(0) ? "store, all attributes indexed" : "store, plain attributes");
}
BENCHMARK(BM_BulkLoad_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The same load once: what a user waits for the first time, when it is the
// first work of its process (scripts/bench runs it alone in fresh processes).
void BM_BulkLoad_Store_FirstInProcess(benchmark::State& state) {
  const Value empty = db::empty_db(schema(state.range(0) != 0));
  const Value data = Value::vector(entity_maps());
  for (auto _ : state) benchmark::DoNotOptimize(db::transact_tx_data(empty, data));
}
BENCHMARK(BM_BulkLoad_Store_FirstInProcess)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_BulkLoad_Sqlite(benchmark::State& state) {
  for (auto _ : state) {
    Sqlite s;
    load_all(s);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kEntities * kAttrs);
  state.SetLabel("sqlite");
}
BENCHMARK(BM_BulkLoad_Sqlite)->Unit(benchmark::kMillisecond);

// --- one entity per transaction -----------------------------------------------------

void BM_EntityPerTx_Store(benchmark::State& state) {
  const Value s = schema(state.range(0) != 0);
  std::vector<Value> txs;
  for (const Value& m : entity_maps()) txs.push_back(Value::vector({m}));
  for (auto _ : state) {
    Value conn = conn::create_conn(s);
    for (const Value& tx : txs) conn::transact(conn, tx);
    benchmark::DoNotOptimize(conn);
  }
  state.SetItemsProcessed(state.iterations() * kEntities * kAttrs);
  state.SetLabel(state.range(0) ? "store, all attributes indexed" : "store, plain attributes");
}
BENCHMARK(BM_EntityPerTx_Store)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_EntityPerTx_Sqlite(benchmark::State& state) {
  const std::vector<std::string> attrs = attr_names();
  for (auto _ : state) {
    Sqlite s;
    for (int e = 0; e < kEntities; ++e) {
      exec(s.db, "BEGIN");
      s.add_entity(e, attrs);
      exec(s.db, "COMMIT");
      ++s.tx;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEntities * kAttrs);
  state.SetLabel("sqlite");
}
BENCHMARK(BM_EntityPerTx_Sqlite)->Unit(benchmark::kMillisecond);

// --- reading one entity ---------------------------------------------------------------

// All datoms of one entity from eavt, the way the query engine reads them.
void BM_EntityRead_StoreDatoms(benchmark::State& state) {
  const Value dbv = loaded_db(false);
  const db::DB& db = db::db_of(dbv);
  std::int64_t e = 1;
  for (auto _ : state) {
    db::SearchPattern p;
    p.e = db::EntityId(e);
    std::size_t n = 0;
    std::int64_t sum = 0;
    for (const db::Datom& d : db::search(db, p)) {
      ++n;
      sum += d.v.kind() == Kind::int64 ? d.v.as_int() : static_cast<std::int64_t>(d.v.as_string().size());
    }
    benchmark::DoNotOptimize(sum);
    if (n != kAttrs) state.SkipWithError("wrong attribute count");
    e = e % kEntities + 1;
  }
  state.SetLabel("store, eavt walk");
}
BENCHMARK(BM_EntityRead_StoreDatoms);

// The same walk straight over the eavt slice, chunk by chunk.
void BM_EntityRead_StoreSlice(benchmark::State& state) {
  const Value dbv = loaded_db(false);
  const db::DB& db = db::db_of(dbv);
  std::int64_t e = 1;
  for (auto _ : state) {
    std::size_t n = 0;
    std::int64_t sum = 0;
    db.eavt()
        .slice(db::Datom{db::EntityId(e), Value(), Value(), db::kTxFloor},
               db::Datom{db::EntityId(e), Value(), Value(), db::kTxCeiling})
        .for_each_chunk([&](std::span<const db::Datom> run) {
          for (const db::Datom& d : run) {
            ++n;
            sum += d.v.kind() == Kind::int64 ? d.v.as_int() : static_cast<std::int64_t>(d.v.as_string().size());
          }
        });
    benchmark::DoNotOptimize(sum);
    if (n != kAttrs) state.SkipWithError("wrong attribute count");
    e = e % kEntities + 1;
  }
  state.SetLabel("store, eavt slice");
}
BENCHMARK(BM_EntityRead_StoreSlice);

// An entity view, touched: every attribute loaded into its map.
void BM_EntityRead_StoreTouch(benchmark::State& state) {
  const Value db = loaded_db(false);
  std::int64_t e = 1;
  for (auto _ : state) {
    Value view = impl::entity::entity(db, Value(e));
    if (view.count() != kAttrs) state.SkipWithError("wrong attribute count");
    e = e % kEntities + 1;
  }
  state.SetLabel("store, entity view touched");
}
BENCHMARK(BM_EntityRead_StoreTouch);

void BM_EntityRead_Sqlite(benchmark::State& state) {
  Sqlite s;
  load_all(s);
  int e = 1;
  for (auto _ : state) {
    sqlite3_bind_int64(s.select_entity, 1, e);
    std::size_t n = 0;
    std::int64_t sum = 0;
    while (sqlite3_step(s.select_entity) == SQLITE_ROW) {
      ++n;
      sum += sqlite3_column_type(s.select_entity, 1) == SQLITE_INTEGER ? sqlite3_column_int64(s.select_entity, 1)
                                                                       : sqlite3_column_bytes(s.select_entity, 1);
      benchmark::DoNotOptimize(sqlite3_column_text(s.select_entity, 0));
    }
    sqlite3_reset(s.select_entity);
    benchmark::DoNotOptimize(sum);
    if (n != kAttrs) state.SkipWithError("wrong attribute count");
    e = e % kEntities + 1;
  }
  state.SetLabel("sqlite");
}
BENCHMARK(BM_EntityRead_Sqlite);

// --- one-attribute update ---------------------------------------------------------------

void BM_Update_Store(benchmark::State& state) {
  Value conn = conn::conn_from_db(loaded_db(state.range(0) != 0));
  const Value attr = Value::keyword(attr_name(1));
  const Value add = Value::keyword("db/add");
  std::int64_t e = 1, n = 0;
  for (auto _ : state) {
    conn::transact(conn, Value::vector({Value::vector({add, Value(e), attr, Value(++n)})}));
    e = e % kEntities + 1;
  }
  state.SetLabel(state.range(0) ? "store, all attributes indexed" : "store, plain attributes");
}
BENCHMARK(BM_Update_Store)->Arg(0)->Arg(1);

void BM_Update_Sqlite(benchmark::State& state) {
  Sqlite s;
  load_all(s);
  const std::string attr = ":" + attr_name(1);
  int e = 1;
  std::int64_t n = 0;
  for (auto _ : state) {
    exec(s.db, "BEGIN");
    sqlite3_bind_int64(s.remove, 1, e);
    sqlite3_bind_text(s.remove, 2, attr.c_str(), static_cast<int>(attr.size()), SQLITE_STATIC);
    check(sqlite3_step(s.remove), s.db, "delete");
    sqlite3_reset(s.remove);
    sqlite3_bind_int64(s.insert, 1, e);
    sqlite3_bind_text(s.insert, 2, attr.c_str(), static_cast<int>(attr.size()), SQLITE_STATIC);
    sqlite3_bind_int64(s.insert, 3, ++n);
    sqlite3_bind_int64(s.insert, 4, ++s.tx);
    check(sqlite3_step(s.insert), s.db, "insert");
    sqlite3_reset(s.insert);
    exec(s.db, "COMMIT");
    e = e % kEntities + 1;
  }
  state.SetLabel("sqlite");
}
BENCHMARK(BM_Update_Sqlite);

// --- peak memory per datom -----------------------------------------------------------

constexpr int kEntitiesPerBatch = 1'000;

// Resets the peak resident set to the current one (Linux 4.0 and later).
void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

// A size field of /proc/self/status, in bytes.
std::int64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return 0;
}

// Runs load(datoms) once and reports the growth of the peak per datom.
template <class F>
void peak_per_datom(benchmark::State& state, F load) {
  const std::int64_t datoms = state.range(0);
  for (auto _ : state) {
    reset_peak();
    const std::int64_t before = status_bytes("VmRSS");
    load(static_cast<int>(datoms / kAttrs));
    state.counters["bytes_per_datom"] =
        static_cast<double>(status_bytes("VmHWM") - before) / static_cast<double>(datoms);
  }
}

void BM_MemoryPerDatom_Store(benchmark::State& state) {
  peak_per_datom(state, [&](int entities) {
    Value db = db::empty_db(schema(true));
    for (int first = 0; first < entities; first += kEntitiesPerBatch) {
      VectorBuilder tx;
      for (int e = first; e < first + kEntitiesPerBatch && e < entities; ++e) tx.conj(entity_map(e));
      db = db::transact_tx_data(db, std::move(tx).build()).get(Value::keyword("db-after"));
    }
    if (static_cast<int>(db::db_of(db).count()) != entities * kAttrs) state.SkipWithError("wrong datom count");
  });
}
BENCHMARK(BM_MemoryPerDatom_Store)->Arg(1'000'000)->Arg(3'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_MemoryPerDatom_Sqlite(benchmark::State& state) {
  peak_per_datom(state, [&](int entities) {
    Sqlite s;
    const std::vector<std::string> attrs = attr_names();
    for (int first = 0; first < entities; first += kEntitiesPerBatch, ++s.tx) {
      exec(s.db, "BEGIN");
      for (int e = first; e < first + kEntitiesPerBatch && e < entities; ++e) s.add_entity(e, attrs);
      exec(s.db, "COMMIT");
    }
  });
}
BENCHMARK(BM_MemoryPerDatom_Sqlite)->Arg(1'000'000)->Arg(3'000'000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
