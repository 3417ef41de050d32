// Spans linux_output_devices.cpp and mixer_output_devices.cpp.
// Output devices from the host's list and from the engine's, the mapping between the two, and
// route selection: its refusals as bindings, the system-default route's one move, and the active
// marks the lists read back.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_error.h"
#include "audio/devices/linux_output_devices.h"
#include "audio/devices/mixer_output_devices.h"
#include "audio/fake_playback_engine.h"
#include "core/async_manual_loop.h"
#include "core/log.h"

namespace zorva::audio {
namespace output_devices_test {

using testing::FakePlaybackEngine;
using HostList = std::optional<std::vector<LinuxOutputDevice>>;

// Keeps the list's order, so a comparison pins the position of each target as well as its key.
std::vector<std::string> keysOf(const std::vector<AudioTargetRef>& targets) {
  std::vector<std::string> keys;
  for (const AudioTargetRef& t : targets) keys.push_back(t->key());
  return keys;
}

// Comparing the result with a one-element list proves both that the target is active and that no
// other one is.
std::vector<std::string> activeOf(const std::vector<AudioTargetRef>& targets) {
  std::vector<std::string> keys;
  for (const AudioTargetRef& t : targets) {
    if (t->isActive()) keys.push_back(t->key());
  }
  return keys;
}

// The fake engine and the host list describe the same two devices in the same order, so a host
// device can be mapped to its engine device. Selections are recorded in a process-wide state which
// the lists read for their active marks. It is cleared before and after each test, or a device
// chosen in one test would show as active in the next.
class OutputDevicesTest : public ::testing::Test {
 protected:
  OutputDevicesTest() {
    MixerOutputDeviceState::process().clear();
    engine->startAtOnce = true;
    engine->devices = {{0, "Built-in Speakers", true, "alsa_output.speakers"},
                       {1, "USB Headset", false, "alsa_output.usb"}};
    host = std::vector<LinuxOutputDevice>{{"alsa_output.speakers", "Built-in Speakers", "builtIn", true},
                                          {"alsa_output.usb", "USB Headset", "usb", false}};
  }
  ~OutputDevicesTest() override { MixerOutputDeviceState::process().clear(); }

  // Runs the loop until nothing is left to do, then takes the result. A future that carries an
  // error throws from get(). The check is an EXPECT because gtest's ASSERT macros cannot be used
  // in a function that returns a value.
  template <class T>
  T settle(const async::Future<T>& f) {
    loop.run_until_idle();
    EXPECT_TRUE(f.is_ready());
    return f.get();
  }
  // The lambda reads the host member when it is called, not when it is made, so a test may change
  // the list after building a provider or controller. It holds a pointer to the fixture and must
  // not outlive it.
  ListLinuxOutputDevices hostList() {
    return [this] { return async::Future<HostList>::ready(host); };
  }
  // The wrapped engine provider serves when the host list has nothing to give. Both it and the
  // controller from linuxController work on the same fake engine.
  std::shared_ptr<LinuxOutputDeviceProvider> linuxProvider() {
    return std::make_shared<LinuxOutputDeviceProvider>(hostList(), std::make_shared<MixerOutputDeviceProvider>(engine));
  }
  // The leading true makes the controller follow the system default. The resolver turns a host
  // sink name into an engine device by asking the host list again at selection time.
  std::shared_ptr<MixerOutputRouteController> linuxController() {
    return MixerOutputRouteController::create(engine, {true, linuxPlaybackDeviceResolver(hostList()), {}});
  }
  std::vector<AudioTargetRef> discover(OutputDeviceProvider& provider) {
    return settle(provider.discover(false, true));
  }
  // A missing key is recorded as a failure and the first target stands in, so the test can run on.
  // The list must therefore hold at least one target.
  AudioTargetRef targetKeyed(const std::vector<AudioTargetRef>& targets, const std::string& key) {
    for (const AudioTargetRef& t : targets) {
      if (t->key() == key) return t;
    }
    ADD_FAILURE() << "no target " << key;
    return targets.front();
  }

