// Helpers of the named-read tests: scene ids of refs, and the check that a transaction nobody
// watches runs no selector.
#pragma once

#include <gtest/gtest.h>

#include "app/state/connection.h"
#include "app/state/db_api.h"
#include "state_fixture.h"

namespace zorva::app::state::testing {

// The :scene/id of a scene ref (nil for nil).
inline Value scene_id_of(const Value& ref) {
  if (ref.is_nil()) return Value();
  return db_api::pull(connection::db(), edn("[:scene/id]"), ref).get("scene/id"_kw);
}

inline Value transact(std::string_view edn_text) { return connection::app_transact(edn(edn_text)); }

// A transaction of a UI attribute that no named read watches recomputes nothing.
inline void expect_unrelated_transaction_runs_no_selector() {
  const std::uint64_t before = connection::selector_runs();
  set_ui("ui/frame-gap"_kw, 3.5);
  EXPECT_EQ(connection::selector_runs(), before) << "a selector ran for an unwatched attribute";
}

}  // namespace zorva::app::state::testing
