// The appearance settings' fixture: the settings fixture with a hand-pumped frame scheduler, a
// recorder in place of the backend intents, painter cells and process cells back at their
// start-up values, and a user entity in the store.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "app/action/transactions_settings_internal.h"
#include "app/async/ui.h"
#include "app/state/connection.h"
#include "app/state/queries_session.h"
#include "app/styles/visual_style.h"
#include "settings_fixture.h"

namespace zorva::app::state::testing {

class AppearanceTest : public SettingsTest {
 protected:
  struct Sent {
    Value intent;
    Value payload;
  };

  void SetUp() override {
    SettingsTest::SetUp();
    transactions::settings_internal::reset_appearance_cells();
    styles::visual_style::sync("fancy"_kw);
    styles::visual_style::sync_frame_fill("glass"_kw);
    async_ui::frame_scheduler_slot().install(&frames_);
    previous_submit_ =
        transactions::settings_internal::submit_intent_slot().install([this](Value intent, Value payload) {
          sent_.push_back(Sent{intent, payload});
          if (fail_intents_) return async::Future<Value>::failed(std::make_exception_ptr(Error("offline")));
          return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
        });
  }
  void TearDown() override {
    transactions::settings_internal::submit_intent_slot().install(std::move(previous_submit_));
    async_ui::frame_scheduler_slot().reset();
    SettingsTest::TearDown();
  }

  void add_user(const std::string& user_id) {
    connection::app_transact(Value::vector({Value::map({{"user/id"_kw, Value(user_id)}})}));
  }
  Value user_attr(const std::string& user_id, const char* attr) {
    return queries::db_user_attr(connection::db(), Value(user_id), Value::keyword(attr));
  }
  void enter_session() { set_ui("ui/current-session-id"_kw, "s1"); }

  async_ui::ManualFrameScheduler frames_;
  std::vector<Sent> sent_;
  bool fail_intents_ = false;

 private:
  transactions::settings_internal::SubmitIntent previous_submit_;
};

}  // namespace zorva::app::state::testing
