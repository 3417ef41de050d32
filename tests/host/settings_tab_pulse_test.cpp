// Spans ui/features/session_context_settings_tab*.cpp, ui/features/settings_devices.cpp and
// audio/audio_composition.cpp (its output side).
// The Settings tab over the fixture's private PulseAudio daemon: the host's topology handler and
// the application's channel on one messenger, the composition's catalog and output runtime over
// the real mixer, and the settings reading the engine layer's output targets and topology events.
// A null sink loaded while the Speech Recognition/Audio panel is open reaches the output list;
// one loaded while the panel is closed lists nothing. Waits are for events, under a real-time cap.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action/transactions_ui.h"
#include "app/api/audio/output_device.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "audio/audio_composition.h"
#include "audio/audio_input_permission.h"
#include "audio/audio_output_device.h"
#include "audio/devices/mixer_output_devices.h"
#include "audio/mixer/mixer.h"
#include "audio/output/mixer_runtime.h"
#include "audio/platform/audio_platform_native.h"
#include "audio/pulse/pulse_client.h"
#include "audio/pulse/pulse_output.h"
#include "audio/pulse/pulse_recorder.h"
#include "core/edn.h"
#include "core/qtloop/qt_loop.h"
#include "host/idle_sources.h"
#include "host/linux_audio_topology_handler.h"
#include "host/pulse_audio_topology_source.h"
#include "platform/preferences.h"
#include "shell/messenger_audio_topology_channel.h"
#include "support/fake_audio.h"
#include "support/pulse_daemon.h"
#include "support/run_posted.h"
#include "support/ui/ui_harness.h"
#include "ui/features/session_context_settings_tab.h"
#include "ui/features/session_context_settings_tab_speech.h"
#include "ui/features/settings_audio.h"
#include "ui/features/settings_state.h"
#include "ui/toolkit/box_layout.h"
#include "ui/toolkit/gestures.h"
#include "ui/toolkit/surface.h"

namespace zorva::host {
namespace settings_tab_pulse_test {

using namespace std::chrono_literals;
using namespace literals;
using zorva::testing::PulseDaemon;
namespace settings = ui::features::settings;
namespace sc = ui::features::session_context;

// The settings' view of the audio layer over the engine layer: output targets and topology events
// from the composition; no microphones, no picker, and changes that do nothing.
class EngineSettingsAudio final : public settings::SettingsAudio {
 public:
  async::Future<settings::InputDeviceListing> list_input_devices(bool) override {
    return async::Future<settings::InputDeviceListing>::ready({Value::map({{"success"_kw, true}}), {}});
  }
  audio::InputRuntimeSnapshot current_input_snapshot() override { return {}; }
  async::Future<std::vector<audio::AudioTargetRef>> list_output_targets(bool include_all) override {
    ++output_listings;
    return binding->listOutputTargets(include_all);
  }
  settings::OutputSnapshot current_output_snapshot() override { return {}; }
  bool is_latest_output_selection(const audio::AudioBindingRef&) override { return false; }
  bool has_system_output_picker() override { return false; }
  async::Future<bool> show_system_output_picker() override { return async::Future<bool>::ready(false); }
  async::Stream<audio::AudioTopologyEvent> device_topology_events() override {
    return audio::output_device::deviceTopologyEvents();
  }
  async::Future<Value> migrate_microphone_device(std::vector<audio::AudioTargetRef>) override {
    return async::Future<Value>::ready(Value());
  }
  async::Future<Value> migrate_output_device(Value, std::vector<audio::AudioTargetRef>) override {
    return async::Future<Value>::ready(Value());
  }
  async::Future<Value> change_microphone(Value, Value, bool) override { return async::Future<Value>::ready(Value()); }
  async::Future<Value> change_speech_language(Value) override { return async::Future<Value>::ready(Value()); }
  async::Future<Value> change_attempt_local_asr(bool) override { return async::Future<Value>::ready(Value()); }
  bool is_microphone_permission_required(const Value&, std::optional<audio::ListeningReadiness>) override {
    return false;
  }

