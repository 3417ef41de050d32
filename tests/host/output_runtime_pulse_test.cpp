// Spans audio/audio_composition.cpp, audio/platform/audio_platform_native.cpp,
// audio/output/audio_output_runtime.cpp, audio/output/audio_output_channel.cpp,
// audio/audio_output_device.cpp and app/api/audio/output_device.cpp.
// The output side end to end on the fixture's private PulseAudio daemon (two null sinks): the
// host's topology handler and the application's channel on one messenger, the composition's
// bundle over the real mixer, a tone served by the development backend's storage route and
// played through the on-disk cache. What plays where is judged from the sinks' recorded
// monitors; waits are for events, under a real-time cap. Few and short: they run in real time.
#include "output_pulse_fixture.h"

namespace zorva::host {
namespace output_runtime_pulse_test {

using OutputRuntimePulseTest = OutputPulseTest;

TEST_F(OutputRuntimePulseTest, SelectingASinkMovesThePlayingToneThereAndItsRemovalFallsBackToTheDefault) {
  // The desktop's bundle: no settle before a restore, no system output picker.
  EXPECT_EQ(composition->bundle()->resumeSettle, async::Duration{0});
  EXPECT_EQ(composition->bundle()->systemOutputPicker, nullptr);
  const std::vector<audio::AudioTargetRef> targets = await(settings->listOutputTargets(true));
  std::vector<std::string> labels;
  for (const auto& t : targets) labels.push_back(t->label());
  ASSERT_EQ(labels, (std::vector<std::string>{"System Default", "ZorvaTestA", "ZorvaTestB"}));
  const std::string secondKey = targets[2]->key();

  auto music = audio::AudioOutputChannel::create("music");
  await(music->loadUrl({.address = servedTone("long.wav", 6.0)}));
  await(music->setVolume(1.0));
  await(music->play());
  EXPECT_EQ(await(settings->selectOutputTarget(secondKey)), secondKey);
  EXPECT_EQ(composition->outputRuntime()->snapshot().preferredTargetKey, secondKey);
  EXPECT_EQ(output->currentSink(), "zorva_test_b");
  EXPECT_GE(near(recorded("zorva_test_b", music, 500ms), 0.5), 15) << "the tone plays on the second sink";

  daemon.unloadModule(secondSink);
  ASSERT_TRUE(loop.pump_until([&] { return boundKey() == "route:default"; }, 10s));
  EXPECT_EQ(composition->outputRuntime()->snapshot().preferredTargetKey, "route:default");
  playFor(music, 1000ms);  // the restarted output fades in over a second
  EXPECT_GE(near(recorded("zorva_test_a", music, 500ms), 0.5), 15) << "the tone is back on the default sink";
  await(music->dispose());
}

TEST_F(OutputRuntimePulseTest, SleepAndWakeRestoreTheBindingAndTheChannelsVolume) {
  auto music = audio::AudioOutputChannel::create("music");
  await(music->loadUrl({.address = servedTone("long.wav", 6.0)}));
  await(music->setLooping(true));
  await(music->setVolume(0.4));
  await(music->play());
  const std::vector<audio::AudioTargetRef> targets = await(settings->listOutputTargets(true));
  ASSERT_EQ(targets.size(), 3u);
  ASSERT_EQ(await(settings->selectOutputTarget(targets[2]->key())), targets[2]->key());
  const std::int64_t serial = composition->outputRuntime()->selectionSerial();

  lifecycle->onWillSleep();
  settle();
  // While asleep the output drifts: another sink, another volume, behind the runtime's back.
  await(mixer->useSystemDefaultDevice());
  await(composition->bundle()->outputEngine->setVolume(audio::PlaybackHandle{"music-0"}, 1.0));
  ASSERT_EQ(output->currentSink(), "zorva_test_a");

  lifecycle->onDidWake();
  ASSERT_TRUE(loop.pump_until([&] { return composition->outputRuntime()->selectionSerial() > serial; }, 10s));
  ASSERT_TRUE(loop.pump_until([&] { return output->currentSink() == "zorva_test_b"; }, 10s));
  EXPECT_EQ(boundKey(), targets[2]->key());
  EXPECT_GE(near(recorded("zorva_test_b", music, 500ms), 0.5 * 0.4), 15) << "the channel's volume is back";
  await(music->dispose());
}

TEST_F(OutputRuntimePulseTest, TheEndOfASongCallsOnCompletedOnce) {
  auto music = audio::AudioOutputChannel::create("music");
  int ended = 0;
  music->onCompleted = [&] { ++ended; };
  await(music->loadUrl({.address = servedTone("short.wav", 0.3)}));
  await(music->play());
  ASSERT_TRUE(loop.pump_until([&] { return ended > 0; }, 10s));
  EXPECT_TRUE(music->isCompleted());
  // Playing it again from the start ends it once more, and once only.
  await(music->setPaused(false));
  ASSERT_TRUE(loop.pump_until([&] { return ended > 1; }, 10s));
  await(music->stop());
  settle();
  EXPECT_EQ(ended, 2);
  await(music->dispose());
}

}  // namespace output_runtime_pulse_test
}  // namespace zorva::host
