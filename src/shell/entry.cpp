#include "shell/entry.h"

#include <QLocale>
#include <QPointer>
#include <QVBoxLayout>
#include <QWidget>
#include <memory>

#include "app/action/face.h"
#include "app/api/face.h"
#include "app/audio/face.h"
#include "app/audio/native_asr_worker.h"
#include "app/state/face.h"
#include "app/styles/visual_style.h"
#include "app/sync/face.h"
#include "audio/audio_input_permission.h"
#include "audio/output/location_transition.h"
#include "audio/output/mixer_runtime.h"
#include "audio/platform/audio_topology_channel.h"
#include "platform/credential_store.h"
#include "platform/image_cache/image_cache.h"
#include "platform/preferences.h"
#include "platform/services/desktop_services.h"
#include "shell/init.h"
#include "shell/messenger_audio_topology_channel.h"
#include "shell/notices.h"
#include "ui/components/background_image.h"
#include "ui/toolkit/paint/network_image.h"
#include "ui/toolkit/toolkit.h"
#include "ui/widgets/location_transition_host.h"

namespace {

// The canvas the application's screens are drawn on, made in `root` on first use.
zorva::shell::Binding canvas_binding(QWidget* root) {
  auto canvas = std::make_shared<QPointer<zorva::ui::Canvas>>();
  auto ensure = [root, canvas] {
    if (*canvas) return;
    auto* screen = new zorva::ui::Canvas(root);
    screen->setObjectName("root-screen");
    auto* layout = root->layout();
    if (layout == nullptr) {
      layout = new QVBoxLayout(root);
      layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(screen);
    screen->show();
    *canvas = screen;
  };
  auto run = [canvas, ensure](zorva::ui::Element view) {
    ensure();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    (*canvas)->window()->setWindowTitle(QStringLiteral("Zorva"));
    (*canvas)->set_root(std::move(view));
  };
  return {ensure, run};
}

}  // namespace

void zorva_app_start(zorva::platform::HostContext& host) {
  // The audio layer reaches the host program over the audio-topology channel of its messenger.
  zorva::audio::audioTopologyChannelSlot().install(
      std::make_shared<zorva::shell::MessengerAudioTopologyChannel>(host.messenger));
  // The channel players, the output device list and the route controller play on the host's mixer.
  if (const auto playback = host.services.find<zorva::app::audio::AudioPlaybackService>("audio_playback")) {
    zorva::audio::mixerEngineSlot().install(playback->engine());
  }
  // Microphone capture, the input list and the permission question use recorders of the host's
  // capture service. The audio layer's process-wide objects are made from these on first use.
  if (const auto capture = host.services.find<zorva::app::audio::AudioCaptureService>("audio_capture")) {
    zorva::audio::permissionRecorderFactorySlot().install([capture] { return capture->newRecorder(); });
    zorva::audio::captureServerLifecycleSlot().install(capture->serverLifecycle());
  }
  // Each feature of the application services puts its real parts into its slots. The settings
  // and sign-in share the host's preferences; sign-in keeps its refresh token in the credential
  // store.
  const auto preferences = host.services.find<zorva::platform::Preferences>("preferences");
  zorva::api::install(preferences, host.services.find<zorva::platform::CredentialStore>("identity_auth"));
  zorva::app::action::install();
  zorva::app::audio::install();
  zorva::app::state::install(preferences);
  zorva::app::sync::install();
  // An on-device model that cannot be stored is told as a notice too.
  zorva::app::audio::linux_local_recognizer::model_not_stored_slot().install(
      zorva::shell::give_model_not_stored_notice);
  // Either store that keeps things only for this run tells the user once.
  zorva::shell::install_store_notices(preferences,
                                      host.services.find<zorva::platform::CredentialStore>("identity_auth"));
  // The frame colour token reads the chosen border colour from the store.
  zorva::app::styles::visual_style::ui_value_reader_slot().install(zorva::app::state::queries::ui_value);
  // Network pictures are cached through the image cache the host registers in place of its
  // SQLite service; sign-in's preload of the first backdrop goes through them.
  zorva::ui::paint::network_image_cache_slot().install(
      host.services.find<zorva::platform::ImageCacheService>("sqlite"));
  zorva::ui::components::background_image::install();
  // The channel players' hand-offs drive the session screen's location transition.
  zorva::audio::locationTransitionHostSlot().install({zorva::ui::widgets::begin_location_transition_full,
                                                      zorva::ui::widgets::begin_location_transition_first_half,
                                                      zorva::ui::widgets::begin_location_transition_second_half});
  // Start-up drives the host's main window and draws into a canvas in its content area.
  zorva::shell::window_manager_slot().install(
      zorva::shell::host_window_manager(host.services.find<zorva::platform::WindowManagerService>("window_manager")));
  if (host.root != nullptr) zorva::shell::binding_slot().install(canvas_binding(host.root));
  // A failed step reaches the loop's boundary, which logs it. Once the store is up, a permission
  // gate left from before is checked again.
  zorva::shell::main().future().then([] { zorva::app::action::recording::recheck_microphone_permission(); });
}

void zorva_app_stop() { zorva::app::audio::NativeAsrWorker::stopAll(); }
