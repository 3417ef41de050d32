/*
 * Runs start-up as one coroutine, main(), which takes many of its collaborators from slots. A slot
 * is a function-local static built with its default on first use, and it is read when start-up
 * reaches the stage that needs it, so a replacement has to be installed before then to count.
 * Control passes from the toolkit binding to the desktop window, the store, the saved settings and
 * the audio lifecycle, then to the root view. The audio engine comes after the first frame, and
 * its outcome is published through tx::set_audio_ready().
 */
#include "shell/init.h"

#include <utility>

#include "app/action/background_controls.h"
#include "app/action/transactions_appearance.h"
#include "app/action/transactions_devices.h"
#include "app/async/ui.h"
#include "app/audio/engine.h"
#include "app/audio/playback_coordinator.h"
#include "app/data/config.h"
#include "app/state/connection.h"
#include "app/state/db.h"
#include "audio/background_service.h"
#include "platform/services/desktop_services.h"
#include "shell/lifecycle_shell.h"
#include "shell/screen.h"
#include "shell/session_screen.h"
#include "ui/styles/themes.h"
#include "ui/toolkit/animated.h"

namespace zorva::shell {

using namespace literals;
namespace tx = app::state::transactions;

namespace {

// A window manager with no window: what runs headless and before the host installs its own.
class NoWindow final : public WindowManager {
 public:
  async::Future<void> ensure_initialized() override { return async::Future<void>::ready(); }
  async::Future<void> wait_until_ready_to_show(const WindowOptions&,
                                               std::function<async::Future<void>()> show) override {
    (void)show();
    return async::Future<void>::ready();
  }
  async::Future<void> show() override { return async::Future<void>::ready(); }
  async::Future<void> maximize() override { return async::Future<void>::ready(); }
  async::Future<void> focus() override { return async::Future<void>::ready(); }
};

// The host's main window. Qt applies each request at once, so each completes at once.
class HostWindow final : public WindowManager {
 public:
  explicit HostWindow(std::shared_ptr<platform::WindowManagerService> service) : service_(std::move(service)) {}

  async::Future<void> ensure_initialized() override { return async::Future<void>::ready(); }
  async::Future<void> wait_until_ready_to_show(const WindowOptions& options,
                                               std::function<async::Future<void>()> show) override {
    // An absent size leaves the window's own size alone. Centring follows both size requests
    // because the centred position depends on the size.
    if (options.size) service_->setSize(options.size->width(), options.size->height());
    if (options.minimum_size) service_->setMinimumSize(options.minimum_size->width(), options.minimum_size->height());
    if (options.center) service_->center();
    (void)show();
    return async::Future<void>::ready();
  }
  async::Future<void> show() override {
    service_->show();
    return async::Future<void>::ready();
  }
  async::Future<void> maximize() override {
    service_->maximize();
    return async::Future<void>::ready();
  }
  async::Future<void> focus() override {
    service_->focus();
    return async::Future<void>::ready();
  }

