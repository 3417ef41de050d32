// A private PulseAudio daemon under the input path, for tests that listen through it in real time.
#pragma once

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

namespace zorva::host::input_pulse {

using namespace std::chrono_literals;
using audio::AudioTopologyEvent;
using audio::InputRuntimeSnapshot;
using audio::ListeningReadiness;
using audio::PcmChunk;
using audio::PcmSinkResult;
using audio::pulse::PulseClient;
using audio::pulse::PulseRecorder;
using zorva::testing::PulseDaemon;

// Gives the catalog an output side with no devices. Both futures are already complete, so nothing
// waits on outputs.
struct NoOutputs final : audio::OutputDeviceProvider {
  async::Future<std::vector<audio::AudioTargetRef>> discover(bool, bool) override {
    return async::Future<std::vector<audio::AudioTargetRef>>::ready({});
  }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

// sizeof counts the closing null, hence the minus 1: the prefix is 19 characters, and
// "ListeningReadiness.active" becomes "active".
inline std::string name(ListeningReadiness r) { return audio::toString(r).substr(sizeof("ListeningReadiness.") - 1); }

// The input path on the daemon: the host's topology handler and the application's adapter on one
// messenger feed the device catalog, and the runtime captures the daemon's virtual microphone.
// With `followsServer` set before SetUp, the server's going and coming back is the runtime's
// lifecycle.
class InputPulseTest : public ::testing::Test {
 protected:
  // Builds from the daemon upwards: client, topology source and handler, catalog, coordinator,
  // runtime. The microphone is added before the client is created. The listeners are attached
  // before a test can start listening, so its first readiness change is recorded.
  void SetUp() override {
    ASSERT_EQ(daemon.error(), "");
    microphone = daemon.addVirtualMicrophone();
    PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = PulseClient::create(loop, quiet);
    // Read once here, so a derived fixture sets followsServer in its constructor. Otherwise server
    // stays null and the runtime is given an empty lifecycle stream.
    if (followsServer) server = std::make_shared<audio::pulse::PulseServerLifecycle>(client);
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
    // The permission callback captures a copy of the client pointer, not the fixture, so the
    // client lives as long as the callback does. Each permission request makes a fresh recorder on
    // that client.
    std::shared_ptr<PulseClient> shared = client;
    runtime = audio::CoordinatorInputRuntime::create(audio::CoordinatorInputRuntime::Sources{
        coordinator, catalog, {}, server ? server->events() : async::Stream<audio::AudioLifecycleEvent>{}, [shared] {
          return async::Future<bool>(
              audio::requestMicrophonePermission([shared] { return PulseRecorder::create(shared); }));
        }});
    // seen and snapshots grow together, one entry per snapshot; a test that clears only seen can
    // no longer match them by index.
    watchSnapshots = runtime->snapshots().listen([this](const InputRuntimeSnapshot& s) {
      seen.push_back(name(s.readiness));
      snapshots.push_back(s);
    });
    watchEvents = catalog->topologyEvents().listen([this](const AudioTopologyEvent& e) { events.push_back(e); });
    // Setup ends only once the source is watching, so a test does not change devices before there
    // is anything to notice it.
    ASSERT_TRUE(loop.pump_until([&] { return source->isWatching(); }, 10s));
  }

  // The runtime goes before the coordinator it was built on, and each disposal is pumped because
  // it may need the loop to complete. A disposal that hangs costs 5 seconds and teardown then goes
  // on. The client is released after the objects made from it, and the last run lets callbacks
  // still queued on the loop finish while the fixture exists.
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

  // The callbacks write into the fixture, so the request must not outlive it. Every chunk is
  // accepted at once, so the sink never holds capture back, and only its level is kept.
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
    // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    return f.get();
  }

  // Take levels.size() before making a sound and pass it as from, so that earlier levels do not
  // count: with levels 0.3, 0.01, 0.2 and from 1 the result is 0.2. It is 0 when nothing has
  // arrived since.
  double loudestSince(std::size_t from) const {
    double loudest = 0;
    for (std::size_t i = from; i < levels.size(); ++i) loudest = std::max(loudest, levels[i]);
    return loudest;
  }

  bool followsServer = false;
  // Members are destroyed in reverse order, so the daemon and the loop outlast the clients and
  // runtime declared below them.
  PulseDaemon daemon;
  std::string microphone;
  async::ManualLoop loop;
  // Messenger work is posted to the loop, so it runs when a test pumps and not inside the call
  // that caused it.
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
  // One level per chunk in order of arrival, so an index into it serves as a point in time.
  std::vector<double> levels;
  int stopped = 0;
  std::vector<std::string> errors;
};

}  // namespace zorva::host::input_pulse
