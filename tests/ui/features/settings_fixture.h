// The settings cells fresh for each test, an application connection, in-memory preferences and a
// manual loop, with the audio layer and the listening actions replaced by recording fakes. The
// rebuild callback applies every change and counts the rebuilds; with `tab_shown_` false it
// applies the change and skips the rebuild, as the host does once the tab is gone.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "core/async.h"
#include "core/edn.h"
#include "platform/preferences.h"
#include "support/fake_audio.h"
#include "support/fake_settings_audio.h"
#include "support/value_printing.h"
#include "ui/features/settings_state.h"

namespace zorva::ui::features::settings::testing {

inline Value edn(std::string_view text) { return edn::read(text); }

class SettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app::state::connection::init(app::state::db::default_conn_config());
    previous_store_ = app::state::preferences::store_slot().install(store_);
    cells() = Cells{};
    change_sensitivity_drag()->reset(Value::map());
  }
  void TearDown() override {
    loop_.run_until_idle();
    app::state::preferences::store_slot().install(previous_store_);
    cells() = Cells{};
  }

  static void set_ui(const char* attr, const Value& value) {
    app::state::connection::app_transact(
        Value::vector({Value::map({{"db/id"_kw, app::state::db::ui_ref()}, {Value::keyword(attr), value}})}));
  }
  void sign_in(const std::string& user_id) {
    set_ui("ui/current-user-id", Value(user_id));
    set_ui("ui/authenticated?", true);
  }
  void sign_out() { set_ui("ui/authenticated?", false); }

  Rebuild rebuild() {
    return [this](const Change& change) {
      change();
      if (tab_shown_) ++rebuilds_;
    };
  }

  template <class T>
  T run(async::Future<T> f) {
    loop_.run_until_idle();
    EXPECT_TRUE(f.is_ready()) << "the operation is still waiting";
    return f.get();
  }

  async::ManualLoop loop_;
  std::shared_ptr<platform::MemoryPreferences> store_ = std::make_shared<platform::MemoryPreferences>();
  zorva::testing::FakeMicrophone microphone_;
  zorva::testing::FakeOutputDevice output_;
  zorva::testing::FakeSettingsAudio audio_;
  bool tab_shown_ = true;
  int rebuilds_ = 0;

 private:
  std::shared_ptr<platform::Preferences> previous_store_;
};

}  // namespace zorva::ui::features::settings::testing
