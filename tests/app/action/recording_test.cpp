// Stopping listening for sign-out: the stop for loss of control first, then the plain stop,
// whatever the first gave; and what a start gives while no listening layer is installed.
#include "app/action/recording.h"

#include <gtest/gtest.h>

#include "core/async.h"
#include "core/edn.h"
#include "support/fake_audio.h"
#include "support/value_printing.h"

namespace zorva::app::action::recording {
namespace recording_test {

TEST(StopListeningForSignOut, StopsForControlThenStopsAndGivesTheSecondResult) {
  async::ManualLoop loop;
  zorva::testing::FakeListeningActions actions;

  async::Task<Value> stop = stop_listening_for_sign_out();
  loop.run_until_idle();
  ASSERT_EQ(actions->calls, std::vector<std::string>{"stop-listening-for-control"});

  actions->pending[0].complete(edn::read("{:success false :error {:code :busy}}"));
  loop.run_until_idle();
  ASSERT_EQ(actions->calls, (std::vector<std::string>{"stop-listening-for-control", "stop-listening"}));
  EXPECT_FALSE(stop.is_ready());

  actions->pending[1].complete(edn::read("{:success true :stopped? true}"));
  loop.run_until_idle();
  EXPECT_EQ(stop.get(), edn::read("{:success true :stopped? true}"));
}

TEST(StopListeningForSignOut, WithNoListeningLayerEveryStopSucceedsAtOnce) {
  async::ManualLoop loop;
  async::Task<Value> stop = stop_listening_for_sign_out();
  loop.run_until_idle();
  EXPECT_EQ(stop.get(), edn::read("{:success true}"));
}

TEST(StartListening, WithNoListeningLayerAStartFailsAndStartsNothing) {
  async::ManualLoop loop;
  const async::Future<Value> started = start_listening("s-1");
  loop.run_until_idle();
  EXPECT_EQ(
      started.get(),
      edn::read("{:success false :error {:code :listening-unavailable :message \"Listening is not available.\"}}"));
}

}  // namespace recording_test
}  // namespace zorva::app::action::recording
