// Thin wrappers over the store's query and pull: arguments pass on unchanged, whatever database
// value they are given; no connection is looked at. Loop thread only.
#pragma once

#include <initializer_list>
#include <span>

#include "core/value.h"

namespace zorva::app::state::db_api {

// The store's q with db bound to $ and then the inputs.
Value q(const Value& query, const Value& db, std::span<const Value> inputs);
inline Value q(const Value& query, const Value& db, std::initializer_list<Value> inputs = {}) {
  return q(query, db, std::span<const Value>(inputs.begin(), inputs.size()));
}
// The pulled map of eid, or nil when eid does not resolve.
Value pull(const Value& db, const Value& pattern, const Value& eid, const Value& options = Value());
// One pulled map (or nil) per id, in the order of the ids.
Value pull_many(const Value& db, const Value& pattern, const Value& eids, const Value& options = Value());

}  // namespace zorva::app::state::db_api
