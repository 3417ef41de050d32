// A platform bundle of scripted parts, for tests of the audio composition and the facades over
// it: a scripted recorder behind the input side, a listed set of output targets, the scripted
// output engine and route controller, a topology whose notices the test sends, and a lifecycle
// stream. Loop thread only.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "audio/devices/record_input_device_provider.h"
#include "audio/devices/record_input_route_controller.h"
#include "audio/fake_recorder.h"
#include "audio/input/record_input_engine.h"
#include "audio/output/fake_output_parts.h"
#include "audio/platform/audio_platform_bundle.h"

namespace zorva::audio::fakes {

struct ListedOutputs final : OutputDeviceProvider {
  std::vector<AudioTargetRef> targets;
  bool holdNext = false;  // the next listing waits for release()
  std::optional<async::Completer<std::vector<AudioTargetRef>>> held;
  async::Future<std::vector<AudioTargetRef>> discover(bool, bool) override {
    if (std::exchange(holdNext, false)) {
      held.emplace();
      return held->future();
    }
    return async::Future<std::vector<AudioTargetRef>>::ready(targets);
  }
  void release() { std::exchange(held, std::nullopt)->complete(targets); }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

struct SentNotices final : AudioTopologyAdapter {
  mutable int listeners = 0;  // calls of notices(): one per catalog made over it
  async::StreamController<AudioTopologyNotice> controller;
  async::Stream<AudioTopologyNotice> notices() const override {
    ++listeners;
    return controller.stream();
  }
  async::Future<void> dispose() override { return async::Future<void>::ready(); }
};

struct SentLifecycle final : AudioLifecycleSource {
  async::StreamController<AudioLifecycleEvent> controller;
  async::Stream<AudioLifecycleEvent> events() const override { return controller.stream(); }
};

struct FakeAudioBundle {
  std::shared_ptr<FakeRecorder> recorder = std::make_shared<FakeRecorder>();
  std::shared_ptr<ListedOutputs> outputs = std::make_shared<ListedOutputs>();
  std::shared_ptr<FakeOutputEngine> engine = std::make_shared<FakeOutputEngine>();
  std::shared_ptr<FakeOutputRoutes> routes = std::make_shared<FakeOutputRoutes>();
  std::shared_ptr<SentNotices> topology = std::make_shared<SentNotices>();
  std::shared_ptr<SentLifecycle> lifecycle = std::make_shared<SentLifecycle>();
  int made = 0;

  std::shared_ptr<AudioPlatformBundle> make() {
    ++made;
    auto bundle = std::make_shared<AudioPlatformBundle>();
    bundle->audioSession = std::make_shared<UnmanagedAudioSession>();
    RecordInputDeviceProvider::Options options;
    options.defaultInputId = [] { return async::Future<std::optional<std::string>>::ready(std::nullopt); };
    bundle->inputDevices = RecordInputDeviceProvider::create(recorder, options);
    bundle->outputDevices = outputs;
    bundle->inputRoutes = std::make_shared<RecordInputRouteController>();
    bundle->inputEngine = RecordInputEngine::create(bundle->audioSession, recorder);
    bundle->outputRoutes = routes;
    bundle->outputEngine = engine;
    bundle->topology = topology;
    bundle->lifecycle = lifecycle;
    return bundle;
  }
};

}  // namespace zorva::audio::fakes
