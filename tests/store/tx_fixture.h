// Helpers for the transaction tests: databases built by transactions, and
// the datoms of a report written compactly.
#pragma once

#include <string>

#include "core/edn.h"
#include "store/conn.h"
#include "store/db.h"
#include "store/tx.h"
#include "store_test_util.h"

namespace zorva::store::db::test {

// A DB with the schema after the transactions (EDN vectors), in order.
inline Value db_after(const char* schema, std::initializer_list<const char*> txs = {}) {
  Value db = empty_db(edn::read(schema));
  for (const char* tx : txs) db = transact_tx_data(db, edn::read(tx)).get(Value::keyword("db-after"));
  return db;
}

inline Value report_of(const Value& db, const char* tx) { return transact_tx_data(db, edn::read(tx)); }

// "[e a v added]" for each datom of the report's tx-data (the tx id left out).
inline std::string tx_data_of(const Value& report) {
  std::string out;
  for (const Value& d : report.get(Value::keyword("tx-data")).items()) {
    if (!out.empty()) out += ' ';
    out += to_edn(Value::vector({d.nth(0), d.nth(1), d.nth(2), d.nth(4)}));
  }
  return out;
}

// "[e a v]" for each datom of eavt.
inline std::string eavt_of(const Value& db) {
  std::string out;
  for (const Datom& d : db_of(db).eavt().all()) {
    if (!out.empty()) out += ' ';
    out += to_edn(Value::vector({Value(d.e.value()), d.a, d.v}));
  }
  return out;
}

}  // namespace zorva::store::db::test
