// A session's playback on the output side of OutputPulseTest: the application's store and
// playback cells fresh, the backend client pointed at the fixture's development backend and
// signed in as `user`, and real-time waits.
#pragma once

#include <optional>

#include "app/action/playback.h"
#include "app/action/transactions_ui.h"
#include "app/api/auth/invalidation_internal.h"
#include "app/api/auth/session.h"
#include "app/api/auth/session_internal.h"
#include "app/audio/channels.h"
#include "app/audio/engine.h"
#include "app/audio/playback_coordinator.h"
#include "app/audio/playback_state.h"
#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/sync/catalog_tx.h"
#include "app/sync/sync_queue.h"
#include "app/sync/sync_queue_internal.h"
#include "output_pulse_fixture.h"

namespace zorva::host {

class SessionPulseTest : public OutputPulseTest {
 protected:
  void SetUp() override {
    OutputPulseTest::SetUp();
    app::action::playback::install();
    config.emplace(api::config::Config::for_backend(backend->origin()));
    api::auth::session::reset_for_testing();
    app::auth::invalidation::reset_for_testing();
    app::audio::playback::reset_cells();
    app::state::connection::init(app::state::db::default_conn_config());
    app::sync::reconcile::reset_for_testing();
    (void)app::audio::engine::ensure_ready();
    backend->add_account(user);
    api::auth::session::set_auth_session(
        Value::map({{"user-id"_kw, user.user_id},
                    {"email"_kw, user.email},
                    {"id-token"_kw, backend->mint_id_token(user, api::auth::session::now_ms() / 1000 + 3600)}}));
  }
  void TearDown() override {
    // The session leaves first. The coordinator still watches the store, and a request that
    // arrives during its teardown is served after it: with the session current, that sync sets
    // the channels up again on this test's runtime, which is disposed below, and the channels'
    // players outlive the test for the next one's session to reach.
    app::state::transactions::set_ui_many(Value::map({{"ui/current-session-id"_kw, Value()}}));
    const async::Future<Value> torn = app::audio::playback::coordinator::teardown().future();
    loop.pump_until([&] { return torn.is_ready(); }, 10s);
    EXPECT_TRUE(loop.pump_until(
        [] {
          return !app::audio::playback::cells().sync_in_progress &&
                 !app::audio::channels::channel_state("music"_kw).player &&
                 !app::audio::channels::channel_state("ambience"_kw).player;
        },
        10s))
        << "no channel is left on the runtime the test disposes";
    app::audio::playback::control_slot().reset();
    app::audio::playback::reset_cells();
    app::sync::reconcile::reset_for_testing();
    api::auth::session::reset_for_testing();
    config.reset();
    OutputPulseTest::TearDown();
  }

  // The development backend's catalog in the store, as the application applies it.
  void applyBackendCatalog() { applyCatalog(backend->catalog().public_catalog()); }
  // A catalog `reply` of the backend in the store (an account's own, say).
  void applyCatalog(const Value& reply) {
    const Value phases = app::sync::reconcile::catalog_sync_phases(
        reply.get("asset-catalog"_kw), reply.get("scene-catalog"_kw), reply.get("catalog-metadata"_kw));
    ASSERT_TRUE(await(app::sync::reconcile::apply_catalog_essential_async(phases).future()));
    ASSERT_TRUE(await(app::sync::reconcile::apply_catalog_assets_async(phases).future()));
  }
  // The music's position now (-1 when the output does not answer).
  std::int64_t position() {
    const async::Future<std::int64_t> at = app::audio::channels::current_position_ms();
    EXPECT_TRUE(loop.pump_until([&] { return at.is_ready(); }, 5s));
    return at.is_ready() ? at.get() : -1;
  }
  // Waits until the music has played to `ms`, looking every 20 ms.
  bool playedTo(std::int64_t ms, std::chrono::milliseconds limit = 15s) {
    const async::Timer tick = async::Timer::periodic(20ms, [] {});
    std::optional<async::Future<std::int64_t>> asked;
    return loop.pump_until(
        [&] {
          if (asked && asked->is_ready()) {
            if (asked->get() >= ms) return true;
            asked.reset();
          }
          if (!asked) asked = app::audio::channels::current_position_ms();
          return false;
        },
        limit);
  }

  void runFor(std::chrono::milliseconds span) {
    const async::Future<void> later = async::delay(span);
    ASSERT_TRUE(loop.pump_until([&] { return later.is_ready(); }, span + 10s));
  }

  const devbackend::Account user{"ada@zorva.test", "lovelace", "user-ada", false};
  std::optional<api::config::ScopedConfig> config;
};

}  // namespace zorva::host
