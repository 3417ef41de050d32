// Spans app/action/recording*.cpp over the application's own neighbours: the listen toggle end
// to end, signed in to the development backend with a current session, on the fixture's private
// PulseAudio daemon whose virtual microphone plays speech. The toggle brings up the session
// stream, the wake-up detector on the served voice-activity model, a hosted run and the capture;
// the second toggle takes it all down. Judged by what arrives (the start message, frames and the
// close at the server, the store's flags, the host's activity), never by the wall clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/action/recording.h"
#include "app/action/recording_internal.h"
#include "app/action/transactions_ui.h"
#include "app/api/channels/asr_stream.h"
#include "app/api/channels/asr_stream_internal.h"
#include "app/api/channels/session_sync.h"
#include "app/api/channels/session_sync_internal.h"
#include "app/audio/asr_lifecycle_controller.h"
#include "app/audio/asr_lifecycle_controller_internal.h"
#include "app/audio/input_endpoint_loss.h"
#include "app/audio/local_asr_artifact_store_io.h"
#include "app/audio/native_asr_worker.h"
#include "app/audio/wake_up_vad_runtime.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "app/state/preferences.h"
#include "app/state/queries.h"
#include "app/state/queries_live_transcripts.h"
#include "app/state/queries_transcripts.h"
#include "core/edn.h"
#include "microphone_pulse_fixture.h"
#include "platform/preferences.h"
#include "support/one_decode_thread.h"
#include "support/value_printing.h"

// After the application headers: Qt defines emit as a macro.
#include <QTemporaryDir>

#include "support/dev_backend_fixture.h"
#include "support/pulse_daemon.h"

namespace zorva::host {
namespace listening_pulse_test {

using namespace std::chrono_literals;
namespace microphone = api::audio::microphone;
namespace asr_stream = api::channels::asr_stream;
namespace session_sync = api::channels::session_sync;
namespace ctl = app::audio::asr_lifecycle_controller;
namespace recording = app::action::recording;
namespace tx = app::state::transactions;
using devbackend::DevBackend;
using zorva::testing::PulseDaemon;

class ListeningPulseTest : public MicrophonePulseFixture<zorva::testing::DevBackendTest> {
 protected:
  void SetUp() override {
    MicrophonePulseFixture::SetUp();
    ASSERT_TRUE(support.isValid());
    supportDirectory.emplace(app::audio::local_asr::support_directory_slot(),
                             [dir = support.path().toStdString()] { return dir; });
    asr_stream::reset_for_testing();
    session_sync::reset_for_testing();
    ctl::detail::reset_for_testing();
    recording::detail::reset_for_testing();
    app::state::connection::init(app::state::db::default_conn_config());
    ctl::install_stream_run_controller();
    sign_in(user_);
    tx::set_ui_value("ui/current-user-id"_kw, Value(user_.user_id));
    tx::set_ui_value("ui/current-session-id"_kw, Value(kSession));
    tx::set_listening(false);
    // Recognition on the hosted service only: no speech model can be had on this machine.
    tx::set_ui_value("ui/asr-provider"_kw, "backend"_kw);
  }

  void TearDown() override {
    await<Value>(recording::stop_listening());
    await<Value>(app::audio::wake_up_vad_runtime::stop());
    disposeInput();
    session_sync::disconnect_session_stream();
    session_sync::reset_for_testing();
    asr_stream::reset_for_testing();
    recording::detail::reset_for_testing();
    ctl::detail::reset_for_testing();
    const auto ended = [] { return app::audio::NativeAsrWorker::running_threads() == 0; };
    for (int i = 0; i < 2000 && !ended(); ++i) loop().pump_until(ended, 10ms);
    supportDirectory.reset();
    MicrophonePulseFixture::TearDown();
  }

  static Value ui(const char* attr) { return app::state::queries::ui_value(Value::keyword(attr), Value()); }

