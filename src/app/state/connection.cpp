#include "app/state/connection.h"

#include <optional>
#include <utility>

#include "app/state/db_api.h"
#include "app/state/schemas.h"
#include "app/state/transaction_repeat.h"
#include "core/error.h"
#include "store/conn.h"
#include "store/core.h"

namespace zorva::app::state::connection {

namespace {

Value initial_state() {
  return Value::map({{"conn"_kw, Value()},
                     {"schema"_kw, Value()},
                     {"status"_kw, "disconnected"_kw},
                     {"metadata"_kw, Value::map()},
                     {"last-error"_kw, Value()}});
}

Value& state() {
  static Value s = initial_state();
  return s;
}

// The last write, kept while a repeat of it onto the value it left would change nothing.
struct LastWrite {
  Value tx_data;
  bool resolve_existing = false;
  Value db_after;
  Value tempids;  // what a repeat reports (transaction_repeat.h)
};

LastWrite& last_write() {
  static LastWrite w;
  return w;
}

std::uint64_t repeat_count = 0;

[[noreturn]] void not_initialized(const char* op) {
  throw Error("Connection is not initialized.", Value::map({{"op"_kw, Value::keyword(op)}}));
}

}  // namespace

const Value& connection_state() { return state(); }

Value conn() { return state().get("conn"_kw); }

Value db() {
  const Value c = conn();
  return c.is_nil() ? Value() : store::core::db(c);
}

Value ensure_ready(const Value& config) {
  if (!conn().is_nil()) return state();
  return init(config);
}

Value init(const Value& config) {
  const Value schema = config.get("schema"_kw);
  const Value seed = config.get("seed-data"_kw);
  const Value metadata = config.get("metadata"_kw);

  if (const Value old = conn(); !old.is_nil()) store::conn::unlisten(old, subscription_listener_key());
  last_write() = LastWrite();
  reset_subscriptions();

  const Value store_schema = normalize_schema(schema.truthy() ? schema : schemas::ui_state_schema());
  const Value connection = store::conn::create_conn(store_schema);
  if (is_sequential_collection(seed) && seed.count() > 0) store::conn::transact(connection, rewrite_nil_tx_data(seed));
  install_subscription_listener(connection);

  state() = Value::map({{"conn"_kw, connection},
                        {"schema"_kw, store_schema},
                        {"status"_kw, "connected"_kw},
                        {"metadata"_kw, metadata.truthy() ? metadata : Value::map()},
                        {"last-error"_kw, Value()}});
  return state();
}

Value app_transact(const Value& tx_data, const Value& options) {
  const Value connection = conn();
  if (connection.is_nil()) not_initialized("transact!");
  const bool resolve = options.get("resolve-existing-refs?"_kw).truthy();
  const Value before = store::core::db(connection);
  LastWrite& last = last_write();
  if (!last.db_after.is_nil() && last.db_after.identical(before) && last.resolve_existing == resolve &&
      same_data(last.tx_data, tx_data)) {
    // The write changes nothing: an empty transaction does what it would (the transaction
    // counter moves and the listeners hear of it) and its report names the same entities.
    ++repeat_count;
    LastWrite kept = std::exchange(last, LastWrite());
    Value report = store::conn::transact(connection, Value::vector());
    Value tempids = kept.tempids;
    for (const MapEntry& e : report.get("tempids"_kw).entries()) tempids = std::move(tempids).assoc(e.key, e.val);
    // Unless a listener wrote meanwhile, the data repeats as nothing onto this value too.
    if (last.db_after.is_nil()) {
      kept.db_after = report.get("db-after"_kw);
      last = std::move(kept);
    }
    return std::move(report).assoc("tempids"_kw, std::move(tempids));
  }
  last = LastWrite();
  Value report = store::conn::transact(connection, prepare_tx_data(before, state().get("schema"_kw), tx_data, resolve));
  if (std::optional<Value> tempids = repeat_tempids(tx_data, resolve, report))
    last = LastWrite{tx_data, resolve, report.get("db-after"_kw), std::move(*tempids)};
  return report;
}

std::uint64_t repeated_writes() { return repeat_count; }

Value app_transact_after(const Value& first, const Value& tx_data, const Value& options) {
  const Value connection = conn();
  if (connection.is_nil()) not_initialized("transact!");
  // Both tried on values first: the second write resolves entities by what the first leaves,
  // so they cannot be one transaction, yet a refused second must not leave the first behind.
  const Value schema = state().get("schema"_kw);
  const Value before = store::core::db(connection);
  const Value between = store::conn::with(before, prepare_tx_data(before, schema, first, false)).get("db-after"_kw);
  (void)store::conn::with(between,
                          prepare_tx_data(between, schema, tx_data, options.get("resolve-existing-refs?"_kw).truthy()));
  app_transact(first);
  return app_transact(tx_data, options);
}

Value app_query(const Value& query, std::span<const Value> inputs) {
  const Value current = db();
  if (current.is_nil()) not_initialized("q");
  return db_api::q(query, current, inputs);
}

Value query_ids(const Value& db, const Value& query, std::span<const Value> inputs) {
  VectorBuilder out;
  for (const Value& tuple : db_api::q(query, db, inputs).items()) out.conj(tuple.nth(0));
  return std::move(out).build();
}

}  // namespace zorva::app::state::connection
