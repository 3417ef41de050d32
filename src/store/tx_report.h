// TxReport: the result of one transaction — the database value before and
// after it, the datoms it wrote (:tx-data, in the order written), the map of
// temporary ids to the entity ids they received (:tempids, which also maps
// :db/current-tx to the transaction's id) and the caller's :tx-meta.
//
// A record of the value layer (record.h): lookup, assoc, dissoc, conj, seq,
// count, kv-reduce, metadata, equality and hash, and the read-only keyed
// view, as every record has them. Reports are immutable values; listeners
// of a connection all receive the same one.
//
// Loop thread only.
#pragma once

#include "core/record.h"
#include "core/value.h"

namespace zorva::store::db {

// Fields :db-before :db-after :tx-data :tempids :tx-meta, in this order.
const RecordType& tx_report_type();

// A report with exactly these five fields, no metadata, no extension keys.
Value make_tx_report(Value db_before, Value db_after, Value tx_data, Value tempids, Value tx_meta);

inline const Record* as_tx_report(const Value& v) { return as_record(v, tx_report_type()); }
inline bool is_tx_report(const Value& v) { return as_tx_report(v) != nullptr; }

}  // namespace zorva::store::db
