// The application's one connection to the datom store and the transaction entry, the only way
// the application writes to it.
//
// The connection state is one map: {:conn <store connection or nil> :schema <store schema map or
// nil> :status :disconnected|:connected :metadata <map> :last-error nil}. It starts disconnected;
// init() replaces it, connected, with a new connection made from the application schema and
// seed entities (ensure_ready() only while there is none). Nothing moves it back.
//
// app_transact() cleans the transaction data (transaction_entry.h) and transacts it; the
// subscription listener (subscriptions.h) runs inside, so every subscription is current when it
// returns.
//
// Loop thread only.
#pragma once

#include <initializer_list>
#include <span>

#include "app/state/account_reset.h"      // IWYU pragma: export
#include "app/state/connection_schema.h"  // IWYU pragma: export
#include "app/state/subscriptions.h"      // IWYU pragma: export
#include "app/state/transaction_entry.h"  // IWYU pragma: export
#include "core/value.h"

namespace zorva::app::state::connection {

// The connection state map (above).
const Value& connection_state();
// The store connection, or nil.
Value conn();
// The connection's current database value, or nil without a connection.
Value db();

// With a connection: the current state map (config ignored); otherwise init(config).
Value ensure_ready(const Value& config);
// A new connection from {:schema :seed-data :metadata} (all optional; no schema means the UI
// schema alone): removes the old connection's listener, empties the subscription registry,
// creates the connection, transacts the seed (absent values dropped) without notifying anyone,
// installs the subscription listener, and returns the new state map. Errors of the schema, the
// store and the seed transaction propagate.
Value init(const Value& config);

// Cleans tx_data (existing entities resolved first when options' :resolve-existing-refs? is
// truthy) and transacts it; returns the store's report. Raises "Connection is not initialized."
// with {:op :transact!} without a connection; store errors propagate with the connection's
// value unchanged.
// Data equal to the last data written, onto the value that write left, when that write could
// only repeat as nothing (transaction_repeat.h), is not prepared nor upserted again: an empty
// transaction stands for it, with the same report but for the counter.
Value app_transact(const Value& tx_data, const Value& options = Value());
// How many writes app_transact found to be such repeats (for measurements and tests).
std::uint64_t repeated_writes();
// app_transact of `first` (unresolved), then of tx_data, as one write: when the store would refuse
// tx_data onto what `first` leaves, neither is written and the error propagates.
Value app_transact_after(const Value& first, const Value& tx_data, const Value& options = Value());

// The query over the current database value (the database value is bound to $, then inputs).
// Raises "Connection is not initialized." with {:op :q} without one.
Value app_query(const Value& query, std::span<const Value> inputs);
inline Value app_query(const Value& query, std::initializer_list<Value> inputs = {}) {
  return app_query(query, std::span<const Value>(inputs.begin(), inputs.size()));
}
// The first element of each result tuple of the query over db (a vector).
Value query_ids(const Value& db, const Value& query, std::span<const Value> inputs);
inline Value query_ids(const Value& db, const Value& query, std::initializer_list<Value> inputs = {}) {
  return query_ids(db, query, std::span<const Value>(inputs.begin(), inputs.size()));
}

}  // namespace zorva::app::state::connection
