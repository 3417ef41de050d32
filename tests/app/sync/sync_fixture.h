// A fresh application connection per test on a manual loop, with the reconcile's state reset, and
// helpers that build session snapshots and read back what the store holds of them.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/db_api.h"
#include "app/sync/sync_queue_internal.h"
#include "core/async.h"
#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::sync::testing {

inline Value edn(std::string_view text) { return edn::read(text); }

inline Value set_ui(const Value& attr, const Value& value) {
  return state::connection::app_transact(
      Value::vector({Value::map({{"db/id"_kw, state::db::ui_ref()}, {attr, value}})}));
}

inline Value ui(const Value& attr) {
  const Value pattern = Value::vector({attr});
  return state::db_api::pull(state::connection::db(), pattern, state::db::ui_ref()).get(attr);
}

// The stored session's pull of `pattern`, nil when it is not stored.
inline Value session_pull(std::string_view session_id, std::string_view pattern) {
  try {
    return state::db_api::pull(state::connection::db(), edn::read(pattern),
                               Value::vector({"session/id"_kw, std::string(session_id)}));
  } catch (const Error&) {
    return Value();
  }
}

inline Value stored_version(std::string_view session_id) {
  return session_pull(session_id, "[:session/version]").get("session/version"_kw);
}

// The ids of the entities of an identity attribute, sorted by their printed form.
inline std::vector<std::string> stored_ids(std::string_view id_attr) {
  const Value q = edn::read("[:find ?id :where [_ " + std::string(id_attr) + " ?id]]");
  std::vector<std::string> out;
  for (const Value& row : state::db_api::q(q, state::connection::db()).items()) out.push_back(to_text(row.nth(0)));
  std::sort(out.begin(), out.end());
  return out;
}

// Transacts asset entities by id.
inline void store_assets(std::initializer_list<std::string_view> ids) {
  VectorBuilder tx;
  for (std::string_view id : ids) tx.conj(Value::map({{"asset/id"_kw, std::string(id)}}));
  state::connection::app_transact(std::move(tx).build());
}

class SyncTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state::connection::init(state::db::default_conn_config());
    reconcile::reset_for_testing();
  }
  void TearDown() override { reconcile::reset_for_testing(); }

  async::ManualLoop loop_;
};

}  // namespace zorva::app::sync::testing
