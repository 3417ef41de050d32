// A fresh application connection per test, made from the default configuration, and small
// helpers for UI writes.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "core/edn.h"
#include "support/value_printing.h"

namespace zorva::app::state::testing {

inline Value edn(std::string_view text) { return edn::read(text); }

// Transacts {:db/id <ui-ref> attr value} through the transaction entry.
inline Value set_ui(const Value& attr, const Value& value) {
  return connection::app_transact(Value::vector({Value::map({{"db/id"_kw, db::ui_ref()}, {attr, value}})}));
}

class StateTest : public ::testing::Test {
 protected:
  void SetUp() override { connection::init(db::default_conn_config()); }
};

}  // namespace zorva::app::state::testing
