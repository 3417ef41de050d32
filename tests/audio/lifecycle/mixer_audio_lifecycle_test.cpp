// Sources: mixer_audio_lifecycle and merged_audio_lifecycle_source. Engine recovery and the merged
// lifecycle stream against a fake engine and a fake host end.
#include "audio/lifecycle/mixer_audio_lifecycle.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio/lifecycle/merged_audio_lifecycle_source.h"
#include "audio/platform/method_channel_audio_topology.h"
#include "core/async_manual_loop.h"
#include "core/log.h"
#include "support/fake_audio_topology_channel.h"

namespace zorva::audio {
namespace mixer_audio_lifecycle_test {

using namespace std::chrono_literals;
using Log = std::vector<std::string>;

// Start failures come when the test says; each restart waits for the test's answer.
struct FakeEngine final : AudioDeviceControl {
  async::Stream<AudioDeviceStartFailure> audioDeviceStartFailures() const override { return failures.stream(); }
  async::Future<void> restartAudioDevice() override {
    restarts.emplace_back();
    ++restartCalls;
    return restarts.back().future();
  }
  void fail() { failures.add(AudioDeviceStartFailure{"sink vanished"}); }
  void answer(bool ok) {
    async::Completer<void> c = restarts.front();
    restarts.pop_front();
    if (ok) {
      c.complete();
    } else {
      c.complete_error(std::make_exception_ptr(std::runtime_error("Connection refused")));
    }
  }

  async::StreamController<AudioDeviceStartFailure> failures;
  std::deque<async::Completer<void>> restarts;
  int restartCalls = 0;
};

std::string text(const AudioLifecycleEvent& e) {
  std::string s = toString(e.signal);
  for (AudioRole r : e.roles) s += " " + toString(r);
  return s;
}

const std::string kFailed = "AudioLifecycleSignal.engineFailed AudioRole.output";
const std::string kRecovered = "AudioLifecycleSignal.engineRecovered AudioRole.output";
const std::string kResumed = "AudioLifecycleSignal.resumed AudioRole.input AudioRole.output";

// The platform's lifecycle source over a fake host end and a fake engine.
class MixerRecoveryTest : public ::testing::Test {
 protected:
  void listen(async::Duration settle = {}) {
    source = withMixerRecovery_(topology, engine, settle);
    watch = source->events().listen([this](const AudioLifecycleEvent& e) { seen.push_back(text(e)); });
  }
  void hostNotice(const char* role, const char* signal) {
    host->hostCalls("topologyChanged", Value::map({{"role", role}, {"signal", signal}}));
    loop.run_until_idle();
  }
  void hostLifecycle(const char* state) {
    host->hostCalls("lifecycleChanged", Value(state));
    loop.run_until_idle();
  }

