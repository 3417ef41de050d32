// Queries and pulls on a database value beside SQLite on the same data (an
// in-memory table datoms(e, a, v, tx) with the three index orders eavt, aevt
// and avet as indexes, loaded in one transaction):
//  - the three-clause join [?a :x ?b] [?b :y ?c] [?c :z ?d] over N rows per
//    attribute (N = 10 000 and 20 000, to show the growth);
//  - a lookup of one entity by a unique attribute;
//  - pull-many of 2 000 entities with a depth-3 pattern;
//  - the transitive closure of a 300-node chain: a recursive rule beside a
//    recursive common table expression.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdint>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/edn.h"
#include "store/db.h"
#include "store/pull_api.h"
#include "store/query.h"
#include "store/value_order.h"

namespace {

using namespace zorva;
using namespace zorva::store;
using db::Datom;

struct Fact {
  std::int64_t e;
  const char* a;
  Value v;
};

// Chains a -> b -> c -> d: entity a has :x b, b has :y c, c has :z d, for
// n chains; the entity ids are shuffled so that no index order helps.
std::vector<Fact> chain_facts(std::int64_t n) {
  std::vector<std::int64_t> ids(static_cast<std::size_t>(4 * n));
  for (std::size_t i = 0; i < ids.size(); ++i) ids[i] = static_cast<std::int64_t>(i) + 1;
  std::mt19937_64 rng(7);
  std::shuffle(ids.begin(), ids.end(), rng);
  std::vector<Fact> out;
  for (std::int64_t i = 0; i < n; ++i) {
    const std::int64_t a = ids[i], b = ids[n + i], c = ids[2 * n + i], d = ids[3 * n + i];
    out.push_back({a, "x", Value(b)});
    out.push_back({b, "y", Value(c)});
    out.push_back({c, "z", Value(d)});
  }
  return out;
}

// 10 000 people with a unique id, a name and two friends each.
std::vector<Fact> people_facts() {
  constexpr std::int64_t kPeople = 10000;
  std::vector<Fact> out;
  std::mt19937_64 rng(11);
  for (std::int64_t e = 1; e <= kPeople; ++e) {
    out.push_back({e, "p/id", Value("person-" + std::to_string(e))});
    out.push_back({e, "p/name", Value("Name " + std::to_string(e))});
    out.push_back({e, "p/age", Value(static_cast<std::int64_t>(rng() % 90))});
    for (int k = 0; k < 2; ++k) out.push_back({e, "p/friend", Value(static_cast<std::int64_t>(1 + rng() % kPeople))});
  }
  return out;
}

const char* kSchema =
    "{:p/id {:db/unique :db.unique/identity}"
    " :p/friend {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}}";

Value build_db(const std::vector<Fact>& facts) {
  Value empty = db::empty_db(edn::read(kSchema));
  const db::DB& base = db::db_of(empty);
  db::DbFields f = base.fields();
  for (const Fact& x : facts) {
    Datom d{db::EntityId(x.e), Value::keyword(x.a), x.v, db::kTxFloor + 1};
    f.eavt = f.eavt.conj(d, db::CmpEavtQuick{});
    f.aevt = f.aevt.conj(d, db::CmpAevtQuick{});
    if (base.props().has(d.a, db::kPropIndex)) f.avet = f.avet.conj(d, db::CmpAvetQuick{});
    f.max_eid = std::max(f.max_eid, db::EntityId(x.e));
  }
  return Value(base.with_fields(std::move(f)));
}

// --- SQLite peer ----------------------------------------------------------------

class Sqlite {
 public:
  explicit Sqlite(const std::vector<Fact>& facts) {
    check(sqlite3_open(":memory:", &db_));
    exec("CREATE TABLE datoms (e INTEGER, a TEXT, v, tx INTEGER)");
    exec("BEGIN");
    sqlite3_stmt* ins = prepare("INSERT INTO datoms VALUES (?, ?, ?, 1)");
    for (const Fact& f : facts) {
      sqlite3_bind_int64(ins, 1, f.e);
      sqlite3_bind_text(ins, 2, f.a, -1, SQLITE_STATIC);
      if (f.v.is_int())
        sqlite3_bind_int64(ins, 3, f.v.as_int());
      else
        sqlite3_bind_text(ins, 3, std::string(f.v.as_string()).c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(ins) != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(db_));
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    exec("COMMIT");
    exec("CREATE INDEX eavt ON datoms (e, a, v, tx)");
    exec("CREATE INDEX aevt ON datoms (a, e, v, tx)");
    exec("CREATE INDEX avet ON datoms (a, v, e, tx)");
    exec("ANALYZE");
  }
  ~Sqlite() { sqlite3_close(db_); }
  Sqlite(const Sqlite&) = delete;
  Sqlite& operator=(const Sqlite&) = delete;

  sqlite3_stmt* prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    check(sqlite3_prepare_v2(db_, sql, -1, &s, nullptr));
    return s;
  }

