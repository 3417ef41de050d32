// The output side on the fixture's private PulseAudio daemon (two null sinks): the host's
// topology handler and the application's channel on one messenger, the composition's bundle over
// the real mixer, and tones served by the development backend's storage route and played through
// the on-disk cache. What plays is judged from the sinks' recorded monitors; waits are for
// events, under a real-time cap.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/api/audio/output_device.h"
#include "audio/audio_composition.h"
#include "audio/audio_input_permission.h"
#include "audio/devices/mixer_output_devices.h"
#include "audio/mixer/mixer.h"
#include "audio/output/audio_output_channel.h"
#include "audio/output/mixer_runtime.h"
#include "audio/platform/audio_platform_native.h"
#include "audio/pulse/pulse_client.h"
#include "audio/pulse/pulse_output.h"
#include "audio/pulse/pulse_recorder.h"
#include "core/qtloop/qt_loop.h"
#include "devbackend/dev_backend.h"
#include "host/idle_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "host/pulse_audio_topology_source.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/dev_backend_fixture.h"
#include "support/pulse_daemon.h"
#include "support/run_posted.h"
#include "support/sound_files.h"

namespace zorva::host {

using namespace std::chrono_literals;
using zorva::testing::PulseDaemon;

inline constexpr int kRate = 44100;
inline constexpr double kHz = 1000.0;
inline constexpr std::size_t kWindow = kRate / 50;  // 20 ms: whole cycles of 1 kHz

// Sleep and wake on the test's command.
struct SentLifecycle final : LinuxAudioLifecycleSource {
  void start() override {}
  void stop() override {}
};

class OutputPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The on-disk audio cache of this process lives in a folder of its own.
    static const audio::testing::TempFolder cacheHome;
    setenv("XDG_CACHE_HOME", cacheHome.file("").c_str(), 1);
    ASSERT_EQ(daemon.error(), "");
    secondSink = daemon.addNullSink("zorva_test_b", "ZorvaTestB");
    audio::MixerOutputDeviceState::process().clear();
    audio::pulse::PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = audio::pulse::PulseClient::create(loop, quiet);
    output = audio::pulse::PulseOutput::create(client);
    mixer = audio::mixer::Mixer::create(output);
    source = std::make_shared<PulseAudioTopologySource>(client);
    handler = std::make_unique<LinuxAudioTopologyHandler>(messenger, source, lifecycle, std::make_shared<NoActivity>());
    mixerInstalled.emplace(audio::mixerEngineSlot(), mixer);
    std::shared_ptr<audio::pulse::PulseClient> shared = client;
    recordersInstalled.emplace(audio::permissionRecorderFactorySlot(),
                               [shared] { return audio::pulse::PulseRecorder::create(shared); });
    compositionInstalled.emplace(audio::audioCompositionSlot(), composition);

