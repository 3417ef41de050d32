// Spans audio/input/coordinator_input_runtime.cpp, audio/devices/audio_device_catalog_impl.cpp,
// audio/devices/record_input_device_provider.cpp and audio/audio_coordinator.cpp.
// The input path against the fixture's private PulseAudio daemon: the host's topology handler and
// the application's adapter on one messenger feed the device catalog, and the runtime captures a
// virtual microphone playing speech. Judged by what arrives, never by the wall clock; few and
// short, since they run in real time.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/audio_coordinator.h"
#include "audio/audio_input_permission.h"
#include "audio/contracts/audio_error.h"
#include "audio/devices/audio_device_catalog_impl.h"
#include "audio/devices/record_input_device_provider.h"
#include "audio/devices/record_input_route_controller.h"
#include "audio/input/coordinator_input_runtime.h"
#include "audio/input/record_input_engine.h"
#include "audio/platform/method_channel_audio_topology.h"
#include "audio/pulse/pulse_client.h"
#include "audio/pulse/pulse_recorder.h"
#include "core/async_manual_loop.h"
#include "host/idle_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "host/pulse_audio_topology_source.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/pulse_daemon.h"

namespace zorva::host {
namespace input_runtime_pulse_test {

using namespace std::chrono_literals;
using audio::AudioTopologyEvent;
using audio::InputRuntimeSnapshot;
using audio::ListeningReadiness;
using audio::PcmChunk;
using audio::PcmSinkResult;
using audio::pulse::PulseClient;
using audio::pulse::PulseRecorder;
using zorva::testing::PulseDaemon;

struct NoOutputs final : audio::OutputDeviceProvider {
  async::Future<std::vector<audio::AudioTargetRef>> discover(bool, bool) override {
    return async::Future<std::vector<audio::AudioTargetRef>>::ready({});
  }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

std::string name(ListeningReadiness r) { return audio::toString(r).substr(sizeof("ListeningReadiness.") - 1); }

class InputRuntimePulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(daemon.error(), "");
    microphone = daemon.addVirtualMicrophone();
    PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = PulseClient::create(loop, quiet);
    source = std::make_shared<PulseAudioTopologySource>(client);
    handler = std::make_unique<LinuxAudioTopologyHandler>(messenger, source, std::make_shared<NoLifecycle>(),
                                                          std::make_shared<NoActivity>());
    catalog = audio::AudioDeviceCatalogImpl::create(
        audio::RecordInputDeviceProvider::create(PulseRecorder::create(client),
                                                 audio::RecordInputDeviceProvider::Options::linuxDesktop()),
        std::make_shared<NoOutputs>(), topology);
    coordinator = audio::AudioCoordinator::create(
        catalog, std::make_shared<audio::RecordInputRouteController>(),
        audio::RecordInputEngine::create(std::make_shared<audio::UnmanagedAudioSession>(),
                                         PulseRecorder::create(client)));
    std::shared_ptr<PulseClient> shared = client;
    runtime = audio::CoordinatorInputRuntime::create(audio::CoordinatorInputRuntime::Sources{
        coordinator, catalog, {}, {}, [shared] {
          return async::Future<bool>(
              audio::requestMicrophonePermission([shared] { return PulseRecorder::create(shared); }));
        }});
    watchSnapshots = runtime->snapshots().listen([this](const InputRuntimeSnapshot& s) {
      seen.push_back(name(s.readiness));
      snapshots.push_back(s);
    });
    watchEvents = catalog->topologyEvents().listen([this](const AudioTopologyEvent& e) { events.push_back(e); });
    ASSERT_TRUE(loop.pump_until([&] { return source->isWatching(); }, 10s));
  }

  void TearDown() override {
    auto disposed = runtime->dispose();
    loop.pump_until([&] { return disposed.is_ready(); }, 5s);
    auto closed = coordinator->dispose();
    loop.pump_until([&] { return closed.is_ready(); }, 5s);
    handler.reset();
    source.reset();
    client.reset();
    loop.run_until_idle();
  }

  audio::InputStartRequest request(std::optional<std::string> key = std::nullopt) {
    audio::InputStartRequest r;
    r.targetKey = std::move(key);
    r.onPcm = [this](const PcmChunk&, double level) {
      levels.push_back(level);
      return async::Future<std::optional<PcmSinkResult>>::ready(PcmSinkResult::accepted);
    };
    r.onStopped = [this] { ++stopped; };
    return r;
  }

  template <class T>
  T await(async::Future<T> f) {
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    return f.get();
  }