 private:
  void exec(const char* sql) { check(sqlite3_exec(db_, sql, nullptr, nullptr, nullptr)); }
  void check(int rc) {
    if (rc != SQLITE_OK) throw std::runtime_error(db_ ? sqlite3_errmsg(db_) : "sqlite");
  }
  sqlite3* db_ = nullptr;
};

// Runs a query of two integer columns once per iteration, reading every row.
void run_sqlite_pairs(benchmark::State& state, Sqlite& sql, const char* text, std::size_t expected_rows) {
  sqlite3_stmt* s = sql.prepare(text);
  std::size_t rows = 0;
  for (auto _ : state) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    while (sqlite3_step(s) == SQLITE_ROW) out.emplace_back(sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1));
    sqlite3_reset(s);
    rows = out.size();
    benchmark::DoNotOptimize(out);
  }
  sqlite3_finalize(s);
  if (rows != expected_rows) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}

// --- the join -------------------------------------------------------------------

void BM_JoinThreeClauses(benchmark::State& state) {
  const std::vector<Fact> facts = chain_facts(state.range(0));
  Value d = build_db(facts);
  Value query = edn::read("[:find ?a ?d :where [?a :x ?b] [?b :y ?c] [?c :z ?d]]");
  std::size_t rows = 0;
  for (auto _ : state) {
    Value result = query::q(query, {d});
    rows = result.count();
    benchmark::DoNotOptimize(result);
  }
  if (rows != static_cast<std::size_t>(state.range(0))) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_JoinThreeClauses)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_JoinThreeClausesSqlite(benchmark::State& state) {
  Sqlite sql(chain_facts(state.range(0)));
  run_sqlite_pairs(state, sql,
                   "SELECT x.e, z.v FROM datoms x JOIN datoms y ON y.a = 'y' AND y.e = x.v"
                   " JOIN datoms z ON z.a = 'z' AND z.e = y.v WHERE x.a = 'x'",
                   static_cast<std::size_t>(state.range(0)));
}
BENCHMARK(BM_JoinThreeClausesSqlite)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond);

// --- a bound lookup by a unique attribute ------------------------------------------

const std::vector<Fact>& people() {
  static const std::vector<Fact> f = people_facts();
  return f;
}

void BM_LookupByUniqueAttribute(benchmark::State& state) {
  Value d = build_db(people());
  Value query = edn::read("[:find ?e . :in $ ?id :where [?e :p/id ?id]]");
  std::vector<Value> ids;
  for (int i = 1; i <= 10000; i += 97) ids.push_back(Value("person-" + std::to_string(i)));
  std::size_t i = 0;
  for (auto _ : state) {
    Value e = query::q(query, {d, ids[i++ % ids.size()]});
    benchmark::DoNotOptimize(e);
  }
}
BENCHMARK(BM_LookupByUniqueAttribute)->Unit(benchmark::kMicrosecond);

void BM_LookupByUniqueAttributeSqlite(benchmark::State& state) {
  Sqlite sql(people());
  sqlite3_stmt* s = sql.prepare("SELECT e FROM datoms WHERE a = 'p/id' AND v = ?");
  std::vector<std::string> ids;
  for (int i = 1; i <= 10000; i += 97) ids.push_back("person-" + std::to_string(i));
  std::size_t i = 0;
  for (auto _ : state) {
    sqlite3_bind_text(s, 1, ids[i++ % ids.size()].c_str(), -1, SQLITE_STATIC);
    std::int64_t e = 0;
    if (sqlite3_step(s) == SQLITE_ROW) e = sqlite3_column_int64(s, 0);
    sqlite3_reset(s);
    benchmark::DoNotOptimize(e);
  }
  sqlite3_finalize(s);
}
BENCHMARK(BM_LookupByUniqueAttributeSqlite)->Unit(benchmark::kMicrosecond);

