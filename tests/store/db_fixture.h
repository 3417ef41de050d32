// Builds database values holding given datoms straight in their indexes,
// for tests of the read side.
#pragma once

#include <vector>

#include "store/attr_predicates.h"
#include "store/db.h"

namespace zorva::store::db::test {

// db with the datoms added to eavt and aevt, and to avet for indexed
// attributes; max-eid follows the largest entity id below the tx range.
inline Value add_datoms(const Value& db_value, const std::vector<Datom>& datoms) {
  const DB& db = db_of(db_value);
  DbFields f = db.fields();
  for (const Datom& d : datoms) {
    f.eavt = f.eavt.conj(d, CmpEavtQuick{});
    f.aevt = f.aevt.conj(d, CmpAevtQuick{});
    if (is_indexing(db, d.a)) f.avet = f.avet.conj(d, CmpAvetQuick{});
    if (d.e > f.max_eid && d.e < tx_entity(kTxFloor)) f.max_eid = d.e;
  }
  return Value(db.with_fields(std::move(f)));
}

// Raw numbers for brevity; tx is the stored signed form (negative: retracted).
inline Datom dat(std::int64_t e, const char* a, Value v, std::int64_t tx = (kTxFloor + 1).value()) {
  return Datom{EntityId(e), Value::keyword(a), std::move(v), TxStamp(tx)};
}

}  // namespace zorva::store::db::test