  static constexpr const char* kSession = "8d0c53b4-58cf-4a5e-9d5f-2f1f3a4c1e01";
  QTemporaryDir support;
  std::optional<SlotScope<app::audio::local_asr::SupportDirectory>> supportDirectory;
  SlotScope<recording::Neighbours> neighbours{recording::neighbours_slot(), recording::application_neighbours()};
  SlotScope<std::shared_ptr<recording::ListeningActions>> actions{recording::listening_actions_slot(),
                                                                  recording::listening_actions()};
};

TEST_F(ListeningPulseTest, ATogglePutsTheWholeRoadUpAndASecondTakesItDown) {
  const Value started = await<Value>(recording::toggle_listening());
  ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  EXPECT_EQ(started.get("active-provider"_kw), "soniox"_kw);
  EXPECT_TRUE(session_sync::is_session_stream_authenticated());
  EXPECT_FALSE(ctl::wake_vad().is_nil()) << "the detector runs on the served model";

  const auto speech = backend().streams(DevBackend::kAsrStreamPath);
  ASSERT_EQ(speech.size(), 1u);
  const std::shared_ptr<devbackend::StreamConnection> socket = speech[0];
  ASSERT_FALSE(socket->texts().empty());
  const Value start = edn::read(socket->texts().front());
  EXPECT_EQ(start.get("session-id"_kw), Value(kSession)) << edn::print(start);
  EXPECT_EQ(start.get("participant-id"_kw), Value(user_.user_id));
  EXPECT_EQ(start.get("language"_kw), Value("en"));
  EXPECT_EQ(start.get("asr-provider"_kw), "soniox"_kw);

  daemon.play(PulseDaemon::kSpeechWav);
  pump_until([&] { return !socket->binaries().empty(); });
  pump_until([&] { return ui("ui/listening-readiness").get("readiness"_kw) == "active"_kw; });
  EXPECT_EQ(ui("ui/listening?"), Value(true));
  pump_until([&] { return handler->isPlaybackActivityRunning(); });

  const Value stopped = await<Value>(recording::toggle_listening());
  EXPECT_EQ(stopped.get("success"_kw), Value(true)) << edn::print(stopped);
  EXPECT_FALSE(microphone::is_microphone_active());
  pump_until([&] { return !socket->is_open(); });
  bool close_requested = false;
  for (const std::string& text : socket->texts()) {
    if (edn::read(text).get("intent-key"_kw) == "close-asr-stream"_kw) close_requested = true;
  }
  EXPECT_TRUE(close_requested) << "the stream was closed by request, not dropped";
  EXPECT_EQ(ui("ui/listening?"), Value(false));
  pump_until([&] { return !handler->isPlaybackActivityRunning(); });
  EXPECT_EQ(ctl::snapshot().get("phase"_kw), "idle"_kw);
}

// A chosen microphone unplugged while listening: listening goes off and the runtime holds the
// decision the lost-microphone prompt shows, offering the system default. Yes stores that route
// and listens on it; No leaves listening off on the chosen microphone. The microphone coming back
// changes neither: the decision stays until the listen button, which listens on it again.
TEST_F(ListeningPulseTest, AnUnpluggedMicrophoneLeavesADecisionUntilItIsAnsweredOrListeningStarts) {
  SlotScope<std::shared_ptr<platform::Preferences>> preferences{app::state::preferences::store_slot(),
                                                                std::make_shared<platform::MemoryPreferences>()};
  const auto readiness = [] { return ui("ui/listening-readiness").get("readiness"_kw); };
  const auto pending = [] { return app::audio::input_endpoint_loss::pending(); };
  const auto listening_on = [&](const std::string& key) {
    pump_until([&] { return readiness() == "active"_kw; });
    // Listening that never came back has no target: the failure above says so, not a crash.
    const auto target = microphone::input_runtime()->current().target;
    ASSERT_NE(target, nullptr) << "readiness " << edn::print(readiness());
    EXPECT_EQ(target->key(), key);
    EXPECT_EQ(ui("ui/listening?"), Value(true));
  };
  std::vector<std::string> added;
  const async::Subscription watch =
      composition->catalog()->topologyEvents().listen([&](const audio::AudioTopologyEvent& e) {
        if (e.kind == audio::AudioTopologyKind::added) added.insert(added.end(), e.keys.begin(), e.keys.end());
      });

  enum class Then { yes, no, comesBackAndListen };
  for (const auto& [then, name] : {std::pair{Then::yes, "zorva_mic_b"}, std::pair{Then::no, "zorva_mic_c"},
                                   std::pair{Then::comesBackAndListen, "zorva_mic_d"}}) {
    SCOPED_TRACE(name);
    const std::string key = std::string("input:id:") + name;
    const std::string module = daemon.addNamedMicrophone(name);
    await<Value>(recording::change_microphone(Value(key), Value("Mic"), true));
    const Value started = await<Value>(recording::toggle_listening());
    ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
    listening_on(key);

    daemon.unloadModule(module);
    pump_until([&] { return pending().has_value(); });
    EXPECT_EQ(readiness(), "endpointLost"_kw);
    EXPECT_EQ(ui("ui/listening?"), Value(false));
    const audio::EndpointLossDecision decision = *pending();
    ASSERT_NE(decision.route, nullptr);
    EXPECT_EQ(decision.route->key(), "route:input:default");

    if (then == Then::comesBackAndListen) {
      daemon.pactl(std::string("load-module module-remap-source source_name=") + name + " master=" + name +
                   "_feed.monitor");
      pump_until([&] { return std::find(added.begin(), added.end(), key) != added.end(); });
      EXPECT_TRUE(pending().has_value()) << "a returning microphone answers nothing";
      EXPECT_EQ(ui("ui/listening?"), Value(false));
      ASSERT_EQ(await<Value>(recording::toggle_listening()).get("success"_kw), Value(true));
      EXPECT_FALSE(pending().has_value());
      listening_on(key);
      EXPECT_EQ(microphone::preferred_target_key(), Value(key));
      await<Value>(recording::toggle_listening());
      continue;
    }
    const bool accept = then == Then::yes;
    const Value answered = await<Value>(recording::respond_to_input_endpoint_loss(decision.generation, accept));
    EXPECT_EQ(answered.get("success"_kw), Value(true)) << edn::print(answered);
    EXPECT_FALSE(pending().has_value());
    if (accept) {
      EXPECT_EQ(microphone::preferred_target_key(), Value("route:input:default"));
      listening_on("route:input:default");
      await<Value>(recording::toggle_listening());
    } else {
      EXPECT_EQ(microphone::preferred_target_key(), Value(key));
      EXPECT_EQ(readiness(), "off"_kw);
      EXPECT_EQ(ui("ui/listening?"), Value(false));
      EXPECT_FALSE(microphone::is_microphone_active());
    }
  }
}

// The same road with the backend recognising through a speech model (the build's narrow
// random-weight one, whose words mean nothing): what the virtual microphone says reaches the
// transcript the session screen shows, as live lines while it is said and as the stored
// transcript once listening stops.
class RecognisingListeningPulseTest : public ListeningPulseTest {
 protected:
  void configure_backend(devbackend::DevBackend::Options& options) override {
    options.speech = devbackend::DevBackend::Options::Speech::recognised;
    options.whisper_model = ZORVA_RANDOM_WHISPER_MODEL;
  }
  // The rows of the screen's transcript: the stored ones with the live lines laid over them.
  static std::vector<std::string> screen_lines() {
    const Value stored = app::state::queries::subscribe_to_active_session_transcripts()->value();
    std::vector<std::string> out;
    const Value rows = app::state::queries::overlay_live_transcripts(
        stored, app::state::queries::live_user_transcripts(), app::state::queries::remote_live_transcripts());
    for (const Value& row : rows.items()) out.push_back(to_text(row.get("session-transcript/text"_kw)));
    return out;
  }
  static std::size_t stored_count() {
    return app::state::queries::subscribe_to_active_session_transcripts()->value().count();
  }
};

TEST_F(RecognisingListeningPulseTest, WhatTheMicrophoneSaysReachesTheScreensTranscript) {
  const std::string session_id = backend().sessions().host_session(user_, "Den");
  tx::set_ui_value("ui/current-session-id"_kw, Value(session_id));
  const Value started = await<Value>(recording::toggle_listening());
  ASSERT_EQ(started.get("success"_kw), Value(true)) << edn::print(started);
  EXPECT_EQ(started.get("active-provider"_kw), "soniox"_kw);

  daemon.play(PulseDaemon::kSpeechWav);
  // The speaker's own live line, from the backend's partial or final.
  pump_until([&] { return app::state::queries::live_user_transcripts().get("lines"_kw).count() > 0; });
  ASSERT_FALSE(screen_lines().empty());
  EXPECT_FALSE(screen_lines().front().empty());

  const Value stopped = await<Value>(recording::toggle_listening());
  EXPECT_EQ(stopped.get("success"_kw), Value(true)) << edn::print(stopped);
  pump_until([&] { return stored_count() > 0; });
  const Value stored = backend().sessions().snapshot(session_id).get("session/transcripts"_kw);
  std::vector<std::string> texts;
  for (const Value& t : stored.items()) texts.push_back(to_text(t.get("session-transcript/text"_kw)));
  pump_until([&] { return stored_count() == texts.size(); });
  // One copy of the lines: iterators of two copies compared, or walked from one to the other,
  // read freed memory.
  const std::vector<std::string> lines = screen_lines();
  for (const std::string& text : texts)
    EXPECT_NE(std::find(lines.begin(), lines.end(), text), lines.end()) << text << ": stored, but not on the screen";
}

}  // namespace listening_pulse_test
}  // namespace zorva::host