    devbackend::DevBackend::Options options;
    options.log_requests = false;
    backend = std::make_unique<devbackend::DevBackend>(options);
    backend->start();
    ASSERT_TRUE(loop.pump_until([&] { return source->isWatching(); }, 10s));
  }

  void TearDown() override {
    if (composition->bundle()) {
      auto disposed = composition->outputRuntime()->dispose();
      loop.pump_until([&] { return disposed.is_ready(); }, 5s);
      auto closed = composition->catalog()->dispose();
      loop.pump_until([&] { return closed.is_ready(); }, 5s);
    }
    handler.reset();
    backend.reset();
    audio::MixerOutputDeviceState::process().clear();
    settle();
  }

  // Lets every loop callback pending now run.
  void settle() { zorva::testing::run_posted(loop, 10s); }

  // Until the mixer holds (corks) the output, which it does once nothing was audible for a while:
  // from then on the sink carries nothing of it until a voice is audible again. Silence after a
  // pause is judged from this hold, not from some wall-clock time after the pause.
  bool outputHeld() {
    return loop.pump_until([&] { return !output->isRendering(); }, 15s);
  }

  // The address of a tone of `seconds` at `hz` (amplitude 0.5) in the backend's storage.
  std::string servedTone(const std::string& name, double seconds, double hz = kHz) {
    const std::string path = folder.file(name);
    audio::testing::writeTone(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, kRate, 1, seconds, hz, 0.5);
    backend->storage().put_file("audio/" + name, path);
    return backend->origin() + backend->storage().request_path("audio/" + name) + "?alt=media";
  }

  template <class T>
  T await(const async::Future<T>& f) {
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 10s));
    return f.get();
  }

  // Plays on until the channel's position has moved on by `span`.
  void playFor(const std::shared_ptr<audio::AudioOutputChannel>& channel, std::chrono::milliseconds span) {
    const std::int64_t from = await(channel->getCurrentPositionMilliseconds());
    // A tone decoded into memory wakes no reader: look again every 20 ms.
    const async::Timer tick = async::Timer::periodic(20ms, [] {});
    std::optional<async::Future<std::int64_t>> asked;
    ASSERT_TRUE(loop.pump_until(
        [&] {
          if (asked && asked->is_ready()) {
            if (asked->get() >= from + span.count()) return true;
            asked.reset();
          }
          if (!asked) asked = channel->getCurrentPositionMilliseconds();
          return false;
        },
        10s));
  }

  // The 1 kHz level of each 20 ms window recorded on `sink` while the channel plays `span`.
  std::vector<double> recorded(const std::string& sink, const std::shared_ptr<audio::AudioOutputChannel>& channel,
                               std::chrono::milliseconds span) {
    daemon.startRecording(sink, kRate, 2);
    playFor(channel, span);
    return audio::testing::toneLevels(audio::testing::floatsOfS16le(daemon.stopRecording()), kRate, kHz, kWindow);
  }

  static long near(const std::vector<double>& levels, double level) {
    return std::count_if(levels.begin(), levels.end(), [&](double l) { return std::abs(l - level) < 0.03; });
  }

  std::optional<std::string> boundKey() const {
    const auto binding = composition->outputRuntime()->snapshot().binding;
    if (!binding) return std::nullopt;
    return binding->selection().targetKey;
  }

  QCoreApplication& qt = zorva::testing::qt_app();
  PulseDaemon daemon;
  std::string secondSink;
  async::QtLoop loop;
  audio::testing::TempFolder folder;
  std::shared_ptr<audio::pulse::PulseClient> client;
  std::shared_ptr<audio::pulse::PulseOutput> output;
  std::shared_ptr<audio::mixer::Mixer> mixer;
  std::shared_ptr<PulseAudioTopologySource> source;
  std::shared_ptr<SentLifecycle> lifecycle = std::make_shared<SentLifecycle>();
  platform::channel::Messenger messenger{[this](std::function<void()> fn) { loop.post(std::move(fn)); }};
  std::unique_ptr<LinuxAudioTopologyHandler> handler;
  std::shared_ptr<audio::AudioTopologyChannel> channel =
      std::make_shared<shell::MessengerAudioTopologyChannel>(messenger);
  SlotScope<std::shared_ptr<audio::AudioTopologyChannel>> channelInstalled{audio::audioTopologyChannelSlot(), channel};
  std::optional<SlotScope<std::shared_ptr<audio::PlaybackEngine>>> mixerInstalled;
  std::optional<SlotScope<audio::RecorderFactory>> recordersInstalled;
  std::shared_ptr<audio::AudioComposition> composition =
      std::make_shared<audio::AudioComposition>(audio::createAudioPlatformBundle);
  std::optional<SlotScope<std::shared_ptr<audio::AudioComposition>>> compositionInstalled;
  std::unique_ptr<devbackend::DevBackend> backend;
  std::shared_ptr<api::audio::output_device::AudioOutputDevice> settings = api::audio::output_device::engine_binding();
};

}  // namespace zorva::host
