/*
 * Replaces an immutable state map inside a mutable connection: each change reads the map, derives
 * a new one and stores it back. The database entry is written by swap and reset, which touch just
 * :db and so carry the listeners along. A transaction nests these steps: with computes a report
 * from the current value, transact_impl installs its :db-after through swap, and transact then
 * hands the report to the listeners.
 */
#include "store/conn.h"

#include <utility>
#include <vector>

#include "core/edn.h"
#include "core/error.h"
#include "core/fn.h"
#include "core/random.h"
#include "store/db.h"
#include "store/tx.h"

namespace zorva::store::conn {
namespace {

const Value& db_key() {
  static const Value k = "db"_kw;
  return k;
}
const Value& listeners_key() {
  static const Value k = "listeners"_kw;
  return k;
}

// Wraps a C++ callback as a function value, so the listener map can hold both kinds and transact
// can call them alike. The callback's lack of a result becomes nil.
Value listener_fn(ListenerFn callback) {
  return make_fn("listener", [cb = std::move(callback)](std::span<const Value> args) {
    cb(args.empty() ? Value() : args[0]);
    return Value();
  });
}

}  // namespace

void Conn::print(std::string& out) const {
  out += "#object[Conn ";
  edn::print_to(out, state_);
  out += ']';
}

Conn& conn_of(const Value& conn) {
  Conn* c = conn.object_if<Conn>();
  if (c == nullptr) throw_type_error("Conn", conn);
  return *c;
}

Value make_conn(Value state_map) { return Value(make_ref<Conn>(std::move(state_map))); }

Value conn_from_db(Value db) { return make_conn(Value::map({{db_key(), std::move(db)}})); }

Value create_conn(const Value& schema, const Value& opts) {
  return conn_from_db(db::empty_db(schema, opts.is_nil() ? Value::map() : opts));
}

Value swap(const Value& conn, const DbFn& f) {
  Conn& c = conn_of(conn);
  // f runs before anything is stored, so an exception from it leaves the connection unchanged.
  Value next = f(c.deref());
  // The state is read again after f returns, so listeners that f added or removed survive.
  c.set_state(c.state().assoc(db_key(), next));
  return next;
}

Value swap(const Value& conn, const Value& f, std::initializer_list<Value> args) {
  return swap(conn, [&](const Value& db) {
    // The database comes first: args {1, 2} call f as (f db 1 2).
    std::vector<Value> all{db};
    all.insert(all.end(), args.begin(), args.end());
    return call_fn(f, all);
  });
}

Value reset(const Value& conn, Value db) {
  Conn& c = conn_of(conn);
  c.set_state(c.state().assoc(db_key(), db));
  return db;
}

Value with(const Value& db, const Value& tx_data, const Value& tx_meta) {
  return db::transact_tx_data(db, tx_data, tx_meta);
}

Value transact_impl(const Value& conn, const Value& tx_data, const Value& tx_meta) {
  // swap returns just the new database value, so the lambda keeps the whole report here on the way
  // through.
  Value report;
  swap(conn, [&](const Value& db) {
    report = with(db, tx_data, tx_meta);
    return report.get("db-after"_kw);
  });
  return report;
}

Value transact(const Value& conn, const Value& tx_data, const Value& tx_meta) {
  Conn& c = conn_of(conn);
  Value report = transact_impl(conn, tx_data, tx_meta);
  // Holding the map by value keeps the iteration valid when a listener calls listen or unlisten,
  // which store a new map in the connection.
  const Value listeners = c.state().get(listeners_key());
  for (const MapEntry& e : listeners.entries()) call_fn(e.val, {report});
  return report;
}

Value listen(const Value& conn, const Value& key, const Value& callback) {
  Conn& c = conn_of(conn);
  Value listeners = c.state().get(listeners_key());
  if (listeners.is_nil()) listeners = Value::map();
  c.set_state(c.state().assoc(listeners_key(), std::move(listeners).assoc(key, callback)));
  return key;
}

Value listen(const Value& conn, const Value& key, ListenerFn callback) {
  return listen(conn, key, listener_fn(std::move(callback)));
}

// The caller needs the returned key to unlisten later, as it is generated here.
Value listen(const Value& conn, ListenerFn callback) { return listen(conn, Value(rand_double()), std::move(callback)); }

Value listen(const Value& conn, const Value& callback) { return listen(conn, Value(rand_double()), callback); }

Value unlisten(const Value& conn, const Value& key) {
  Conn& c = conn_of(conn);
  Value listeners = c.state().get(listeners_key());
  // With no listener map there is nothing to remove, and the state is not rewritten.
  if (!listeners.is_nil()) c.set_state(c.state().assoc(listeners_key(), std::move(listeners).dissoc(key)));
  return c.state();
}

}  // namespace zorva::store::conn
