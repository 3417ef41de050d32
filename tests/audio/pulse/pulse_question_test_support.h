// A question to the server still out when the loop and everything on it go away: what waits for
// the answer must go with the loop. Were it left to the answer on libpulse's thread, freeing the
// client there would take the main-loop lock from inside the main loop's own thread.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "audio/pulse/pulse_client.h"
#include "core/async_dynamic.h"
#include "core/qtloop/qt_loop.h"

namespace zorva::audio::pulse::testing {

// Connects a client on a loop of its own, builds `make(client)` on it and asks `ask(made)` (which
// returns the future of the answer) as a loop callback, so that a question sent after a wait for
// the connection is out before the callback returns: that wait resumes in the drain after it.
// Then lets the loop and everything on it go, before the answer. Succeeds when the client went
// with them. REQUIRES: a QCoreApplication and a server to connect to.
template <class Make, class Ask>
::testing::AssertionResult clientGoesWithItsLoop(Make make, Ask ask) {
  using namespace std::chrono_literals;
  std::weak_ptr<PulseClient> left;
  {
    async::QtLoop loop;
    PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    auto client = PulseClient::create(loop, quiet);
    auto made = make(client);
    auto ready = whenReady(client, 5s);
    if (!loop.pump_until([&] { return ready.is_ready(); }, 10s) || !ready.get())
      return ::testing::AssertionFailure() << "the client never became ready";
    bool waiting = false;
    loop.run_callback("question", async::Settings::current(), [&] { waiting = !ask(made).is_ready(); });
    if (!waiting) return ::testing::AssertionFailure() << "the answer came before the loop went";
    left = client;
  }
  if (!left.expired())
    return ::testing::AssertionFailure() << "the client outlived its loop, kept by an answer libpulse still owed";
  return ::testing::AssertionSuccess();
}

}  // namespace zorva::audio::pulse::testing
