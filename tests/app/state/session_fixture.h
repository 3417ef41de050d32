// A session in the store as the backend describes it: snapshot wire maps imported through the
// snapshot conversion and the transaction entry, and the UI values that place a user in it.
#pragma once

#include <string>

#include "app/data/data_structures/db/snapshot.h"
#include "state_fixture.h"

namespace zorva::app::state::testing {

// Imports one session wire map (EDN text or value) the way the snapshot reconcile does.
inline Value import_session(const Value& wire) {
  return connection::app_transact(data_structures::db::snapshot::session_wire_to_upsert_tx(wire),
                                  edn("{:resolve-existing-refs? true}"));
}
inline Value import_session(const char* wire) { return import_session(edn(wire)); }

// Signs `user_id` in and places them in `session_id` (nil clears either).
inline void place(const Value& user_id, const Value& session_id) {
  connection::app_transact(Value::vector({Value::map(
      {{"db/id"_kw, db::ui_ref()}, {"ui/current-user-id"_kw, user_id}, {"ui/current-session-id"_kw, session_id}})}));
}

// Instant at whole seconds after 2024-01-01T00:00:00Z.
inline Value at_s(double seconds) {
  return Value(Instant{1704067200LL * 1000000 + static_cast<std::int64_t>(seconds * 1000000)});
}

}  // namespace zorva::app::state::testing
