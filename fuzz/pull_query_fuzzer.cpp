// A pull pattern or a query with its inputs, over a small database that the input may extend:
//   {:tx <transaction data> :pull <pattern> :ids [<id> ...]}
//   {:tx <transaction data> :q <query> :args [<input> ...]}
// Besides not crashing or hanging (the fuzzer's -timeout; rule expansion capped at 50 levels and each
// query's work bounded) it must hold: every refusal is the store's own error type (zorva::Error); a transaction is
// either refused with the database value unchanged or leaves the indexes holding exactly the datoms of the entity
// index; a pull of many ids equals the pulls of each id; and a result made of data prints and reads back equal.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/async_dynamic.h"
#include "core/edn.h"
#include "fuzz_support.h"
#include "index_checks.h"
#include "store/conn.h"
#include "store/db.h"
#include "store/pull_api.h"
#include "store/query.h"
#include "store/query_rules.h"

using namespace zorva;
using zorva::fuzz::fail;
using zorva::fuzz::refused_with_own_error;

namespace {

const char* kSchema =
    "{:name     {:db/unique :db.unique/identity}"
    " :code     {:db/unique :db.unique/value}"
    " :age      {:db/index true}"
    " :aka      {:db/cardinality :db.cardinality/many}"
    " :friend   {:db/valueType :db.type/ref :db/cardinality :db.cardinality/many}"
    " :parent   {:db/valueType :db.type/ref}"
    " :part     {:db/valueType :db.type/ref :db/isComponent true}"
    " :parts    {:db/valueType :db.type/ref :db/isComponent true :db/cardinality :db.cardinality/many}"
    " :name+age {:db/tupleAttrs [:name :age]}}";

const char* kData =
    "[{:db/id 1 :name \"Ivan\" :age 15 :aka [\"Vanya\" \"Ivashka\"] :friend [2 3] :part 4}"
    " {:db/id 2 :name \"Petr\" :age 37 :parent 1 :code \"p\" :parts [5 6]}"
    " {:db/id 3 :name \"Oleg\" :age 15 :friend [1] :parent 2}"
    " {:db/id 4 :name \"Part\" :part 5}"
    " {:db/id 5 :name \"Leaf\" :age 1}"
    " {:db/id 6 :aka [\"six\"] :parent 5}]";

const Value& base_db() {
  static const Value db = [] {
    const Value conn = store::conn::create_conn(edn::read(kSchema));
    store::conn::transact(conn, edn::read(kData));
    return store::conn::conn_of(conn).deref().make_immortal();
  }();
  return db;
}

// Whether v is data alone. A query can bind the database itself (a tuple binding takes it apart
// into its indexes), and a result holding datoms prints a tag the plain reader does not read.
bool only_data(const Value& v) {
  if (v.is_object()) return false;
  if (v.is_map()) {
    for (const MapEntry& e : v.entries())
      if (!only_data(e.key) || !only_data(e.val)) return false;
  } else if (v.is_vector() || v.is_list() || v.is_set()) {
    for (const Value& x : v.items())
      if (!only_data(x)) return false;
  }
  return true;
}

void check_round_trip(const char* what, const Value& result) {
  if (!only_data(result)) return;
  const std::string printed = edn::print(result);
  Value back;
  try {
    back = edn::read(printed);
  } catch (const Error& e) {
    fail(std::string(what) + " gave a result that does not read back: " + printed + " (" + e.message() + ")");
  }
  if (!(back == result)) fail(std::string(what) + " gave a result that reads back different: " + printed);
}

void check_pull(const Value& db, const Value& pattern, const Value& ids) {
  std::vector<Value> singles;
  for (const Value& id : ids.items()) {
    Value one;
    if (refused_with_own_error("pull", [&] { one = store::pull_api::pull(db, pattern, id); })) return;
    check_round_trip("pull", one);
    singles.push_back(one);
  }
  Value many;
  if (refused_with_own_error("pull-many", [&] { many = store::pull_api::pull_many(db, pattern, ids); })) return;
  if (!(many == Value::vector(singles)))
    fail("pull-many " + to_edn(many) + " differs from the single pulls " + to_edn(Value::vector(singles)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Value input;
  if (!fuzz::read_edn(fuzz::text_of(data, size), input) || !input.is_map()) return 0;
  Value db = base_db();
  const Value tx = input.get("tx"_kw);
  if (!tx.is_nil()) {
    Value report;
    if (!refused_with_own_error("transact", [&] { report = store::conn::with(db, tx); })) {
      db = report.get("db-after"_kw);
      const std::string mismatch = store::db::index_checks::index_mismatch(store::db::db_of(db));
      if (!mismatch.empty()) fail("after " + to_edn(tx) + " the indexes disagree:\n" + mismatch);
    }
  }
  if (const Value* pattern = input.find("pull"_kw)) {
    Value ids = input.get("ids"_kw);
    if (!ids.is_vector()) ids = edn::read("[1 2 3 [:name \"Petr\"] 99]");
    check_pull(db, *pattern, ids);
  }
  if (const Value* query = input.find("q"_kw)) {
    std::vector<Value> inputs{db};
    const Value args = input.get("args"_kw);
    if (args.is_vector())
      for (const Value& arg : args.items()) inputs.push_back(arg);
    // A recursive call placed before the clauses that bind its arguments is ended by the expansion
    // cap alone, at a cost cubic in the cap (seconds at the default of 1000 levels); a lower cap
    // keeps such inputs within the time limit and still reaches the same error.
    // (Calls whose arguments grow at every expansion take 10 s at 100 levels in this build, 0.2 s in
    // a release build; 50 levels take an eighth of that.)
    const async::Binding<std::int64_t> cap(store::query::max_rule_depth, 50);
    // Relations can multiply past any time limit with no rule at all (patterns joined to nothing:
    // four take 6 s and five exhaust memory here), and at every level of a rule whose fresh
    // variables join to nothing. One work budget around the whole query ends both with the
    // store's error (a rule solve inside it spends from it); a million units end the slowest
    // seed within a second in this build.
    const store::query::RuleWorkBudget work(1'000'000, "q"_sym, *query);
    Value result;
    if (!refused_with_own_error("q", [&] { result = store::query::q(*query, inputs); })) check_round_trip("q", result);
  }
  return 0;
}
