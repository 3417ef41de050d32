// The application's start-up: prepares the desktop window, sets the system UI, makes the store
// ready, restores the saved device settings, shows the root view and, once its first frame is
// drawn, makes the audio engine ready and resumes playback. Loop thread only.
//
// Invariants:
// (1) main() runs each step only after the one before it has returned (awaited steps: completed).
// (2) :ui/audio-ready? is false from just before the root view is shown until the first frame
//     has been drawn; then it is the engine's :success, set once.
// (3) The window's show, maximise and focus requests are never waited for by start-up.
#pragma once

#include <QSize>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"
#include "ui/toolkit/element.h"

namespace zorva::platform {
class WindowManagerService;
}

namespace zorva::shell {

// What the desktop window manager applies before the window shows: a size (absent: the
// window's own), whether to centre it, a minimum size (absent: none).
struct WindowOptions {
  std::optional<QSize> size;
  bool center = false;
  std::optional<QSize> minimum_size;
  bool operator==(const WindowOptions&) const = default;
};

// The smallest window at which the session screen keeps its wide layout (the playback panel's
// mood, location and scene pills) and every tab label fits at its own size.
inline const QSize desktop_minimum_window_size{1160, 640};
// Used only when the window is not maximised.
inline const QSize default_window_size{1280, 720};

// The desktop window manager as start-up drives it.
class WindowManager {
 public:
  virtual ~WindowManager() = default;
  virtual async::Future<void> ensure_initialized() = 0;
  // Applies `options` (size when given, centring, minimum size), then calls `show` without
  // waiting for what it starts; completes then.
  virtual async::Future<void> wait_until_ready_to_show(const WindowOptions& options,
                                                       std::function<async::Future<void>()> show) = 0;
  virtual async::Future<void> show() = 0;
  virtual async::Future<void> maximize() = 0;
  virtual async::Future<void> focus() = 0;
};

// The window manager in force. Default: one with no window behind it (every call completes at
// once; ready-to-show still calls its callback).
Slot<std::shared_ptr<WindowManager>>& window_manager_slot();
// The host's main window through its window-manager service.
std::shared_ptr<WindowManager> host_window_manager(std::shared_ptr<platform::WindowManagerService> service);

// The toolkit's binding to the window: made before anything else, then handed the root view.
// Default: no window (nothing is drawn).
struct Binding {
  std::function<void()> ensure_initialized;
  std::function<void(ui::Element root)> run_app;
};
Slot<Binding>& binding_slot();

// The saved settings start-up restores, in this order. Default: the store's transactions.
struct SettingsRestore {
  std::function<async::Future<void>()> device_speech_settings;
  std::function<async::Future<void>()> visual_style;
  std::function<async::Future<void>()> frame_metrics;
};
Slot<SettingsRestore>& settings_restore_slot();

// What start-up asks of playback control and the background-audio owner. Default: playback
// control's media-action and app-closed handlers handed to the owner
// (app::audio::background_controls), the owner's real rehydrate, the engine's readiness
// (app::audio::engine::ensure_ready) and the playback coordinator's resume.
struct AudioStartup {
  std::function<void()> set_audio_action_handler;
  std::function<void()> set_app_closed_handler;
  std::function<async::Future<bool>()> rehydrate_audio_lifecycle;
  std::function<async::Future<Value>()> ensure_engine_ready;
  std::function<async::Future<void>()> resume_after_lifecycle;
};
Slot<AudioStartup>& audio_startup_slot();

// The application-lifecycle shell wrapped around the root view. Default: shell() of
// lifecycle_shell.h.
using Shell = std::function<ui::Element(ui::Element)>;
Slot<Shell>& lifecycle_shell_slot();

// True on the desktop (this build), false on the phone platforms of the test override.
bool is_desktop_platform();
WindowOptions window_options();
// Hands the options to the window manager with the show callback: show, maximise when the
// build maximises, focus, each awaited by the callback only.
async::Task<void> show_desktop_window();
// On a desktop: initialises the window manager, then shows the window. Elsewhere nothing.
async::Task<void> prepare_desktop_window();

// The root view: the lifecycle shell around the application theme (changes animated over
// 200 ms) around the root screen.
inline constexpr std::chrono::milliseconds kThemeAnimation{200};
ui::Element root_view();

// The whole start-up, once per process.
async::Task<void> main();

}  // namespace zorva::shell
