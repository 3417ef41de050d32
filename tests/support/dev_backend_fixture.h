// A test fixture that runs the development backend in the test process, on a free loopback port,
// on a QtLoop with a fake clock: Qt serves the real sockets while kit timers (the client's limits
// and the backend's scripted delays) fire only when the test advances the clock. The backend
// client is pointed at it through a ScopedConfig, and its auth state starts signed out.
#pragma once

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/data/config.h"
#include "core/async_future.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"

namespace zorva::testing {

// The process's QCoreApplication, created at first use.
QCoreApplication& qt_app();

class DevBackendTest : public ::testing::Test {
 protected:
  // Real time allowed for I/O to settle; never reached unless something is broken.
  static constexpr std::chrono::milliseconds kRealCap{60000};

  void SetUp() override;
  void TearDown() override;
  // Called by SetUp before the backend is made (requests are not logged by default).
  virtual void configure_backend(devbackend::DevBackend::Options&) {}

  async::QtLoop& loop() { return *loop_; }
  devbackend::DevBackend& backend() { return *backend_; }
  std::string url(std::string_view path) const { return backend_->origin() + std::string(path); }

  // Runs Qt until `done()` holds; fails the test when it does not within kRealCap.
  void pump_until(const std::function<bool()>& done);
  // Runs Qt until `f` completes and returns its value.
  template <class T>
  T await(const async::Future<T>& f) {
    pump_until([&] { return f.is_ready(); });
    return f.get();
  }
  // Lets every Qt event and loop callback pending now run: a request to the backend and back.
  void settle();

  // Adds the account to the backend and signs it in locally (auth session record with a token
  // expiring in an hour of fake time), optionally opening the auth session with the backend.
  void sign_in(const devbackend::Account& account, bool establish = true);
  // Signs the account in and opens its session stream, waiting until the backend's
  // acknowledgement has authenticated it.
  void open_session_stream(const devbackend::Account& account);
  // Waits until every message the session stream received so far has been handled.
  void settle_session_inbox();
  // Moves the clock on by `d` as a live link lives through it: in steps no longer than the
  // session stream's ping interval, each followed by the answer to the ping it brought (while an
  // authenticated stream is held). One jump of more than the silence limit is a link that said
  // nothing for that long, and the stream is then replaced.
  void advance_live(std::chrono::milliseconds d);

  // Kills the backend: nothing of it is left but what it wrote to its data folder. Until
  // start_backend_again(), backend() has none.
  void kill_backend();
  // A new backend on the port and data folder of the killed one. REQUIRES: data_dir_ was set
  // before SetUp.
  void start_backend_again();

  // The backend's data folder (a temporary one of the test; "" keeps its state in memory only).
  std::string data_dir_;

  devbackend::Account user_{"ada@zorva.test", "lovelace", "user-ada", false};
  devbackend::Account admin_{"root@zorva.test", "rootpass", "user-root", true};

 private:
  std::unique_ptr<async::QtLoop> loop_;
  std::unique_ptr<devbackend::DevBackend> backend_;
  std::unique_ptr<api::config::ScopedConfig> config_;
  devbackend::DevBackend::Options options_;
};

}  // namespace zorva::testing