// --- pull-many with a depth-3 pattern ---------------------------------------------

void BM_PullManyDepth3(benchmark::State& state) {
  Value d = build_db(people());
  Value pattern = edn::read("[:p/name :p/age {:p/friend [:p/name {:p/friend [:p/name]}]}]");
  VectorBuilder b;
  for (std::int64_t e = 1; e <= 2000; ++e) b.conj(Value(e * 5));
  Value ids = std::move(b).build();
  for (auto _ : state) {
    Value result = pull_api::pull_many(d, pattern, ids);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(BM_PullManyDepth3)->Unit(benchmark::kMillisecond);

// The same nested reads with prepared statements: each entity's attributes
// by entity id, then its friends' the same way, three levels down.
void BM_PullManyDepth3Sqlite(benchmark::State& state) {
  Sqlite sql(people());
  sqlite3_stmt* s = sql.prepare("SELECT a, v FROM datoms WHERE e = ? AND a BETWEEN 'p/age' AND 'p/name'");
  struct Entity {
    std::string name;
    std::int64_t age = 0;
    std::vector<std::int64_t> friends;
  };
  auto read_entity = [&](std::int64_t e) {
    Entity out;
    sqlite3_bind_int64(s, 1, e);
    while (sqlite3_step(s) == SQLITE_ROW) {
      std::string a = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
      if (a == "p/name")
        out.name = reinterpret_cast<const char*>(sqlite3_column_text(s, 1));
      else if (a == "p/age")
        out.age = sqlite3_column_int64(s, 1);
      else if (a == "p/friend")
        out.friends.push_back(sqlite3_column_int64(s, 1));
    }
    sqlite3_reset(s);
    return out;
  };
  for (auto _ : state) {
    std::size_t names = 0;
    for (std::int64_t e = 1; e <= 2000; ++e) {
      Entity root = read_entity(e * 5);
      names += root.name.size();
      for (std::int64_t f : root.friends) {
        Entity friend1 = read_entity(f);
        names += friend1.name.size();
        for (std::int64_t g : friend1.friends) names += read_entity(g).name.size();
      }
    }
    benchmark::DoNotOptimize(names);
  }
  sqlite3_finalize(s);
}
BENCHMARK(BM_PullManyDepth3Sqlite)->Unit(benchmark::kMillisecond);

// --- a recursive rule: the transitive closure of a chain ------------------------------

// 1 -> 2 -> ... -> n through :next.
std::vector<Fact> next_chain(std::int64_t n) {
  std::vector<Fact> out;
  for (std::int64_t i = 1; i < n; ++i) out.push_back({i, "next", Value(i + 1)});
  return out;
}

constexpr std::int64_t kChainNodes = 300;
constexpr std::size_t kChainPairs = kChainNodes * (kChainNodes - 1) / 2;

// The call binds no argument, so the rule is solved in rounds, each joining
// the chain's edges with the pairs the round before found.
void BM_TransitiveClosureRule(benchmark::State& state) {
  Value d = build_db(next_chain(kChainNodes));
  Value query = edn::read("[:find ?a ?b :in $ % :where (reach ?a ?b)]");
  Value rules = edn::read(
      "[[(reach ?a ?b) [?a :next ?b]]"
      " [(reach ?a ?b) [?a :next ?c] (reach ?c ?b)]]");
  std::size_t rows = 0;
  for (auto _ : state) {
    Value result = query::q(query, {d, rules});
    rows = result.count();
    benchmark::DoNotOptimize(result);
  }
  if (rows != kChainPairs) state.SkipWithError("wrong row count");
  state.counters["rows"] = static_cast<double>(rows);
}
BENCHMARK(BM_TransitiveClosureRule)->Unit(benchmark::kMillisecond);

void BM_TransitiveClosureSqlite(benchmark::State& state) {
  Sqlite sql(next_chain(kChainNodes));
  run_sqlite_pairs(state, sql,
                   "WITH RECURSIVE reach(a, b) AS ("
                   " SELECT e, v FROM datoms WHERE a = 'next'"
                   " UNION SELECT r.a, d.v FROM reach r JOIN datoms d ON d.a = 'next' AND d.e = r.b)"
                   " SELECT a, b FROM reach",
                   kChainPairs);
}
BENCHMARK(BM_TransitiveClosureSqlite)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