  double loudestSince(std::size_t from) const {
    double loudest = 0;
    for (std::size_t i = from; i < levels.size(); ++i) loudest = std::max(loudest, levels[i]);
    return loudest;
  }

  PulseDaemon daemon;
  std::string microphone;
  async::ManualLoop loop;
  platform::channel::Messenger messenger{[this](std::function<void()> fn) { loop.post(std::move(fn)); }};
  std::shared_ptr<audio::AudioTopologyChannel> channel =
      std::make_shared<shell::MessengerAudioTopologyChannel>(messenger);
  SlotScope<std::shared_ptr<audio::AudioTopologyChannel>> installed{audio::audioTopologyChannelSlot(), channel};
  std::shared_ptr<audio::MethodChannelAudioTopology> topology =
      std::make_shared<audio::MethodChannelAudioTopology>(channel);
  std::shared_ptr<PulseClient> client;
  std::shared_ptr<PulseAudioTopologySource> source;
  std::unique_ptr<LinuxAudioTopologyHandler> handler;
  std::shared_ptr<audio::AudioDeviceCatalogImpl> catalog;
  std::shared_ptr<audio::AudioCoordinator> coordinator;
  std::shared_ptr<audio::CoordinatorInputRuntime> runtime;
  async::Subscription watchSnapshots;
  async::Subscription watchEvents;
  std::vector<std::string> seen;
  std::vector<InputRuntimeSnapshot> snapshots;
  std::vector<AudioTopologyEvent> events;
  std::vector<double> levels;
  int stopped = 0;
};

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
  std::size_t beforeSpeech = levels.size();
  daemon.play(PulseDaemon::kSpeechWav);
  ASSERT_TRUE(loop.pump_until([&] { return loudestSince(beforeSpeech) > 0.1; }, 5s))
      << "levels rise with the speech; loudest " << loudestSince(beforeSpeech);

  await(runtime->stopListening());
  EXPECT_EQ(seen.back(), "off");

  seen.clear();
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
  EXPECT_EQ(stopped, 0);
}

TEST_F(InputRuntimePulseTest, UnloadingTheCapturedMicrophoneIsAnEndpointLoss) {
  std::string module = daemon.addNamedMicrophone("zorva_mic_b");
  await(runtime->startListening(request("input:id:zorva_mic_b")));
  ASSERT_TRUE(loop.pump_until([&] { return seen.back() == "active"; }, 5s));
  seen.clear();
  daemon.unloadModule(module);
  auto removals = [&] {
    return std::count_if(events.begin(), events.end(),
                         [](const AudioTopologyEvent& e) { return e.kind == audio::AudioTopologyKind::removed; });
  };
  ASSERT_TRUE(loop.pump_until([&] { return removals() >= 1 && stopped >= 1; }, 5s));
  EXPECT_EQ(removals(), 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].keys, (std::vector<std::string>{"input:id:zorva_mic_b"}));
  EXPECT_EQ(seen, (std::vector<std::string>{"stopping", "endpointLost"}));
  ASSERT_TRUE(snapshots.back().endpointLoss.has_value());
  ASSERT_NE(snapshots.back().endpointLoss->route, nullptr);
  EXPECT_EQ(snapshots.back().endpointLoss->route->label(), "System Default");
  EXPECT_EQ(stopped, 1);
}

TEST_F(InputRuntimePulseTest, ANewDefaultSourceMovesADefaultCaptureToIt) {
  await(runtime->startListening(request()));
  ASSERT_TRUE(loop.pump_until([&] { return seen.back() == "active"; }, 5s));
  daemon.addNamedMicrophone("zorva_mic_b");
  daemon.play(PulseDaemon::kSpeechWav, "zorva_mic_b_feed");
  std::size_t playing = levels.size();
  ASSERT_TRUE(loop.pump_until([&] { return levels.size() >= playing + 3; }, 5s));
  EXPECT_LT(loudestSince(0), 0.01) << "the first microphone stays silent";
  seen.clear();
  daemon.pactl("set-default-source zorva_mic_b");
  ASSERT_TRUE(loop.pump_until([&] { return seen.size() >= 2 && seen.back() == "active"; }, 5s));
  EXPECT_EQ(seen.front(), "recovering");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "requestingPermission"), seen.end()) << "a new start";
  EXPECT_EQ(snapshots.back().generation, 2);
  std::size_t reopened = levels.size();
  ASSERT_TRUE(loop.pump_until([&] { return loudestSince(reopened) > 0.1; }, 5s))
      << "the capture hears the new default's speech";
  EXPECT_EQ(stopped, 0);
}

}  // namespace input_runtime_pulse_test
}  // namespace zorva::host
