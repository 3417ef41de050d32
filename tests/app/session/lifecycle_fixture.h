// The session lifecycle started on a fresh store, with the listening actions and the activity
// tracker faked, against the development backend on a fake clock.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/audio/activity.h"
#include "app/session/lifecycle.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/queries.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "core/edn.h"
#include "core/slot.h"
#include "support/dev_backend_fixture.h"
#include "support/fake_audio.h"
#include "support/value_printing.h"

namespace zorva::app::session {

namespace session_sync = api::channels::session_sync;
using std::chrono::milliseconds;

// Gives each test a running lifecycle on an empty store and lets it act through UI attributes, a
// backend stream and the fake clock. The fakes are members, so they are installed before SetUp
// starts the lifecycle and stay in place until TearDown has reset it. Tests change attributes or
// push messages, then call advance or settle_inbox before reading the results.
class LifecycleTest : public zorva::testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    session_sync::reset_for_testing();
    sync::reconcile::reset_for_testing();
    lifecycle::reset_for_testing();
    // The store must exist before the lifecycle starts, because starting puts watches on it and
    // acts on what it already holds.
    state::connection::init(state::db::default_conn_config());
    lifecycle::start();
  }
  void TearDown() override {
    // The stream is closed first, while the state its handlers use is still in place.
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    lifecycle::reset_for_testing();
    sync::reconcile::reset_for_testing();
    DevBackendTest::TearDown();
  }

  // An attribute that is not set reads as nil, so tests can check for absence with is_nil.
  static Value ui(const char* attr) { return state::queries::ui_value(Value::keyword(attr), Value()); }
  static void set_ui(const Value& values) { state::transactions::set_ui_many(values); }
  static void retract_ui(const char* attr) {
    state::connection::app_transact(
        Value::vector({Value::vector({"db/retract"_kw, state::db::ui_ref(), Value::keyword(attr)})}));
  }

  void connect_stream(const devbackend::Account& account) { open_session_stream(account); }
  void settle_inbox() { settle_session_inbox(); }
  void advance(milliseconds d) {
    loop().advance(d);
    settle();
  }

  zorva::testing::FakeListeningActions listening_;
  int activity_starts_ = 0;
  SlotScope<audio::activity::Start> activity_{audio::activity::start_slot(), [this] { ++activity_starts_; }};
};

}  // namespace zorva::app::session