  async::ManualLoop loop;
  std::shared_ptr<zorva::testing::FakeAudioTopologyChannel> host =
      std::make_shared<zorva::testing::FakeAudioTopologyChannel>();
  std::shared_ptr<MethodChannelAudioTopology> topology = std::make_shared<MethodChannelAudioTopology>(host);
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<MergedAudioLifecycleSource> source;
  async::Subscription watch;
  Log seen;
};

TEST_F(MixerRecoveryTest, EachStartFailureEmitsEngineFailedOnceAndASuccessfulRestartRecovers) {
  listen();
  engine->fail();
  loop.run_until_idle();
  EXPECT_EQ(seen, (Log{kFailed}));
  ASSERT_EQ(engine->restartCalls, 1);
  // A failure during the recovery is dropped: no second event, no second restart.
  engine->fail();
  hostNotice("output", "devicesChanged");
  loop.run_until_idle();
  EXPECT_EQ(engine->restartCalls, 1);
  engine->answer(true);
  loop.run_until_idle();
  EXPECT_EQ(seen, (Log{kFailed, kRecovered}));
  // A new failure later is a new failure.
  engine->fail();
  loop.run_until_idle();
  EXPECT_EQ(engine->restartCalls, 2);
  engine->answer(true);
  loop.run_until_idle();
  EXPECT_EQ(seen, (Log{kFailed, kRecovered, kFailed, kRecovered}));
}

TEST_F(MixerRecoveryTest, AFailedRestartIsPrintedAndTheNextOutputNoticeRetries) {
  listen();
  log::Capture printed;
  engine->fail();
  loop.run_until_idle();
  engine->answer(false);
  loop.run_until_idle();
  EXPECT_EQ(printed.lines(), (Log{"Mixer audio-device recovery failed: Connection refused"}));
  EXPECT_EQ(seen, (Log{kFailed}));
  // Input notices are no trigger.
  hostNotice("input", "devicesChanged");
  EXPECT_EQ(engine->restartCalls, 1);
  hostNotice("output", "defaultChanged");
  ASSERT_EQ(engine->restartCalls, 2);
  engine->answer(true);
  loop.run_until_idle();
  // engineFailed is not repeated for the same failure.
  EXPECT_EQ(seen, (Log{kFailed, kRecovered}));
}

// Regression: a sound server that went away and came back announced nothing, so after the first
// failed restart the music stayed silent for good. Restarts are now tried on a timer, backing off
// to one every 2 s, for as long as the outage lasts, and again from the start for the next one.
TEST_F(MixerRecoveryTest, AFailedRestartIsRetriedEveryTwoSecondsAtMostUntilTheDeviceComesBack) {
  listen();
  log::Capture printed;
  for (int outage = 0; outage < 2; ++outage) {
    const int before = engine->restartCalls;
    engine->fail();
    loop.run_until_idle();
    ASSERT_EQ(engine->restartCalls, before + 1);
    // Waits of 0.5, 1 and then 2 s; the outage lasts 30 s the first time, 1 s the second.
    const std::vector<async::Duration> waits =
        outage == 0 ? std::vector<async::Duration>{500ms, 1s, 2s, 2s, 2s, 2s, 2s, 2s, 2s, 2s, 2s, 2s, 2s, 2s, 2s, 2s}
                    : std::vector<async::Duration>{500ms, 1s};
    for (async::Duration wait : waits) {
      const int calls = engine->restartCalls;
      engine->answer(false);
      loop.run_until_idle();
      loop.advance(wait - 1ms);
      EXPECT_EQ(engine->restartCalls, calls) << "retried before its wait";
      loop.advance(1ms);
      ASSERT_EQ(engine->restartCalls, calls + 1) << "not retried after " << wait.count() << " ns";
    }
    engine->answer(true);
    loop.run_until_idle();
    loop.advance(10s);
    EXPECT_TRUE(engine->restarts.empty()) << "a recovered device is not restarted again";
  }
  EXPECT_EQ(seen, (Log{kFailed, kRecovered, kFailed, kRecovered}));
  // One line per outage: the reason did not change between its attempts.
  EXPECT_EQ(printed.lines(), (Log{"Mixer audio-device recovery failed: Connection refused",
                                  "Mixer audio-device recovery failed: Connection refused"}));
}

TEST_F(MixerRecoveryTest, NoRetryRunsOnceNobodyListens) {
  listen();
  engine->fail();
  loop.run_until_idle();
  engine->answer(false);
  loop.run_until_idle();
  watch.cancel();
  loop.advance(10s);
  EXPECT_EQ(engine->restartCalls, 1);
}

TEST_F(MixerRecoveryTest, AHealthyEngineIgnoresNoticesAndWakeUps) {
  listen();
  hostNotice("output", "devicesChanged");
  hostNotice("output", "defaultChanged");
  hostLifecycle("resumed");
  loop.advance(1s);
  EXPECT_EQ(engine->restartCalls, 0);
  EXPECT_EQ(seen, (Log{kResumed}));
}

TEST_F(MixerRecoveryTest, AWakeUpWhileFailedGivesResumedThenRecoveredAfterTheSettleWait) {
  listen(500ms);
  engine->fail();
  loop.run_until_idle();
  engine->answer(false);
  hostLifecycle("resumed");
  EXPECT_EQ(engine->restartCalls, 1) << "the restart waits for the server to settle";
  loop.advance(499ms);
  EXPECT_EQ(engine->restartCalls, 1);
  loop.advance(1ms);
  ASSERT_EQ(engine->restartCalls, 2);
  engine->answer(true);
  loop.run_until_idle();
  EXPECT_EQ(seen, (Log{kFailed, kResumed, kRecovered}));
}

// Trigger streams the test can see the listeners of.
struct CountedTrigger {
  async::StreamController<int> controller;
  int subscriptions = 0;
  MixerAudioLifecycle::Trigger trigger() {
    return [this](std::function<void()> fire) {
      ++subscriptions;
      return controller.stream().listen([fire](int) { fire(); });
    };
  }
};

TEST(MixerAudioLifecycleTest, NothingIsSubscribedBeforeTheFirstListenerAndAllIsCancelledAfterTheLast) {
  async::ManualLoop loop;
  auto engine = std::make_shared<FakeEngine>();
  CountedTrigger a, b;
  auto mixer = std::make_shared<MixerAudioLifecycle>(
      engine, std::vector<MixerAudioLifecycle::Trigger>{a.trigger(), b.trigger()});
  auto merged = std::make_shared<MergedAudioLifecycleSource>(std::vector<std::shared_ptr<AudioLifecycleSource>>{mixer});
  async::Stream<AudioLifecycleEvent> events = merged->events();
  EXPECT_FALSE(engine->failures.has_listeners());
  EXPECT_EQ(a.subscriptions + b.subscriptions, 0);

  async::Subscription first = events.listen([](const AudioLifecycleEvent&) {});
  async::Subscription second = events.listen([](const AudioLifecycleEvent&) {});
  EXPECT_TRUE(engine->failures.has_listeners());
  EXPECT_EQ(a.subscriptions, 1);
  EXPECT_EQ(b.subscriptions, 1);

  first.cancel();
  EXPECT_TRUE(a.controller.has_listeners());
  second.cancel();
  EXPECT_FALSE(engine->failures.has_listeners());
  EXPECT_FALSE(a.controller.has_listeners());
  EXPECT_FALSE(b.controller.has_listeners());

  // A failure and a trigger while nobody listens start nothing; a new listener subscribes again.
  engine->fail();
  a.controller.add(1);
  loop.run_until_idle();
  EXPECT_EQ(engine->restartCalls, 0);
  async::Subscription third = events.listen([](const AudioLifecycleEvent&) {});
  EXPECT_EQ(a.subscriptions, 2);
  EXPECT_TRUE(engine->failures.has_listeners());
}

TEST(MergedAudioLifecycleSourceTest, ForwardsEverySourceUnchangedInDeliveryOrder) {
  async::ManualLoop loop;
  struct Source final : AudioLifecycleSource {
    async::StreamController<AudioLifecycleEvent> c;
    async::Stream<AudioLifecycleEvent> events() const override { return c.stream(); }
  };
  auto one = std::make_shared<Source>();
  auto two = std::make_shared<Source>();
  MergedAudioLifecycleSource merged({one, two});
  Log seen;
  auto watch = merged.events().listen([&](const AudioLifecycleEvent& e) { seen.push_back(text(e)); });
  two->c.add(AudioLifecycleEvent{AudioLifecycleSignal::suspended, {AudioRole::input}});
  one->c.add(AudioLifecycleEvent{AudioLifecycleSignal::discarded, {AudioRole::output}});
  two->c.add(AudioLifecycleEvent{AudioLifecycleSignal::resumed, {AudioRole::input, AudioRole::output}});
  loop.run_until_idle();
  EXPECT_EQ(seen, (Log{"AudioLifecycleSignal.suspended AudioRole.input",
                       "AudioLifecycleSignal.discarded AudioRole.output", kResumed}));
  watch.cancel();
  EXPECT_FALSE(one->c.has_listeners());
  EXPECT_FALSE(two->c.has_listeners());
}

}  // namespace mixer_audio_lifecycle_test
}  // namespace zorva::audio
