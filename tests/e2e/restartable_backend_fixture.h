// The development backend on a data folder of the test's own, so that a test may kill it and start
// it again on what it wrote, with the app's session stream, sync queue and store fresh for each
// test and the stream closed at its end.
#pragma once

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "support/dev_backend_fixture.h"

namespace zorva::testing {

class RestartableBackendTest : public DevBackendTest {
 protected:
  // A subclass that sets up more goes on only when this held (`if (HasFatalFailure()) return;`).
  void SetUp() override {
    ASSERT_TRUE(tmp_.isValid());
    data_dir_ = tmp_.path().toStdString();
    DevBackendTest::SetUp();
    api::channels::session_sync::reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    app::state::connection::init(app::state::db::default_conn_config());
  }
  void TearDown() override {
    api::channels::session_sync::disconnect_session_stream();
    api::channels::session_sync::reset_for_testing();
    app::sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }

  QTemporaryDir tmp_;
};

}  // namespace zorva::testing
