#include "app/state/connection.h"

#include "app/state/db_api.h"
#include "app/state/schemas.h"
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
  return store::conn::transact(connection, prepare_tx_data(store::core::db(connection), state().get("schema"_kw),
                                                           tx_data, options.get("resolve-existing-refs?"_kw).truthy()));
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
