/*
 * Passes queries and pulls on to the store; only q does work of its own, putting the database
 * value in front of the inputs.
 */
#include "app/state/db_api.h"

#include <vector>

#include "store/pull_api.h"
#include "store/query.h"

namespace zorva::app::state::db_api {

Value q(const Value& query, const Value& db, std::span<const Value> inputs) {
  std::vector<Value> all;
  all.reserve(inputs.size() + 1);
  // The database value must come first: inputs [a b] reach the store as [db a b].
  all.push_back(db);
  all.insert(all.end(), inputs.begin(), inputs.end());
  return store::query::q(query, all);
}

Value pull(const Value& db, const Value& pattern, const Value& eid, const Value& options) {
  return store::pull_api::pull(db, pattern, eid, options);
}

Value pull_many(const Value& db, const Value& pattern, const Value& eids, const Value& options) {
  return store::pull_api::pull_many(db, pattern, eids, options);
}

}  // namespace zorva::app::state::db_api
