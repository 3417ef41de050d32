// A fresh application connection, an in-memory preferences store and a manual loop per test,
// with the audio layer replaced by recording fakes; helpers to sign a user in and to run a task
// to its end.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "core/async.h"
#include "platform/preferences.h"
#include "state_fixture.h"
#include "support/fake_audio.h"

namespace zorva::app::state::testing {

class SettingsTest : public StateTest {
 protected:
  void SetUp() override {
    StateTest::SetUp();
    previous_store_ = preferences::store_slot().install(store_);
  }
  void TearDown() override { preferences::store_slot().install(previous_store_); }

  void sign_in(const std::string& user_id) { set_ui("ui/current-user-id"_kw, Value(user_id)); }

  // Runs the loop until nothing is left to do; the future must then be complete.
  template <class T>
  T run(async::Future<T> f) {
    loop_.run_until_idle();
    EXPECT_TRUE(f.is_ready()) << "the operation is still waiting";
    return f.get();
  }

  Value ui(const char* attr) { return queries::ui_value(Value::keyword(attr), Value()); }

  async::ManualLoop loop_;
  std::shared_ptr<platform::MemoryPreferences> store_ = std::make_shared<platform::MemoryPreferences>();
  zorva::testing::FakeMicrophone microphone_;
  zorva::testing::FakeOutputDevice output_;

 private:
  std::shared_ptr<platform::Preferences> previous_store_;
};

}  // namespace zorva::app::state::testing
