/*
 * Runs a backend and its client in one process, on a Qt loop whose timers follow a fake clock
 * while socket I/O takes real time. SetUp builds loop, backend and client config in that order,
 * and TearDown undoes them in reverse. The other helpers change state or move the clock, then wait
 * through pump_until or settle for the traffic this causes. The options are kept between calls, so
 * a killed backend can come back unchanged.
 */
#include "support/dev_backend_fixture.h"

#include <algorithm>
#include <memory>

#include "app/api/auth/invalidation_internal.h"
#include "app/api/auth/session.h"
#include "app/api/auth/session_internal.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "core/edn.h"
#include "support/run_posted.h"

namespace zorva::testing {

QCoreApplication& qt_app() {
  // A test that draws made its QApplication first.
  if (QCoreApplication* existing = QCoreApplication::instance()) return *existing;
  // Qt keeps references to argc and argv for the application's whole life, hence the statics.
  static int argc = 1;
  static char name[] = "zorva_test";
  static char* argv[] = {name, nullptr};
  // A test that draws has made its QApplication already; there may be only one.
  static QCoreApplication* app =
      QCoreApplication::instance() != nullptr ? QCoreApplication::instance() : new QCoreApplication(argc, argv);
  return *app;
}

void DevBackendTest::SetUp() {
  qt_app();
  loop_ = std::make_unique<async::QtLoop>(async::QtLoop::Time::fake);
  options_.log_requests = false;
  options_.data_dir = data_dir_;
  // Runs after the defaults are set, so an override can replace them.
  configure_backend(options_);
  backend_ = std::make_unique<devbackend::DevBackend>(options_);
  backend_->start();
  // Needs the started backend, whose origin the client is pointed at.
  config_ = std::make_unique<api::config::ScopedConfig>(api::config::Config::for_backend(backend_->origin()));
  api::auth::session::reset_for_testing();
  app::auth::invalidation::reset_for_testing();
}

void DevBackendTest::TearDown() {
  api::auth::session::reset_for_testing();
  app::auth::invalidation::reset_for_testing();
  config_.reset();
  backend_.reset();
  // Callbacks still queued run here, while the loop exists.
  settle();
  loop_.reset();
}

void DevBackendTest::kill_backend() {
  // Read before the backend goes; the client config still names this port.
  options_.port = backend_->port();
  // Every stream is cut as a killed process cuts it, whatever Qt makes of a destroyed server.
  backend_->stop();
  backend_.reset();
  settle();
}

void DevBackendTest::start_backend_again() {
  ASSERT_FALSE(data_dir_.empty()) << "a backend in memory keeps nothing across a restart";
  backend_ = std::make_unique<devbackend::DevBackend>(options_);
  backend_->start();
}

void DevBackendTest::pump_until(const std::function<bool()>& done) {
  ASSERT_TRUE(loop_->pump_until(done, kRealCap)) << "real I/O did not settle in time";
}

void DevBackendTest::settle() { run_posted(*loop_, kRealCap); }

void DevBackendTest::sign_in(const devbackend::Account& account, bool establish) {
  backend_->add_account(account);
  // Milliseconds to seconds plus an hour: 5000 ms gives 3605.
  const std::int64_t exp_seconds = api::auth::session::now_ms() / 1000 + 3600;
  api::auth::session::set_auth_session(
      Value::map({{"user-id"_kw, account.user_id},
                  {"email"_kw, account.email},
                  {"user-display-name"_kw, account.email.substr(0, account.email.find('@'))},
                  {"id-token"_kw, backend_->mint_id_token(account, exp_seconds)}}));
  if (establish) {
    const Value reply = await<Value>(api::auth::session::establish_auth_session());
    ASSERT_EQ(reply.get("success"_kw), Value(true)) << to_edn(reply);
  }
}

void DevBackendTest::open_session_stream(const devbackend::Account& account) {
  namespace session_sync = api::channels::session_sync;
  sign_in(account);
  ASSERT_EQ(await<Value>(session_sync::connect_session_stream()), Value::map({{"success"_kw, true}}));
  pump_until([] { return session_sync::is_session_stream_authenticated(); });
}

void DevBackendTest::advance_live(std::chrono::milliseconds d) {
  namespace session_sync = api::channels::session_sync;
  const std::chrono::milliseconds step = session_sync::kPingInterval;
  for (std::chrono::milliseconds done{0}; done < d; done += step) {
    // The last step is cut to what remains: 2.5 intervals advance as 1, 1 and 0.5.
    loop_->advance(std::min(step, d - done));
    pump_until([&] {
      const session_sync::Cells& c = session_sync::cells();
      // Strictly less, so after a full step only something heard since it began ends the wait; a
      // lost stream ends it too.
      return !session_sync::is_session_stream_authenticated() || loop_->now() - c.last_heard < step;
    });
    settle();
  }
}

void DevBackendTest::settle_session_inbox() {
  namespace session_sync = api::channels::session_sync;
  // Lets messages still in transit reach the inbox, which could otherwise look empty too early.
  settle();
  pump_until([] { return session_sync::cells().inbox.empty() && !session_sync::cells().draining_inbox; });
  settle();
}

}  // namespace zorva::testing
