// A screen test against the development backend: the screen mounted offscreen on the harness's
// fake-clock Qt loop, the backend served on a free loopback port from that same loop, the client
// pointed at it, and the auth state cleared when the backend starts and again when it stops.
//
// A fixture derives from it, runs its own preparation, then BackendScreenTest::SetUp(); its
// TearDown unmounts the screen and undoes its own state before BackendScreenTest::TearDown().
// Loop thread only (the test's thread).
#pragma once

#include <gtest/gtest.h>

#include <QSizeF>
#include <memory>

#include "app/api/auth/invalidation_internal.h"
#include "app/api/auth/session.h"
#include "app/api/auth/session_internal.h"
#include "app/data/config.h"
#include "core/edn.h"
#include "devbackend/dev_backend.h"
#include "support/ui/ui_harness.h"
#include "ui/toolkit/gestures.h"

namespace zorva::ui::testing {

class BackendScreenTest : public ::testing::Test {
 protected:
  explicit BackendScreenTest(QSizeF size) : h{size} {}

  void SetUp() override {
    devbackend::DevBackend::Options options;
    options.log_requests = false;
    backend = std::make_unique<devbackend::DevBackend>(options);
    backend->start();
    config = std::make_unique<api::config::ScopedConfig>(api::config::Config::for_backend(backend->origin()));
    reset_auth();
  }
  void TearDown() override {
    reset_auth();
    config.reset();
    backend.reset();
  }

  // Adds the account to the backend and signs it in locally: an auth session record whose token
  // the backend minted, expiring an hour of fake time from now. The store is not told.
  void sign_in(const devbackend::Account& account) {
    using namespace literals;
    backend->add_account(account);
    api::auth::session::set_auth_session(
        Value::map({{"user-id"_kw, account.user_id},
                    {"email"_kw, account.email},
                    {"id-token"_kw, backend->mint_id_token(account, api::auth::session::now_ms() / 1000 + 3600)}}));
  }

  UiHarness h;
  PointerRouter router{h.surface()};
  std::unique_ptr<devbackend::DevBackend> backend;
  std::unique_ptr<api::config::ScopedConfig> config;
  devbackend::Account user{"ada@zorva.test", "lovelace", "user-ada", false};

 private:
  static void reset_auth() {
    api::auth::session::reset_for_testing();
    app::auth::invalidation::reset_for_testing();
  }
};

}  // namespace zorva::ui::testing