  std::shared_ptr<api::audio::output_device::AudioOutputDevice> binding = api::audio::output_device::engine_binding();
  int output_listings = 0;
};

class SettingsTabPulseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(daemon.error(), "");
    app::state::connection::init(app::state::db::default_conn_config());
    previous_store_ = app::state::preferences::store_slot().install(store_);
    settings::cells() = settings::Cells{};
    audio::MixerOutputDeviceState::process().clear();
    audio::pulse::PulseClient::Options quiet;
    quiet.log = [](const std::string&) {};
    client = audio::pulse::PulseClient::create(loop, quiet);
    output = audio::pulse::PulseOutput::create(client);
    mixer = audio::mixer::Mixer::create(output);
    source = std::make_shared<PulseAudioTopologySource>(client);
    handler = std::make_unique<LinuxAudioTopologyHandler>(messenger, source, std::make_shared<NoLifecycle>(),
                                                          std::make_shared<NoActivity>());
    mixerInstalled.emplace(audio::mixerEngineSlot(), mixer);
    std::shared_ptr<audio::pulse::PulseClient> shared = client;
    recordersInstalled.emplace(audio::permissionRecorderFactorySlot(),
                               [shared] { return audio::pulse::PulseRecorder::create(shared); });
    compositionInstalled.emplace(audio::audioCompositionSlot(), composition);
    ASSERT_TRUE(loop.pump_until([&] { return source->isWatching(); }, 10s));
    events = audio::output_device::deviceTopologyEvents().listen([this](const audio::AudioTopologyEvent&) { ++heard; });
    app::state::transactions::set_ui_many(
        Value::map({{"ui/current-user-id"_kw, "u-me"}, {"ui/authenticated?"_kw, true}}));
    // Null sinks are virtual devices, listed only with all devices shown.
    store_->set_bool(app::state::preferences::account_speech_device_key("u-me", "show-all-output-devices"_kw), true);
  }

  void TearDown() override {
    surface.set_root(ui::sized_box(1, 1));
    settle();
    events.cancel();
    auto disposed = composition->outputRuntime()->dispose();
    loop.pump_until([&] { return disposed.is_ready(); }, 5s);
    auto closed = composition->catalog()->dispose();
    loop.pump_until([&] { return closed.is_ready(); }, 5s);
    handler.reset();
    audio::MixerOutputDeviceState::process().clear();
    settings::cells() = settings::Cells{};
    app::state::preferences::store_slot().install(previous_store_);
  }

  // Lets every callback pending now run (frames come on the loop's own clock).
  void settle() { zorva::testing::run_posted(loop, 10s); }
  // A query on the client's own connection: the server answers it after everything it sent the
  // client before, and a topology reading under way takes at least one step meanwhile.
  void roundTrip() {
    auto answered = std::make_shared<bool>(false);
    source->outputDevices([answered](std::vector<LinuxOutputDevice>) { *answered = true; });
    ASSERT_TRUE(loop.pump_until([&] { return *answered; }, 10s));
  }
  // The output list has settled: the server's events have reached the source, every reading they
  // began has ended and been reported, and no relist runs. Five answered queries in a row with no
  // event heard and no listing mean no reading is under way (one takes fewer steps).
  void quiet() {
    int calm = 0;
    for (int rounds = 0; calm < 5; ++rounds) {
      ASSERT_LT(rounds, 100) << "the topology never settled";
      const int heard_before = heard;
      const int listings_before = engine->output_listings;
      ASSERT_NO_FATAL_FAILURE(roundTrip());
      settle();
      ASSERT_TRUE(loop.pump_until([&] { return settings::cells().relisting == Value::map(); }, 10s));
      calm = heard == heard_before && engine->output_listings == listings_before ? calm + 1 : 0;
    }
  }
  bool listed(const std::string& title) const {
    const Value options = settings::cells().speech_output_options;
    return std::any_of(options.items().begin(), options.items().end(),
                       [&](const Value& o) { return o.get("title"_kw) == Value(title); });
  }
  void tap_text(const std::string& t) {
    const ui::RenderNode* n = ui::testing::UiHarness::find_in(surface.root_node(), [&](const ui::RenderNode& r) {
      return r.element().kind_name() == "text"_kw && r.element().prop("text"_kw) == Value(t);
    });
    if (n != nullptr) {
      const QPointF p = ui::testing::UiHarness::rect(n).center();
      router.press(p);
      router.release(p);
      settle();
      return;
    }
    FAIL() << "no text " << t;
  }

