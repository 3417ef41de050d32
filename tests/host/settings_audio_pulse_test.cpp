// Spans ui/features/settings_audio.cpp over the process's own runtimes: what the settings read of
// the audio layer by default, on the fixture's private PulseAudio daemon (two null sinks and a
// virtual microphone) — both roles listed, the output runtime's snapshot after a selection, and
// the catalog's topology events when devices come and go. Waits are for events, under a
// real-time cap.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/api/audio/microphone.h"
#include "output_pulse_fixture.h"
#include "ui/features/settings_audio.h"

namespace zorva::host {
namespace settings_audio_pulse_test {

namespace microphone = api::audio::microphone;
namespace settings = ui::features::settings;

// Adds a virtual microphone to the output fixture, so that both audio roles have a device to list.
// Capture state is reset before and after each test to keep one test's state from reaching the
// next.
class SettingsAudioPulseTest : public OutputPulseTest {
 protected:
  void SetUp() override {
    OutputPulseTest::SetUp();
    daemon.addVirtualMicrophone();
    microphone::reset_capture(nullptr, nullptr);
  }
  void TearDown() override {
    // The runtimes are disposed only if the test caused a bundle to exist. Both disposals are
    // awaited before the base TearDown runs.
    if (composition->bundle()) {
      await(composition->inputRuntime()->dispose());
      await(composition->coordinator()->dispose());
    }
    microphone::reset_capture(nullptr, nullptr);
    OutputPulseTest::TearDown();
  }

  // Keeps the order of the targets, so a comparison with a list of labels checks their order as
  // well.
  static std::vector<std::string> labels(const std::vector<audio::AudioTargetRef>& targets) {
    std::vector<std::string> out;
    for (const auto& t : targets) out.push_back(t->label());
    return out;
  }

  // Here the name settings is the base fixture's member, while "settings::" still means the
  // namespace, since a name before "::" is never looked up as a variable. As a member, the scope
  // is built before SetUp runs.
  SlotScope<std::shared_ptr<api::audio::output_device::AudioOutputDevice>> outputs{
      api::audio::output_device::binding_slot(), settings};
};

TEST_F(SettingsAudioPulseTest, BothRolesAreListedAndTheOutputSnapshotFollowsASelection) {
  settings::SettingsAudio& seam = settings::audio();
  const settings::InputDeviceListing inputs = await(seam.list_input_devices(false));
  EXPECT_EQ(inputs.result, Value::map({{"success"_kw, true}}));
  std::vector<std::string> inputKeys;
  for (const auto& t : inputs.devices) inputKeys.push_back(t->key());
  // Looks for part of the key, so the test does not depend on the key's full form.
  EXPECT_NE(std::find_if(inputKeys.begin(), inputKeys.end(),
                         [](const std::string& k) { return k.find("zorva_mic") != std::string::npos; }),
            inputKeys.end())
      << "the virtual microphone is listed";
  // Listing the microphones must not have started listening.
  EXPECT_EQ(seam.current_input_snapshot().readiness, audio::ListeningReadiness::off);

  // The virtual microphone's feed is a sink too, listed after the fixture's two.
  const std::vector<audio::AudioTargetRef> targets = await(seam.list_output_targets(true));
  // An ASSERT, because the indexes below need these entries: 0 is the system default, 1 is
  // ZorvaTestA and 2 is ZorvaTestB.
  ASSERT_EQ(labels(targets), (std::vector<std::string>{"System Default", "ZorvaTestA", "ZorvaTestB", "ZorvaFeed"}));
  EXPECT_FALSE(seam.has_system_output_picker());

  const std::string second = targets[2]->key();
  ASSERT_EQ(await(settings->selectOutputTarget(second)), second);
  // This snapshot is kept past the next selection, so that its binding can be shown to be the
  // latest now and outdated afterwards.
  const settings::OutputSnapshot chosen = seam.current_output_snapshot();
  ASSERT_NE(chosen.binding, nullptr);
  EXPECT_EQ(chosen.binding->selection().targetKey, second);
  EXPECT_EQ(chosen.selectedTargetKey, second);
  EXPECT_FALSE(chosen.interrupted);
  EXPECT_TRUE(seam.is_latest_output_selection(chosen.binding));

  const std::string first = targets[1]->key();
  ASSERT_EQ(await(settings->selectOutputTarget(first)), first);
  EXPECT_FALSE(seam.is_latest_output_selection(chosen.binding)) << "an earlier selection is no longer the latest";
  EXPECT_TRUE(seam.is_latest_output_selection(seam.current_output_snapshot().binding));
  EXPECT_EQ(seam.current_output_snapshot().selectedTargetKey, first);
}

TEST_F(SettingsAudioPulseTest, DevicesThatComeAndGoReachTheTopologyEvents) {
  settings::SettingsAudio& seam = settings::audio();
  std::vector<audio::AudioTopologyEvent> events;
  // Subscribed before any device is added, so no event of the loads below is missed. The
  // subscription is declared after the vector it fills and is therefore destroyed first.
  async::Subscription listening =
      seam.device_topology_events().listen([&](const audio::AudioTopologyEvent& e) { events.push_back(e); });
  await(seam.list_output_targets(true));
  await(seam.list_input_devices(true));
  // Searches every event so far on each call, which lets the waits below poll it while the loop
  // runs.
  const auto seen = [&](audio::AudioRole role) {
    return std::any_of(events.begin(), events.end(),
                       [&](const audio::AudioTopologyEvent& e) { return e.role == role; });
  };

  const std::string sink = daemon.addNullSink("zorva_test_c", "ZorvaTestC");
  // Waited for before the microphone is loaded: a virtual microphone's feed is a sink too, and
  // could raise an output event of its own.
  ASSERT_TRUE(loop.pump_until([&] { return seen(audio::AudioRole::output); }, 10s));
  const std::string mic = daemon.addNamedMicrophone("zorva_mic_b");
  ASSERT_TRUE(loop.pump_until([&] { return seen(audio::AudioRole::input); }, 10s));
  const std::vector<std::string> after = labels(await(seam.list_output_targets(true)));
  // Only membership is checked, as the list also holds the fixture's own sinks.
  EXPECT_NE(std::find(after.begin(), after.end(), "ZorvaTestC"), after.end());
  // Unloaded in the reverse order of loading, using the handles the daemon fixture returned.
  daemon.unloadModule(mic);
  daemon.unloadModule(sink);
}

}  // namespace settings_audio_pulse_test
}  // namespace zorva::host
