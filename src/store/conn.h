// Conn: the store's one mutable thing — a cell holding the current database
// value and the listeners, keyed by any value, that hear of each
// transaction made through transact().
//
// A transaction runs the driver over the current value, installs the
// report's :db-after and then hands the very same report to every listener,
// in the listener map's order. A transaction that fails leaves the value as
// it was and calls no listener. swap and reset change the value without
// calling listeners.
//
// Loop thread only: a transaction with its listeners runs to completion
// before the caller goes on; a listener may itself transact on the same
// connection (that inner transaction and its own listener pass complete
// first). Listeners added or removed during a pass take effect from the next
// transaction.
#pragma once

#include <functional>
#include <string>

#include "core/value.h"

namespace zorva::store::conn {

class Conn final : public Object {
 public:
  explicit Conn(Value state) : state_(std::move(state)) {}

  // {:db <DB>, :listeners {key fn}} (no :listeners before the first listen).
  const Value& state() const { return state_; }
  void set_state(Value s) { state_ = std::move(s); }
  // The current database value.
  Value deref() const { return state_.get("db"_kw); }

  std::string_view type_name() const override { return "Conn"; }
  // #object[Conn {:db ...}]-like: the state map's printed form.
  void print(std::string& out) const override;

 private:
  Value state_;
};

using DbFn = std::function<Value(const Value& db)>;
using ListenerFn = std::function<void(const Value& report)>;

// The connection of a Value; TypeError "Expected Conn, got <type>." else.
Conn& conn_of(const Value& conn);

Value make_conn(Value state_map);
// A connection over db, without listeners.
Value conn_from_db(Value db);
// A connection over a new empty database (schema errors propagate).
Value create_conn(const Value& schema = Value(), const Value& opts = Value());

// Replaces the value by f(value) and returns it; calls no listener.
Value swap(const Value& conn, const DbFn& f);
// The same with a function value called as (f db args...).
Value swap(const Value& conn, const Value& f, std::initializer_list<Value> args = {});
// Installs db as the value and returns it; calls no listener.
Value reset(const Value& conn, Value db);

// The report of applying tx_data to db, touching no connection.
Value with(const Value& db, const Value& tx_data, const Value& tx_meta = Value());
// Runs the transaction over the connection's value and installs its
// :db-after; returns the report. Calls no listener.
Value transact_impl(const Value& conn, const Value& tx_data, const Value& tx_meta);
// transact_impl, then every listener with the report; returns the report.
// A listener that throws ends the pass: the error propagates and the new
// value stays installed.
Value transact(const Value& conn, const Value& tx_data, const Value& tx_meta = Value());

// Stores the listener (a function value, or a C++ callback) under key,
// replacing an earlier one with that key; returns key.
Value listen(const Value& conn, const Value& key, const Value& callback);
Value listen(const Value& conn, const Value& key, ListenerFn callback);
// The same under a fresh random key, a double in [0, 1).
Value listen(const Value& conn, ListenerFn callback);
Value listen(const Value& conn, const Value& callback);
// Removes the listener of key (nothing when absent); returns the state map.
Value unlisten(const Value& conn, const Value& key);

}  // namespace zorva::store::conn
