#include "store/core.h"

#include <utility>

#include "core/error.h"
#include "store/db.h"
#include "store/impl/entity.h"
#include "store/pull_api.h"

namespace zorva::store::core {
namespace {

PullFn& pull_slot() {
  static PullFn slot = [](const Value& db, const Value& pattern, const Value& eid, const Value& opts) {
    return pull_api::pull(db, pattern, eid, opts);
  };
  return slot;
}

}  // namespace

Value db(const Value& conn) {
  Value v = conn::conn_of(conn).deref();
  if (!db::is_db(v)) throw_type_error("DB", v);
  return v;
}

Value entity(const Value& db, const Value& eid) { return impl::entity::entity(db, eid); }

PullFn install_pull(PullFn pull) { return std::exchange(pull_slot(), std::move(pull)); }

bool has_pull() { return static_cast<bool>(pull_slot()); }

Value pull(const Value& db, const Value& pattern, const Value& eid) { return pull(db, pattern, eid, Value::map()); }

Value pull(const Value& db, const Value& pattern, const Value& eid, const Value& opts) {
  if (!pull_slot())
    throw Error("Pull is not available: no pull engine is installed",
                Value::map({{"error"_kw, "pull/unavailable"_kw}}));
  return pull_slot()(db, pattern, eid, opts);
}

}  // namespace zorva::store::core
