// The store's facade: the current database value of a connection, entity
// views, pulls, and the connection functions of conn.h under the same names.
//
// Pull is reached through a slot that holds the store's pull engine
// (pull_api.h) from the start; tests install what they need, and with the
// slot emptied pull() raises "Pull is not available: no pull engine is
// installed".
//
// Loop thread only.
#pragma once

#include <functional>

#include "core/slot.h"
#include "core/value.h"
#include "store/conn.h"

namespace zorva::store::core {

// The connection's current database value. TypeError when conn is not a
// connection or its value is not a DB.
Value db(const Value& conn);

// The entity view of eid (entity id, lookup ref or ident) in db; nil when
// it names no entity with datoms.
Value entity(const Value& db, const Value& eid);

// (db, pattern, eid, opts) -> the pulled map, or nil when eid names nothing.
using PullFn = std::function<Value(const Value& db, const Value& pattern, const Value& eid, const Value& opts)>;
// The pull engine in force; an empty function leaves pull unavailable.
Slot<PullFn>& pull_slot();
bool has_pull();
// The entity eid of db pulled through pattern, by the installed engine.
Value pull(const Value& db, const Value& pattern, const Value& eid);
Value pull(const Value& db, const Value& pattern, const Value& eid, const Value& opts);

using conn::create_conn;
using conn::listen;
using conn::transact;
using conn::unlisten;

}  // namespace zorva::store::core
