// Database values for the pull and query tests, built straight from a
// schema and [e a v] facts (no transaction code involved).
#pragma once

#include <string_view>
#include <vector>

#include "core/edn.h"
#include "db_fixture.h"
#include "store/db.h"

namespace zorva::store::query_test {

// The schema (EDN) with the facts: a vector of [e a v] or [e a v tx].
inline Value make_db(std::string_view schema_edn, std::string_view facts_edn) {
  std::vector<db::Datom> ds;
  for (const Value& f : edn::read(facts_edn).items()) {
    const db::TxStamp tx = f.count() > 3 ? db::TxStamp(f.nth(3).as_int()) : db::TxStamp(db::kTxFloor + 1);
    ds.push_back(db::Datom{db::EntityId(f.nth(0).as_int()), f.nth(1), f.nth(2), tx});
  }
  return db::test::add_datoms(db::empty_db(edn::read(schema_edn)), ds);
}

inline Value make_db(std::string_view schema_edn, const std::vector<db::Datom>& ds) {
  return db::test::add_datoms(db::empty_db(edn::read(schema_edn)), ds);
}

}  // namespace zorva::store::query_test
