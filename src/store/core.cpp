/*
 * Forwards the public calls to the parts that do the work. db unwraps a connection and checks what
 * it finds, entity goes straight to the entity view, and both pull overloads end in the engine
 * that pull_slot holds, the shorter one with an empty options map.
 */
#include "store/core.h"

#include "core/error.h"
#include "store/db.h"
#include "store/impl/entity.h"
#include "store/pull_api.h"

namespace zorva::store::core {

Slot<PullFn>& pull_slot() {
  static Slot<PullFn> slot([](const Value& db, const Value& pattern, const Value& eid, const Value& opts) {
    return pull_api::pull(db, pattern, eid, opts);
  });
  return slot;
}

Value db(const Value& conn) {
  Value v = conn::conn_of(conn).deref();
  // make_conn and reset accept any value, so a connection may hold something other than a DB.
  if (!db::is_db(v)) throw_type_error("DB", v);
  return v;
}

Value entity(const Value& db, const Value& eid) { return impl::entity::entity(db, eid); }

bool has_pull() { return static_cast<bool>(pull_slot().get()); }

Value pull(const Value& db, const Value& pattern, const Value& eid) { return pull(db, pattern, eid, Value::map()); }

Value pull(const Value& db, const Value& pattern, const Value& eid, const Value& opts) {
  const PullFn& engine = pull_slot().get();
  // Calling an empty std::function would throw std::bad_function_call; this gives callers an error
  // they can recognise by its :error key.
  if (!engine)
    throw Error("Pull is not available: no pull engine is installed",
                Value::map({{"error"_kw, "pull/unavailable"_kw}}));
  return engine(db, pattern, eid, opts);
}

}  // namespace zorva::store::core