  PulseDaemon daemon;
  // Real time: the PulseAudio client, the catalog and the frames all run on the loop's clock.
  QApplication& qt = ui::testing::offscreen_app();
  async::QtLoop loop;
  ui::Surface surface{ui::Media{.size = QSizeF(420, 900), .padding = {}, .view_insets = {}}};
  ui::PointerRouter router{surface};
  std::shared_ptr<platform::MemoryPreferences> store_ = std::make_shared<platform::MemoryPreferences>();
  zorva::testing::FakeInputRuntime input_runtime;
  std::shared_ptr<EngineSettingsAudio> engine = std::make_shared<EngineSettingsAudio>();
  SlotScope<std::shared_ptr<settings::SettingsAudio>> engineInstalled{settings::audio_slot(), engine};
  async::StreamController<audio::OutputRuntimeSnapshot> snapshots;
  SlotScope<sc::OutputSnapshotStream> snapshotsInstalled{sc::output_snapshots_slot(),
                                                         [this] { return snapshots.stream(); }};
  std::shared_ptr<audio::pulse::PulseClient> client;
  std::shared_ptr<audio::pulse::PulseOutput> output;
  std::shared_ptr<audio::mixer::Mixer> mixer;
  std::shared_ptr<PulseAudioTopologySource> source;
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
  async::Subscription events;
  int heard = 0;

 private:
  std::shared_ptr<platform::Preferences> previous_store_;
};

TEST_F(SettingsTabPulseTest, ASinkLoadedWhileTheSpeechPanelIsOpenIsListedAndNoneWhileItIsClosed) {
  settings::cells().selected_category = "speech-recognition"_kw;
  surface.set_root(ui::sized_box(420, 900, sc::settings_tab(Value::map())));
  ASSERT_TRUE(loop.pump_until([&] { return listed("ZorvaTestA"); }, 10s))
      << engine->output_listings << " " << edn::print(settings::view_state());
  ASSERT_NO_FATAL_FAILURE(quiet());
  ASSERT_FALSE(listed("ZorvaTestB"));

  // Loaded while the panel is open: one relist, coalesced over the events the load causes.
  const int listings = engine->output_listings;
  const int events_before = heard;
  daemon.addNullSink("zorva_test_b", "ZorvaTestB");
  ASSERT_TRUE(loop.pump_until([&] { return listed("ZorvaTestB"); }, 10s));
  ASSERT_NO_FATAL_FAILURE(quiet());
  const int passes = (engine->output_listings - listings) / 2;  // a pass lists the standard outputs and all
  EXPECT_GE(heard - events_before, 1);
  EXPECT_GE(passes, 1);
  EXPECT_LE(passes, 2) << "events during a relist cost at most one more pass";

  // Loaded while the panel is closed: the event arrives and nothing is listed.
  tap_text("Speech Recognition/Audio");
  ASSERT_EQ(settings::cells().selected_category, Value());
  // The panel's body leaves the tree with the next frame.
  ASSERT_TRUE(loop.pump_until(
      [&] {
        return ui::testing::UiHarness::find_in(surface.root_node(), [](const ui::RenderNode& r) {
                 return r.element().kind_name() == "settings-speech-host"_kw;
               }) == nullptr;
      },
      10s));
  const int closed_listings = engine->output_listings;
  const int closed_events = heard;
  daemon.addNullSink("zorva_test_c", "ZorvaTestC");
  ASSERT_TRUE(loop.pump_until([&] { return heard > closed_events; }, 10s));
  ASSERT_NO_FATAL_FAILURE(quiet());
  EXPECT_EQ(engine->output_listings, closed_listings);
  EXPECT_FALSE(listed("ZorvaTestC"));
}

}  // namespace settings_tab_pulse_test
}  // namespace zorva::host