  async::ManualLoop loop;
  std::shared_ptr<FakePlaybackEngine> engine = std::make_shared<FakePlaybackEngine>();
  // No value means the host could give no list, while an empty vector means it listed no sinks.
  // The provider turns to the engine's list in both cases.
  HostList host;
};

TEST_F(OutputDevicesTest, HostDevicesBecomeEndpointsKeyedByNameAfterTheDefaultRoute) {
  // Six devices go in and five endpoints come out, because the entry with an empty uid is skipped.
  // The two devices with one label are told apart by a number in list order: sink.a gets #1 and
  // sink.b gets #2.
  const std::vector<LinuxOutputDevice> devices = {
      {"sink.a", "External Headphones", "usb", false},          {"", "Nameless Sink", "usb", false},
      {"sink.b", "External Headphones", "usb", true},           {"bluez_sink.buds", "Trail Buds", "bluetooth", false},
      {"bluez_sink.le", "Trail Buds LE", "bluetoothLE", false}, {"sink.null", "Null Output", "virtual", false},
  };
  const std::vector<AudioTargetRef> targets = linuxAudioTargetsFromOutputDevices(devices);
  EXPECT_EQ(keysOf(targets), (std::vector<std::string>{"route:default", "output:name:external headphones#1",
                                                       "output:name:external headphones#2", "output:name:trail buds",
                                                       "output:name:trail buds le", "output:name:null output"}));
  ASSERT_TRUE(asRoute(targets[0]));
  // Nothing has been selected since the state was cleared, so the route holds the active mark.
  EXPECT_TRUE(targets[0]->isActive());
  // From the host list the native id is the sink name. The engine's own list gives a number
  // instead.
  EXPECT_EQ(targets[1]->nativeId(), "sink.a");
  EXPECT_FALSE(targets[1]->isSystemDefault());
  EXPECT_TRUE(targets[2]->isSystemDefault());
  // The transport text picks the profile: "bluetooth" gives A2DP and "bluetoothLE" gives LE. Only
  // such devices carry their label as a device name, so the USB one has none.
  EXPECT_EQ(asEndpoint(targets[3])->profiles(), std::set<AudioProfile>{AudioProfile::bluetoothA2dp});
  EXPECT_EQ(targets[3]->deviceNames(), std::vector<std::string>{"Trail Buds"});
  EXPECT_EQ(asEndpoint(targets[4])->profiles(), std::set<AudioProfile>{AudioProfile::bluetoothLe});
  EXPECT_TRUE(targets[1]->deviceNames().empty());
  EXPECT_FALSE(asEndpoint(targets[1])->isNonStandard());
  EXPECT_TRUE(asEndpoint(targets[5])->isNonStandard()) << "a virtual transport";

  // One of the twins goes: the other takes the plain name key.
  const std::vector<AudioTargetRef> after = linuxAudioTargetsFromOutputDevices({devices[2], devices[3]});
  // Numbered keys hold only within one list: sink.b was "external headphones#2" above and loses
  // the number once its twin is gone.
  EXPECT_EQ(keysOf(after),
            (std::vector<std::string>{"route:default", "output:name:external headphones", "output:name:trail buds"}));
}

TEST_F(OutputDevicesTest, EngineDevicesCarryTheirNumbersAndAnEmptyListHasNoRoute) {
  EXPECT_TRUE(mixerAudioDevicesFromPlaybackDevices({}).empty());
  // The second argument ties an engine device's name to Bluetooth names. That match alone makes
  // "USB Headset" a Bluetooth endpoint here, since the engine's entry says nothing about
  // transport.
  const std::vector<AudioTargetRef> targets =
      mixerAudioDevicesFromPlaybackDevices(engine->devices, {{"USB Headset", {"Trail Buds"}}});
  EXPECT_EQ(keysOf(targets),
            (std::vector<std::string>{"route:default", "output:name:built-in speakers", "output:name:usb headset"}));
  // The native id is the engine's device number as decimal text, the form deviceWithMixerId reads
  // back.
  EXPECT_EQ(targets[1]->nativeId(), "0");
  EXPECT_EQ(targets[2]->nativeId(), "1");
  EXPECT_TRUE(targets[1]->isSystemDefault());
  EXPECT_EQ(targets[2]->deviceNames(), std::vector<std::string>{"Trail Buds"});
  EXPECT_TRUE(asEndpoint(targets[2])->isBluetooth());
  EXPECT_FALSE(asEndpoint(targets[1])->isBluetooth());
  EXPECT_EQ(activeOf(targets), std::vector<std::string>{"route:default"});
}

TEST_F(OutputDevicesTest, WithoutTheHostListTheEngineListServesButOnlyTheDefaultRouteCanBeSelected) {
  // With no host list the targets below come from the engine and carry numbers as native ids.
  host.reset();
  const auto provider = linuxProvider();
  const std::vector<AudioTargetRef> targets = discover(*provider);
  EXPECT_EQ(keysOf(targets),
            (std::vector<std::string>{"route:default", "output:name:built-in speakers", "output:name:usb headset"}));
  EXPECT_EQ(targets[2]->nativeId(), "1");

  const auto controller = linuxController();
  // The resolver looks the native id up in the host list, which is absent, so "1" leads to no
  // device and the selection fails. The default route needs no lookup and still works.
  const AudioBindingRef usb = settle(controller->select(targets[2], "output-1", 1));
  EXPECT_EQ(usb->status(), AudioBindingStatus::failed);
  EXPECT_EQ(usb->verification(), AudioVerification::unverified);
  EXPECT_EQ(usb->reason(), "The mixer playback device is no longer available.");
  const AudioBindingRef fallback = settle(controller->select(targets[0], "output-2", 2));
  EXPECT_EQ(fallback->status(), AudioBindingStatus::active);
  EXPECT_EQ(fallback->reason(), "The mixer accepted the selected playback device.");
  // One move only: the refused selection never reached the engine.
  EXPECT_EQ(engine->moves, std::vector<std::string>{"default"});

  settle(provider->dispose());
  // Called outside the try block, since a disposed provider reports its error through the future
  // and not by throwing from discover.
  const auto late = provider->discover(false, false);
  loop.run_until_idle();
  // The first round reads the Linux provider's error from the future above. The second disposes a
  // bare engine provider of its own, because each class reports under its own name.
  for (const std::string expected :
       {"Linux output device provider has been disposed.", "Mixer output device provider has been disposed."}) {
    try {
      if (expected.starts_with("Linux")) {
        late.get();
      } else {
        MixerOutputDeviceProvider mixer(engine);
        settle(mixer.dispose());
        auto refused = mixer.discover(false, false);
        loop.run_until_idle();
        refused.get();
      }
      ADD_FAILURE() << "a disposed provider lists nothing";
    } catch (const StateError& e) {
      EXPECT_EQ(e.message(), expected);
    }
  }
}

// A host that lists no sink (no sound server) gives nothing, as a failed listing does: the
// engine's list serves, and with no engine device either there is no output at all, not a lone
// default route.
TEST_F(OutputDevicesTest, AnEmptyHostListLeavesItToTheEngineListWhichMayBeEmptyToo) {
  host = std::vector<LinuxOutputDevice>{};
  const auto provider = linuxProvider();
  EXPECT_EQ(keysOf(discover(*provider)),
            (std::vector<std::string>{"route:default", "output:name:built-in speakers", "output:name:usb headset"}));
  // The same provider is asked again, so this also shows that the engine's devices are read at
  // each discovery and not kept from the first.
  engine->devices.clear();
  EXPECT_TRUE(discover(*provider).empty());
}

TEST_F(OutputDevicesTest, SelectionAnswersEveryRefusalAsABinding) {
  // Builds an endpoint whose native id both the host and the engine know. A refusal can then come
  // only from the field a row changes, not from a failed lookup.
  auto fields = [](AudioRole role, bool selectable, AudioDeviceAvailability availability) {
    AudioTargetFields f;
    f.key = "output:name:usb headset";
    f.label = "USB Headset";
    f.role = role;
    f.nativeId = "alsa_output.usb";
    f.selectable = selectable;
    f.availability = availability;
    return std::make_shared<const AudioEndpoint>(f, EndpointIdStability::session, std::set<AudioProfile>{}, false);
  };
  const auto good = fields(AudioRole::output, true, AudioDeviceAvailability::available);
  const struct {
    const char* what;
    AudioTargetRef target;
    bool dispose, failMoves, startFails;
    AudioBindingStatus status;
    const char* reason;
  } cases[] = {
      {"disposed", good, true, false, false, AudioBindingStatus::failed,
       "The mixer output route controller is disposed."},
      {"input role", fields(AudioRole::input, true, AudioDeviceAvailability::available), false, false, false,
       AudioBindingStatus::unsupported, "The requested device has no output role."},
      {"not selectable", fields(AudioRole::output, false, AudioDeviceAvailability::available), false, false, false,
       AudioBindingStatus::unsupported, "The requested output device is not selectable."},
      {"unavailable", fields(AudioRole::output, true, AudioDeviceAvailability::unavailable), false, false, false,
       AudioBindingStatus::failed, "The requested output device is unavailable."},
      {"the move fails", good, false, true, false, AudioBindingStatus::failed,
       "The mixer failed to apply the selected playback device."},
      {"the engine does not start", good, false, false, true, AudioBindingStatus::failed,
       "The mixer failed to apply the selected playback device."},
      {"accepted", good, false, false, false, AudioBindingStatus::active,
       "The mixer accepted the selected playback device."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The last check of each round reads this state, so it must start empty whatever the row
    // before did.
    MixerOutputDeviceState::process().clear();
    // The engine is shared by all rows, so the flag is written every time; otherwise one failing
    // row would spoil those after it.
    engine->failMoves = c.failMoves;
    MixerOutputRouteController::Options options{true, linuxPlaybackDeviceResolver(hostList()), {}};
    if (c.startFails) {
      // A start that fails gives the same binding reason as a failed move. The error's own text
      // does not appear in it.
      options.ensureEngine = [] {
        return async::Future<void>::failed(std::make_exception_ptr(Error("PulseAudio is not available")));
      };
    }
    const auto controller = MixerOutputRouteController::create(engine, options);
    if (c.dispose) settle(controller->dispose());
    const AudioBindingRef binding = settle(controller->select(c.target, "output-7", 7));
    EXPECT_EQ(binding->status(), c.status);
    EXPECT_EQ(binding->verification(),
              c.status == AudioBindingStatus::active ? AudioVerification::accepted : AudioVerification::unverified);
    EXPECT_EQ(binding->reason(), c.reason);
    // Generation and operation id come back unchanged on refusals too, so a caller can match any
    // answer to its request.
    EXPECT_EQ(binding->generation(), 7);
    EXPECT_EQ(binding->operationId(), "output-7");
    // Only an accepted selection is recorded as active. A refusal leaves the state empty, and the
    // lists go on marking the default route.
    EXPECT_EQ(MixerOutputDeviceState::process().activeNativeId().has_value(), c.status == AudioBindingStatus::active);
  }
}

// When following, a second selection of the route in a row moves nothing, as the engine is already
// on the default. After the move to the USB device the route has to move it again. Four selections
// thus give three moves when following and four when not.
TEST_F(OutputDevicesTest, TheDefaultRouteMovesTheEngineOnceWhenFollowingTheSystemDefault) {
  for (const bool follows : {true, false}) {
    SCOPED_TRACE(follows);
    engine->moves.clear();
    // Each round has its own controller and an emptied move list, so the second round's expected
    // moves do not include the first's.
    const auto controller =
        MixerOutputRouteController::create(engine, {follows, linuxPlaybackDeviceResolver(hostList()), {}});
    const std::vector<AudioTargetRef> targets = linuxAudioTargetsFromOutputDevices(*host);
    settle(controller->select(targets[0], "output-1", 1));
    settle(controller->select(targets[0], "output-2", 2));
    settle(controller->select(targets[2], "output-3", 3));
    settle(controller->select(targets[0], "output-4", 4));
    EXPECT_EQ(engine->moves, follows ? (std::vector<std::string>{"default", "alsa_output.usb", "default"})
                                     : (std::vector<std::string>{"default", "default", "alsa_output.usb", "default"}));
  }
}

TEST_F(OutputDevicesTest, TheListsMarkTheSelectedDeviceActiveAndTheRouteWhenItIsChosenAgain) {
  const auto provider = linuxProvider();
  const auto controller = linuxController();
  // The target must come from a discovery, because its native id is what the controller resolves.
  const AudioTargetRef usb = targetKeyed(discover(*provider), "output:name:usb headset");
  const AudioBindingRef binding = settle(controller->select(usb, "output-1", 1));
  EXPECT_EQ(binding->endpoint(), usb);
  EXPECT_EQ(engine->moves, std::vector<std::string>{"alsa_output.usb"});
  EXPECT_EQ(activeOf(discover(*provider)), std::vector<std::string>{"output:name:usb headset"});
  // The engine's list knows this device by the number "1" and not by the sink name that was
  // selected, yet it has to mark the same device.
  EXPECT_EQ(activeOf(mixerAudioDevicesFromPlaybackDevices(engine->devices)),
            std::vector<std::string>{"output:name:usb headset"});

  // The first target is the default route. Choosing it takes the mark away from the headset, so
  // the two are never active together here.
  settle(controller->select(discover(*provider).front(), "output-2", 2));
  EXPECT_EQ(activeOf(discover(*provider)), std::vector<std::string>{"route:default"});
}

// Position counts only when the two lists agree throughout. Otherwise the device's name decides,
// and it must occur exactly once in the engine's list.
TEST_F(OutputDevicesTest, AHostDeviceMapsByPositionWhenTheListsLineUpElseByItsOneName) {
  const std::vector<LinuxOutputDevice> hostOrder = {{"sink.speakers", "Speakers", "builtIn", true},
                                                    {"sink.usb", "USB Headset", "usb", false},
                                                    {"sink.hdmi", "HDMI", "display", false}};
  const std::vector<PlaybackDevice> same = {
      {0, "Speakers", true, "sink.speakers"}, {1, "USB Headset", false, "sink.usb"}, {2, "HDMI", false, "sink.hdmi"}};
  // The headset is second on the host, but the engine's second entry is Speakers. The name search
  // then finds it under id 2.
  const std::vector<PlaybackDevice> moved = {
      {0, "HDMI", false, "sink.hdmi"}, {1, "Speakers", true, "sink.speakers"}, {2, "USB Headset", false, "sink.usb"}};
  // The second entry does match the headset by position and even by sink name, but the first
  // entries differ, so position is not used. The name occurs under ids 1 and 2, and no device is
  // returned rather than a guess.
  const std::vector<PlaybackDevice> twice = {
      {0, "HDMI", false, "sink.hdmi"}, {1, "USB Headset", false, "sink.usb"}, {2, "USB Headset", false, "sink.usb2"}};
  const struct {
    const char* what;
    std::string uid;
    std::vector<PlaybackDevice> engine;
    std::optional<PlaybackDevice> expected;
    // A line is logged when the orders differ, whether or not the name then settles it. An unknown
    // uid gives no device and no line.
    bool logs;
  } cases[] = {
      {"same order", "sink.usb", same, PlaybackDevice{1, "USB Headset", false, "sink.usb"}, false},
      {"unknown uid", "sink.gone", same, std::nullopt, false},
      {"another order", "sink.usb", moved, PlaybackDevice{2, "USB Headset", false, "sink.usb"}, true},
      {"the name twice", "sink.usb", twice, std::nullopt, true},
      {"the name nowhere", "sink.speakers", twice, std::nullopt, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so the count below covers that row's call alone.
    log::Capture lines;
    EXPECT_EQ(linuxPlaybackDeviceFor(c.uid, hostOrder, c.engine), c.expected);
    EXPECT_EQ(lines.lines().size(), c.logs ? 1u : 0u);
  }
  log::Capture lines;
  linuxPlaybackDeviceFor("sink.usb", hostOrder, moved);
  EXPECT_EQ(lines.lines(), std::vector<std::string>{
                               "The mixer and PulseAudio list outputs in different orders. Mixer: 0:HDMI, 1:Speakers, "
                               "2:USB Headset; PulseAudio: Speakers, USB Headset, HDMI"});
}

TEST_F(OutputDevicesTest, TheDefaultResolverReadsTheNativeIdAsADecimalEngineId) {
  // Only the native id varies between rows; the key is the same for all and plays no part in the
  // lookup.
  auto target = [](std::optional<std::string> nativeId) {
    AudioTargetFields f;
    f.key = "output:name:x";
    f.role = AudioRole::output;
    f.nativeId = std::move(nativeId);
    return std::make_shared<const AudioEndpoint>(f, EndpointIdStability::session, std::set<AudioProfile>{}, false);
  };
  // The whole text must be a number and the engine must have that device. "1x" is refused and not
  // read as 1, while "7" is a valid number that matches neither device 0 nor device 1.
  const struct {
    std::optional<std::string> nativeId;
    std::optional<int> id;
  } cases[] = {{"1", 1},
               {"0", 0},
               {"7", std::nullopt},
               {"1x", std::nullopt},
               {"", std::nullopt},
               {std::nullopt, std::nullopt},
               {"alsa_output.usb", std::nullopt}};
  for (const auto& c : cases) {
    const std::optional<PlaybackDevice> found = deviceWithMixerId(*target(c.nativeId), engine->devices);
    EXPECT_EQ(found ? std::optional<int>(found->id) : std::nullopt, c.id) << c.nativeId.value_or("(none)");
  }
}

}  // namespace output_devices_test
}  // namespace zorva::audio
