// The run controller without a store connection (a process of its own: the connection lives for
// the process).
#include <gtest/gtest.h>

#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/state/connection.h"
#include "core/error.h"
#include "support/value_printing.h"

namespace zorva::app::audio::asr_lifecycle_controller {
namespace asr_lifecycle_controller_no_store_test {

// Resets the controller before each test and insists that no connection exists, since these
// expectations hold only while the store is unreachable. Reads work from the controller's own
// state; a dispatch reaches the store only when it changes the snapshot.
class WithoutStore : public ::testing::Test {
 protected:
  void SetUp() override {
    detail::reset_for_testing();
    ASSERT_TRUE(state::connection::conn().is_nil());
  }
};

TEST_F(WithoutStore, AFreshSnapshotIsRead) {
  EXPECT_EQ(snapshot(), initial_snapshot());
  EXPECT_EQ(policy(), default_policy());
  EXPECT_TRUE(is_local_eligible());
}

TEST_F(WithoutStore, ADispatchThatChangesTheSnapshotRaisesAfterTheCellTookIt) {
  const Value e = Value::map({{"event-type"_kw, "run-start-requested"_kw},
                              {"run-id"_kw, "asr-run-1-5"},
                              {"generation"_kw, 1},
                              {"occurred-at-ms"_kw, 5}});
  try {
    dispatch(e);
    // Reached only if dispatch returns normally, which would mean the store was not asked.
    FAIL() << "expected the store's error";
  } catch (const Error& err) {
    EXPECT_EQ(err.message(), "Connection is not initialized.");
    EXPECT_EQ(err.data(), Value::map({{"op"_kw, "transact!"_kw}}));
  }
  // The raise does not roll the cell back: it holds what the reducer makes of the initial snapshot
  // and this event, so a caller that catches the error sees the new phase.
  EXPECT_EQ(snapshot(), reduce_event(initial_snapshot(), e));
  EXPECT_EQ(snapshot().get("phase"_kw), "preparing"_kw);
}

TEST_F(WithoutStore, ADispatchThatChangesNothingDoesNotRaise) {
  // There is no run to stop, so the reducer leaves the snapshot as it was and no transaction is
  // tried.
  const Value dropped = Value::map({{"event-type"_kw, "run-stopped"_kw}, {"occurred-at-ms"_kw, 5}});
  EXPECT_EQ(dispatch(dropped), initial_snapshot());
  EXPECT_TRUE(detail::authoritative_snapshot().is_nil());
}

}  // namespace asr_lifecycle_controller_no_store_test
}  // namespace zorva::app::audio::asr_lifecycle_controller
