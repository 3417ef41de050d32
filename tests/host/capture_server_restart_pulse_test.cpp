// Spans audio/input/coordinator_input_runtime.cpp and audio/pulse/pulse_server_lifecycle.cpp.
// Listening over a sound-server restart, on the fixture's private PulseAudio daemon: the input
// path as in input_runtime_pulse_test.cpp, with the server's going and coming back as the
// runtime's lifecycle. Judged by what arrives (readiness, levels), never by the wall clock.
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
#include "audio/pulse/pulse_server_lifecycle.h"
#include "core/async_manual_loop.h"
#include "host/idle_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "host/pulse_audio_topology_source.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/pulse_daemon.h"

namespace zorva::host {
namespace capture_server_restart_pulse_test {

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

class CaptureServerRestartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(daemon.error(), "");
    microphone = daemon.addVirtualMicrophone();
    PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = PulseClient::create(loop, quiet);
    server = std::make_shared<audio::pulse::PulseServerLifecycle>(client);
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
        coordinator, catalog, {}, server->events(), [shared] {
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
    server.reset();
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
    r.onError = [this](std::exception_ptr e) { errors.push_back(audio::errorText(e)); };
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
  std::shared_ptr<audio::pulse::PulseServerLifecycle> server;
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
  std::vector<std::string> errors;
};

// The server goes away mid-capture and comes back: listening is recovering meanwhile, then
// active again on the same request, hearing the microphone, and nobody was told it stopped.
TEST_F(CaptureServerRestartTest, ListeningComesBackWhenTheSoundServerDoes) {
  await(runtime->startListening(request()));
  ASSERT_TRUE(loop.pump_until([&] { return !seen.empty() && seen.back() == "active"; }, 5s));
  seen.clear();
  daemon.kill();
  ASSERT_TRUE(loop.pump_until([&] { return !seen.empty(); }, 5s));
  EXPECT_EQ(seen.front(), "recovering") << "not failed";
  ASSERT_TRUE(daemon.restart()) << daemon.error();
  daemon.addVirtualMicrophone();
  // The client tries the server again on the loop's (fake) clock.
  bool active = false;
  for (int step = 0; step < 60 && !active; ++step) {
    loop.advance(500ms);
    active = loop.pump_until([&] { return seen.back() == "active"; }, 250ms);
  }
  ASSERT_TRUE(active) << "listening is active again; last: " << seen.back();
  std::string text;
  for (const std::string& s : seen) text += s + " ";
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "failed"), 0) << text;
  EXPECT_EQ(stopped, 0) << "the request lives on";
  EXPECT_TRUE(errors.empty()) << "and hears of no error: " << (errors.empty() ? "" : errors.front());
  const std::size_t reopened = levels.size();
  daemon.play(PulseDaemon::kSpeechWav);
  ASSERT_TRUE(loop.pump_until([&] { return loudestSince(reopened) > 0.1; }, 5s))
      << "the capture hears the microphone again";
}

}  // namespace capture_server_restart_pulse_test
}  // namespace zorva::host
