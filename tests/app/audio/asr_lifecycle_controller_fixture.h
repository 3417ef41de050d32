// Shared helpers for the run controller's tests: events and snapshots in a given phase, and a
// fixture with a fresh store whose transactions are counted, emptied controller cells and a
// ManualLoop, so that the controller's clock reads a fixed time.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/async.h"
#include "core/fn.h"
#include "store/core.h"
#include "support/value_printing.h"

namespace zorva::app::audio::asr_lifecycle_controller::testing {

// {:event-type type} with the entries given.
inline Value event(const char* type, std::initializer_list<std::pair<Value, Value>> entries = {}) {
  Value e = Value::map({{"event-type"_kw, Value::keyword(type)}});
  for (const auto& [k, v] : entries) e = std::move(e).assoc(k, v);
  return e;
}

// A fresh snapshot with the given entries over it, derived again.
inline Value snapshot_with(std::initializer_list<std::pair<Value, Value>> entries) {
  Value s = initial_snapshot();
  for (const auto& [k, v] : entries) s = std::move(s).assoc(k, v);
  return derive_snapshot(s);
}

// The fixed error maps the tests fail runs with.
inline Value error(const char* code, const char* message) {
  return Value::map({{"code"_kw, Value::keyword(code)}, {"message"_kw, message}});
}
inline Value error_without_message(const char* code) { return Value::map({{"code"_kw, Value::keyword(code)}}); }

// Makes the snapshot the current one, in the authoritative cell and in the store, as if the
// controller had dispatched its way there. REQUIRES: the store is open.
inline void make_current(const Value& s) {
  detail::authoritative_snapshot() = s;
  state::connection::app_transact(snapshot_tx(s));
}

class ControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_for_testing();
    state::connection::init(state::db::default_conn_config());
    store::core::listen(state::connection::conn(), "count-transactions"_kw, [this](const Value&) { ++transactions; });
  }
  void TearDown() override { detail::reset_for_testing(); }

  // The stored :ui/asr-lifecycle, or nil.
  static Value stored() {
    return store::core::entity(state::connection::db(), state::db::ui_ref()).get("ui/asr-lifecycle"_kw);
  }
  // Stores a value as other code would, without the controller (an operation, so that the nil
  // entries of the map stay as they are).
  static void store_value(const Value& v) { state::connection::app_transact(snapshot_tx(v)); }
  // The controller's wall clock (the loop's fake clock), in epoch milliseconds.
  static std::int64_t now() { return async::FakeClock::kDefaultWallStart.time_since_epoch().count() / 1000; }

  async::ManualLoop loop;
  int transactions = 0;
};

}  // namespace zorva::app::audio::asr_lifecycle_controller::testing
