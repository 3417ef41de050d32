// Before the connection exists (a process of its own: the connection lives for the process).
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/state/connection.h"
#include "app/state/queries.h"
#include "app/state/queries_session.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::app::state {
namespace {

TEST(BeforeInit, ReadsAndWritesRefuse) {
  EXPECT_EQ(connection::conn(), Value());
  EXPECT_EQ(connection::db(), Value());
  EXPECT_EQ(connection::connection_state().get("status"_kw), "disconnected"_kw);
  EXPECT_EQ(queries::current_session_host_user_id(), Value());
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"transact!", [] { connection::app_transact(Value::vector()); }},
      {"subscribe!", [] { connection::app_subscribe(Value::vector(), [](const Value&) { return Value(); }); }},
      {"subscribe!", [] { queries::subscribe_to_ui_value("ui/visual-style"_kw, "fancy"_kw); }},
      {"q", [] { connection::app_query(Value::vector()); }},
      {"q", [] { queries::current_session_id(); }},
      {"q", [] { queries::is_authenticated(); }},
  };
  for (const auto& [op, call] : calls) {
    try {
      call();
      ADD_FAILURE() << op << " did not raise";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), "Connection is not initialized.");
      EXPECT_EQ(e.data(), Value::map({{"op"_kw, Value::keyword(op)}}));
    }
  }
}

}  // namespace
}  // namespace zorva::app::state
