// The transaction driver: transaction data (entity maps, operation vectors,
// datoms, transaction functions) in, a TxReport out.
//
// One loop over a queue of pending items: each item is dispatched by its
// form and operation, rewritten (temporary ids, transaction-id designators,
// lookup refs), expanded (entity maps, transaction functions, retracted
// components, composite tuples) in front of the rest, or applied to the
// working database value. When a temporary id that already received an
// entity id turns out to name an existing entity through a unique identity
// attribute, the whole transaction starts again with that id pinned — at
// most once per temporary id.
//
// A transaction is a function of the database value and the data: it never
// changes the value it starts from, and a failure (an Error with a message
// and a data map {:error ...}) leaves nothing behind. Transaction functions
// are called synchronously with the working database value.
//
// Loop thread only.
#pragma once

#include "core/value.h"

namespace zorva::store::db {

// Applies tx_data (nil or a sequential collection) to db and returns the
// finished TxReport: :db-before db, :db-after the new value (max-tx one
// higher, also when nothing changed), :tx-data the datoms written in order,
// :tempids every temporary id given by the caller mapped to its entity id
// plus :db/current-tx, :tx-meta as given.
Value transact_tx_data(const Value& db, const Value& tx_data, const Value& tx_meta = Value());

// The operation keyword itself when it is one of the eight built-in ones
// (:db/add :db/retract :db.fn/retractAttribute :db.fn/retractEntity
// :db/retractEntity :db.fn/call :db.fn/cas :db/cas), else nil.
Value builtin_fn(const Value& op);

}  // namespace zorva::store::db
