// Spans audio/input/coordinator_input_runtime.cpp, audio/devices/audio_device_catalog_impl.cpp,
// audio/devices/record_input_device_provider.cpp and audio/audio_coordinator.cpp.
// The input path against the fixture's private PulseAudio daemon: the host's topology handler and
// the application's adapter on one messenger feed the device catalog, and the runtime captures a
// virtual microphone playing speech. Judged by what arrives, never by the wall clock; few and
// short, since they run in real time.
#include <algorithm>
#include <string>
#include <vector>

#include "input_pulse_fixture.h"

namespace zorva::host {
namespace input_runtime_pulse_test {

using namespace input_pulse;

using InputRuntimePulseTest = InputPulseTest;

// Walks one runtime through listing, a silent capture, speech, a stop, and a start that is stopped
// before it finishes.
TEST_F(InputRuntimePulseTest, ListsTheMicrophoneAndCapturesSpeechWithRisingLevels) {
  std::vector<audio::AudioTargetRef> listed = await(catalog->listDevices(audio::AudioRole::input, true));
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]->label(), "System Default");
  EXPECT_EQ(listed[1]->key(), "input:id:" + microphone);
  EXPECT_TRUE(listed[1]->isSystemDefault());

  await(runtime->startListening(request()));
  ASSERT_TRUE(loop.pump_until([&] { return levels.size() >= 3; }, 5s)) << "silence arrives as blocks too";
  EXPECT_EQ(seen, (std::vector<std::string>{"requestingPermission", "resolvingRoute", "startingCapture",
                                            "awaitingFirstPcm", "active"}));
  EXPECT_LT(loudestSince(0), 0.01) << "nothing plays yet";
  // Marks where the silent blocks end, so that loudestSince(beforeSpeech) judges only levels that
  // arrive after playback begins.
  std::size_t beforeSpeech = levels.size();
  daemon.play(PulseDaemon::kSpeechWav);
  ASSERT_TRUE(loop.pump_until([&] { return loudestSince(beforeSpeech) > 0.1; }, 5s))
      << "levels rise with the speech; loudest " << loudestSince(beforeSpeech);

  await(runtime->stopListening());
  EXPECT_EQ(seen.back(), "off");

  seen.clear();
  // The start is left pending on purpose: the stop is requested before anything has waited for it.
  // The pending future must then end with an error instead of hanging or succeeding.
  auto start = runtime->startListening(request());
  await(runtime->stopListening());
  ASSERT_TRUE(loop.pump_until([&] { return start.is_ready(); }, 5s));
  try {
    start.get();
    ADD_FAILURE() << "the start went through";
  } catch (const audio::AudioDeviceError& e) {
    EXPECT_EQ(e.code(), "input-start-cancelled");
  }
  EXPECT_EQ(seen.back(), "off");
  // Two requested stops leave this count at 0; losing the endpoint in the next test brings it to
  // 1.
  EXPECT_EQ(stopped, 0);
}

TEST_F(InputRuntimePulseTest, UnloadingTheCapturedMicrophoneIsAnEndpointLoss) {
  std::string module = daemon.addNamedMicrophone("zorva_mic_b");
  await(runtime->startListening(request("input:id:zorva_mic_b")));
  ASSERT_TRUE(loop.pump_until([&] { return seen.back() == "active"; }, 5s));
  // Forget the states of the normal start, so that the exact comparison below sees only what the
  // loss causes.
  seen.clear();
  daemon.unloadModule(module);
  auto removals = [&] {
    return std::count_if(events.begin(), events.end(),
                         [](const AudioTopologyEvent& e) { return e.kind == audio::AudioTopologyKind::removed; });
  };
  // The catalog's removal event and the runtime's stop are both awaited, so the exact counts below
  // are not read after only one of them has arrived.
  ASSERT_TRUE(loop.pump_until([&] { return removals() >= 1 && stopped >= 1; }, 5s));
  EXPECT_EQ(removals(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].keys, (std::vector<std::string>{"input:id:zorva_mic_b"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"stopping", "endpointLost"}));
  ASSERT_TRUE(snapshots.back().endpointLoss.has_value());
  ASSERT_NE(snapshots.back().endpointLoss->route, nullptr);
  // The lost microphone was chosen by key, yet the route offered in its place is the system
  // default.
  EXPECT_EQ(snapshots.back().endpointLoss->route->label(), "System Default");
  EXPECT_EQ(stopped, 1);
}

TEST_F(InputRuntimePulseTest, ANewDefaultSourceMovesADefaultCaptureToIt) {
  await(runtime->startListening(request()));
  ASSERT_TRUE(loop.pump_until([&] { return seen.back() == "active"; }, 5s));
  daemon.addNamedMicrophone("zorva_mic_b");
  daemon.play(PulseDaemon::kSpeechWav, "zorva_mic_b_feed");
  // Three more blocks after the second microphone starts to play give its speech time to show up
  // in the wrong capture.
  std::size_t playing = levels.size();
  ASSERT_TRUE(loop.pump_until([&] { return levels.size() >= playing + 3; }, 5s));
  EXPECT_LT(loudestSince(0), 0.01) << "the first microphone stays silent";
  seen.clear();
  daemon.pactl("set-default-source zorva_mic_b");
  // The size check comes first because seen was just cleared and back() on an empty vector is
  // undefined.
  ASSERT_TRUE(loop.pump_until([&] { return seen.size() >= 2 && seen.back() == "active"; }, 5s));
  EXPECT_EQ(seen.front(), "recovering");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "requestingPermission"), seen.end()) << "a new start";
  // The first start was generation 1; following the new default counts as a second start.
  EXPECT_EQ(snapshots.back().generation, 2);
  // Only levels from here on count, which leaves out the silence of the first microphone.
  std::size_t reopened = levels.size();
  ASSERT_TRUE(loop.pump_until([&] { return loudestSince(reopened) > 0.1; }, 5s))
      << "the capture hears the new default's speech";
  EXPECT_EQ(stopped, 0);
}

}  // namespace input_runtime_pulse_test
}  // namespace zorva::host
