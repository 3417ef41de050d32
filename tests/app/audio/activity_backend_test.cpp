// The activity the session heartbeat reports, as the development backend receives it over
// loopback in fake time: audibility changes within one poll, the first poll's report, and nothing
// lost while the stream is not authenticated. (Key presses through the lifecycle shell: the
// shell's backend test.)
#include <gtest/gtest.h>

#include "app/action/transactions_ui.h"
#include "playback_backend_fixture.h"

namespace zorva::testing {
namespace activity_backend_test {

using ActivityTest = PlaybackBackendTest;

TEST_F(ActivityTest, WithoutAnAuthenticatedStreamNothingIsSentAndTheFirstHeartbeatReportsTheInteraction) {
  sign_in(user_);
  app::state::transactions::set_ui_many(Value::map({{"ui/listening?"_kw, "yes"}}));  // not exactly true
  activity::start();
  for (int press = 0; press < 3; ++press) activity::note_interaction();
  advance(kPollInterval);
  EXPECT_EQ(activity::cells().last_audible, std::optional<bool>(false)) << "the poll records what it saw";
  EXPECT_TRUE(backend().streams(devbackend::DevBackend::kSessionStreamPath).empty());

  open_session_stream(user_);
  EXPECT_EQ(activity_of(heartbeats_when(1).at(0)), activity(false, false, true));
  activity::note_interaction();
  EXPECT_EQ(activity_of(heartbeats_when(2).at(1)), activity(false, false, true))
      << "the flag was cleared by the heartbeat, so the next interaction sends again";
}

TEST_F(ActivityTest, AnAudibilityChangeReachesTheServerWithinOnePoll) {
  activity::start();
  enter_session(/*host=*/true);
  // The acknowledgement's heartbeat came before the placement made the session current.
  const std::size_t before = heartbeats_when(1).size();
  EXPECT_EQ(heartbeats().at(0).get("playback-active?"_kw), Value(false));
  advance(kPollInterval);
  std::vector<Value> sent = heartbeats_when(before + 1);
  EXPECT_EQ(sent.back().get("playback-active?"_kw), Value(true)) << "the session plays at the default volumes";

  struct Step {
    const char* name;
    std::function<void()> change;
    bool audible;
  };
  const auto set_ui = [](const char* edn_map) { app::state::transactions::set_ui_many(edn::read(edn_map)); };
  const std::vector<Step> steps = {
      {"music muted, ambience at live volume 0", [&] { set_ui("{:ui/music-mute-state :muted :ui/ambience-volume 0}"); },
       false},
      {"ambience at live volume 10", [&] { set_ui("{:ui/ambience-volume 10}"); }, true},
      {"a local hold", [] { playback::cells().local_hold = "paused"_kw; }, false},
      {"the output interrupted", [&] { interrupted = true; }, true},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t count = heartbeats().size();
    step.change();
    advance(kPollInterval - Ms(1));
    EXPECT_EQ(heartbeats().size(), count) << "not before the poll";
    advance(Ms(1));
    sent = heartbeats_when(count + 1);
    EXPECT_EQ(sent.size(), count + 1);
    EXPECT_EQ(sent.back().get("playback-active?"_kw), Value(step.audible));
  }
}

TEST_F(ActivityTest, TheFirstPollAsksForAHeartbeatUnlessOneWasBuiltBeforeIt) {
  app::state::transactions::set_ui_many(Value::map({{"ui/listening?"_kw, false}}));
  open_session_stream(user_);
  EXPECT_EQ(heartbeats_when(1).size(), 1u);
  activity::start();
  advance(kPollInterval - Ms(1));
  EXPECT_EQ(heartbeats().size(), 1u);
  advance(Ms(1));
  EXPECT_EQ(activity_of(heartbeats_when(2).at(1)), activity(false, false, false))
      << "nothing changed, but nothing had been reported";

  // A start again: an interaction's heartbeat reports the audibility before the first poll.
  activity::reset_for_testing();
  activity::start();
  activity::note_interaction();
  EXPECT_EQ(activity_of(heartbeats_when(3).at(2)), activity(false, false, true));
  advance(kPollInterval);
  EXPECT_EQ(heartbeats().size(), 3u);
}

}  // namespace activity_backend_test
}  // namespace zorva::testing