 private:
  std::shared_ptr<platform::WindowManagerService> service_;
};

async::Task<void> show_window(std::shared_ptr<WindowManager> wm) {
  co_await wm->show();
  if (api::config::current().frontend_fullscreen) co_await wm->maximize();
  co_await wm->focus();
}

// Turns a future with a result into one without, as the SettingsRestore functions require. The
// future is a by-value parameter, so the coroutine frame holds it until the wait is over, when the
// caller's temporary is long gone.
template <class T>
async::Task<void> discard(async::Future<T> f) {
  co_await f;
}

}  // namespace

Slot<std::shared_ptr<WindowManager>>& window_manager_slot() {
  static Slot<std::shared_ptr<WindowManager>> slot(std::make_shared<NoWindow>());
  return slot;
}

// A null service gives the windowless manager, so HostWindow can use service_ without checking it.
std::shared_ptr<WindowManager> host_window_manager(std::shared_ptr<platform::WindowManagerService> service) {
  if (!service) return std::make_shared<NoWindow>();
  return std::make_shared<HostWindow>(std::move(service));
}

Slot<Binding>& binding_slot() {
  static Slot<Binding> slot(Binding{[] {}, [](ui::Element) {}});
  return slot;
}

// Each entry begins its transaction only when called, so building the slot restores nothing.
Slot<SettingsRestore>& settings_restore_slot() {
  static Slot<SettingsRestore> slot(
      SettingsRestore{[] { return discard(tx::restore_device_speech_settings().future()).future(); },
                      [] { return discard(tx::restore_visual_style().future()).future(); },
                      [] { return discard(tx::restore_frame_metrics().future()).future(); }});
  return slot;
}

Slot<AudioStartup>& audio_startup_slot() {
  static Slot<AudioStartup> slot(
      AudioStartup{app::audio::background_controls::set_audio_action_handler,
                   app::audio::background_controls::set_app_closed_handler,
                   [] { return audio::rehydrateZorvaAudioLifecycle(); }, app::audio::engine::ensure_ready,
                   [] { return app::audio::playback::coordinator::resume_after_lifecycle().future(); }});
  return slot;
}

Slot<Shell>& lifecycle_shell_slot() {
  static Slot<Shell> slot(shell);
  return slot;
}

bool is_desktop_platform() { return !mobile_platform_slot().get(); }

// With frontend_fullscreen set, the size stays absent and only centring and the 1160 by 640
// minimum are requested. Otherwise the size is 1280 by 720, which already satisfies that minimum.
WindowOptions window_options() {
  WindowOptions options;
  if (!api::config::current().frontend_fullscreen) options.size = default_window_size;
  options.center = true;
  options.minimum_size = desktop_minimum_window_size;
  return options;
}

// The futures are named before they are awaited: no temporary of an awaited expression has to
// outlive the suspension.
async::Task<void> show_desktop_window() {
  const std::shared_ptr<WindowManager> wm = window_manager_slot().get();
  std::function<async::Future<void>()> show = [wm] { return show_window(wm).future(); };
  const async::Future<void> ready = wm->wait_until_ready_to_show(window_options(), std::move(show));
  co_await ready;
}

// The local shared pointer keeps the manager alive across the wait. show_desktop_window() reads
// the slot again, so a manager installed while ensure_initialized() is pending would be the one
// given the options.
async::Task<void> prepare_desktop_window() {
  const std::shared_ptr<WindowManager> wm = window_manager_slot().get();
  if (is_desktop_platform()) {
    const async::Future<void> initialized = wm->ensure_initialized();
    co_await initialized;
    const async::Future<void> shown = show_desktop_window().future();
    co_await shown;
  }
}

// Nested from the inside out: root screen, animated theme, lifecycle shell. The shell is
// outermost, so theme changes happen beneath it.
ui::Element root_view() {
  return lifecycle_shell_slot().get()(ui::animated_theme(app::styles::themes::app_theme(), kThemeAnimation, screen()));
}

// The binding, audio and restore groups are local copies: replacing a slot while a step is
// suspended can't mix functions of two groups in one run.
async::Task<void> main() {
  const Binding binding = binding_slot().get();
  binding.ensure_initialized();
  co_await prepare_desktop_window();
  hide_system_chrome();
  system_ui_slot().get().set_orientation_policy("landscape"_kw);
  // The store has to be ready before the restores below, whose default functions are store
  // transactions.
  app::state::connection::ensure_ready(app::state::db::default_conn_config());
  const AudioStartup audio = audio_startup_slot().get();
  audio.set_audio_action_handler();
  audio.set_app_closed_handler();
  const SettingsRestore restore = settings_restore_slot().get();
  co_await restore.device_speech_settings();
  co_await restore.visual_style();
  co_await restore.frame_metrics();
  // The bool result is dropped: start-up goes on to the root view whether it is true or false.
  co_await audio.rehydrate_audio_lifecycle();
  // Set before root_view() is built, so the first frame already finds the audio not ready.
  tx::set_audio_ready(Value(false));
  binding.run_app(root_view());
  // Waiting for the frame here keeps a slow engine start from delaying the first picture.
  co_await app::async_ui::after_next_frame();
  hide_system_chrome();
  const Value engine = co_await audio.ensure_engine_ready();
  // Only a :success equal to true counts. With any other value the flag stays false and the
  // playback resume is skipped, while the root view stays up.
  const bool ready = engine.get("success"_kw) == Value(true);
  tx::set_audio_ready(Value(ready));
  if (ready) co_await audio.resume_after_lifecycle();
}

}  // namespace zorva::shell
