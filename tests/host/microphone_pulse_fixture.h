// The microphone's platform side on the fixture's private PulseAudio daemon, whose virtual
// microphone plays speech: one PulseAudio client, the host's topology handler and the
// application's channel on one messenger, recorders made on that client, and the composition and
// the capture microphone installed. `Base` is a development-backend fixture (its loop, pump_until
// and await).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/api/audio/microphone.h"
#include "audio/audio_composition.h"
#include "audio/audio_input_permission.h"
#include "audio/platform/audio_platform_native.h"
#include "audio/pulse/pulse_client.h"
#include "audio/pulse/pulse_recorder.h"
#include "host/idle_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "host/pulse_audio_topology_source.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/pulse_daemon.h"

namespace zorva::host {

template <class Base>
class MicrophonePulseFixture : public Base {
 protected:
  void SetUp() override {
    Base::SetUp();
    ASSERT_EQ(daemon.error(), "");
    daemon.addVirtualMicrophone();
    audio::pulse::PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = audio::pulse::PulseClient::create(this->loop(), quiet);
    source = std::make_shared<PulseAudioTopologySource>(client);
    handler = std::make_unique<LinuxAudioTopologyHandler>(messenger, source, std::make_shared<NoLifecycle>(),
                                                          std::make_shared<NoActivity>());
    std::shared_ptr<audio::pulse::PulseClient> shared = client;
    recorders.emplace(audio::permissionRecorderFactorySlot(),
                      [shared] { return audio::pulse::PulseRecorder::create(shared); });
    api::audio::microphone::reset_capture(nullptr, nullptr);
    this->pump_until([&] { return source->isWatching(); });
  }

  // Disposes the composition's input side and forgets the capture; before the test's own
  // take-down of what used the microphone.
  void disposeInput() {
    this->template await<void>(composition->inputRuntime()->dispose());
    this->template await<void>(composition->coordinator()->dispose());
    api::audio::microphone::reset_capture(nullptr, nullptr);
  }

  void TearDown() override {
    handler.reset();
    source.reset();
    client.reset();
    Base::TearDown();
  }

  zorva::testing::PulseDaemon daemon;
  std::shared_ptr<audio::pulse::PulseClient> client;
  std::shared_ptr<PulseAudioTopologySource> source;
  platform::channel::Messenger messenger{[this](std::function<void()> fn) { this->loop().post(std::move(fn)); }};
  std::unique_ptr<LinuxAudioTopologyHandler> handler;
  std::shared_ptr<audio::AudioTopologyChannel> channel =
      std::make_shared<shell::MessengerAudioTopologyChannel>(messenger);
  SlotScope<std::shared_ptr<audio::AudioTopologyChannel>> channelInstalled{audio::audioTopologyChannelSlot(), channel};
  std::optional<SlotScope<audio::RecorderFactory>> recorders;
  std::shared_ptr<audio::AudioComposition> composition =
      std::make_shared<audio::AudioComposition>(audio::createAudioPlatformBundle);
  SlotScope<std::shared_ptr<audio::AudioComposition>> compositionInstalled{audio::audioCompositionSlot(), composition};
  SlotScope<std::shared_ptr<api::audio::microphone::Microphone>> microphoneInstalled{
      api::audio::microphone::microphone_slot(), api::audio::microphone::capture_microphone()};
};

}  // namespace zorva::host
