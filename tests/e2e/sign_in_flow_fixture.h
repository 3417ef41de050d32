// The sign-in flow's fixture: the development backend with the application's store, the
// identity service's REST path, the credential store and preferences in memory, recorded
// listening and playback, and helpers that read what the flow showed.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action/asset_catalog.h"
#include "app/action/recording.h"
#include "app/action/session_hydration.h"
#include "app/action/sign_in_flow.h"
#include "app/api/auth/firebase.h"
#include "app/api/auth/firebase_internal.h"
#include "app/api/auth/firebase_rest.h"
#include "app/api/auth/session.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/cache/catalog_bundle.h"
#include "app/state/connection.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/state/queries_context.h"
#include "app/state/queries_scenes.h"
#include "support/catalog_fixture.h"
#include "support/fake_image_preload.h"
#include "support/fake_playback.h"

namespace zorva::app::auth {

using devbackend::Reply;
using devbackend::StreamScript;
using std::chrono::milliseconds;
namespace session = api::auth::session;
namespace session_sync = api::channels::session_sync;

inline constexpr std::string_view kStream = devbackend::DevBackend::kSessionStreamPath;

// Listening that stops at once, recording each stop.
class RecordedListening final : public action::recording::ListeningActions {
 public:
  async::Future<Value> stop_listening_for_control() override { return record("stop-listening-for-control"); }
  async::Future<Value> stop_listening() override { return record("stop-listening"); }
  std::vector<std::string> calls;

 private:
  async::Future<Value> record(std::string name) {
    calls.push_back(std::move(name));
    return async::Future<Value>::ready(Value::map({{"success"_kw, true}}));
  }
};

class SignInFlowTest : public testing::CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    api::auth::firebase::install(prefs_, credentials_);
    previous_settings_ = state::preferences::store_slot().install(prefs_);
    reset_for_testing();
    session_sync::reset_for_testing();
    action::session::reset_asset_hydration_for_testing();
    listening_ = std::make_shared<RecordedListening>();
    previous_listening_ = action::recording::listening_actions_slot().install(listening_);
    backend().add_account(user_);
    backend().catalog().set_user_scenes(user_, edn::read(R"([{:scene/id "ada-heist" :scene/name "Heist"}])"));
    stages_ = state::queries::subscribe_to_ui_value("ui/loading-stage"_kw, Value());
    stages_->add_watch("test"_kw, [this](const Value&, const Value&, const Value& now) { stage_log_.push_back(now); });
  }
  void TearDown() override {
    stages_->remove_watch("test"_kw);
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    action::recording::listening_actions_slot().install(previous_listening_);
    state::preferences::store_slot().install(previous_settings_);
    reset_for_testing();
    api::auth::firebase::reset_for_testing();
    action::session::reset_asset_hydration_for_testing();
    CatalogTest::TearDown();
  }

  static Value ui(const char* attr) { return state::queries::ui_value(Value::keyword(attr), Value()); }
  // The UI entity keeps the text of the error the flow showed.
  static Value shown_error() { return ui("ui/api-error-message"); }
  std::optional<std::string> stored_refresh_token() {
    return await(credentials_->read(api::auth::firebase_rest::refresh_token_key()));
  }
  // The account's session, hosted by the backend: the stream places the user in it.
  std::string host_home() { return backend().sessions().host_session(user_, "Home"); }
  // An earlier run signed in: the refresh token is kept, nothing else.
  void remembered_sign_in() {
    const Value summary =
        await<Value>(api::auth::firebase_rest::sign_in_with_email_password(Value(user_.email), Value(user_.password)));
    ASSERT_TRUE(summary.get("user-id"_kw).is_string()) << to_edn(summary);
    backend().clear_requests();
  }
  bool stream_open() {
    for (const auto& s : backend().streams(kStream))
      if (s->is_open()) return true;
    return false;
  }
  // The flow's clean-up after a failed sign-in: no auth session, nobody current, signed out.
  void expect_cleaned_up() {
    EXPECT_EQ(session::auth_session().get("user-id"_kw), Value());
    EXPECT_EQ(ui("ui/current-user-id"), Value());
    EXPECT_EQ(ui("ui/authenticated?"), Value(false));
    EXPECT_EQ(ui("ui/loading-action"), Value());
  }

  testing::FakePlayback playback_;
  testing::FakeImagePreload images_;
  std::shared_ptr<RecordedListening> listening_;
  std::shared_ptr<action::recording::ListeningActions> previous_listening_;
  std::shared_ptr<platform::Preferences> previous_settings_;
  Ref<state::Cell> stages_;
  std::vector<Value> stage_log_;
};

}  // namespace zorva::app::auth
