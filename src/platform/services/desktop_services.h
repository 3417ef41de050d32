// The platform services whose Linux form is small enough to live together:
// audio session, local notifications, screen information, URL launcher and
// window manager. Loop thread only; the window ones act on the host's main
// window, which outlives them.
#pragma once

#include <QPointer>
#include <QWidget>
#include <string>
#include <string_view>

#include "platform/service_registry.h"

namespace zorva::platform {

// Audio-session configuration: a desktop has no audio session to configure,
// so the owner accepts every configuration and does nothing.
class AudioSessionService final : public PlatformService {
 public:
  std::string_view purpose() const override {
    return "audio-session configuration (nothing to configure on a desktop)";
  }
  void configure(std::string_view /*category*/) {}
};

// Local notifications are used on mobile platforms only; on the desktop
// none is shown.
class LocalNotificationsService final : public PlatformService {
 public:
  std::string_view purpose() const override { return "local notifications (none on a desktop)"; }
  // Always false: nothing was shown.
  bool show(std::string_view /*title*/, std::string_view /*body*/) { return false; }
};

struct ScreenInfo {
  int logicalWidth = 0;
  int logicalHeight = 0;
  double devicePixelRatio = 1.0;
};

class ScreenInfoService final : public PlatformService {
 public:
  explicit ScreenInfoService(QWidget& window) : window_(&window) {}
  std::string_view purpose() const override { return "screen information for the desktop window"; }
  // The screen the window is on; zeros when there is none.
  ScreenInfo screen() const;

 private:
  QPointer<QWidget> window_;
};

class UrlLauncherService final : public PlatformService {
 public:
  std::string_view purpose() const override { return "opening web pages in the user's browser"; }
  // False when the text is no http(s) URL or no browser took it.
  bool openUrl(const std::string& url);
};

class WindowManagerService final : public PlatformService {
 public:
  explicit WindowManagerService(QWidget& window) : window_(&window) {}
  std::string_view purpose() const override { return "window size, centring, minimum size, maximise and focus"; }
  void show();
  void setSize(int width, int height);
  void setMinimumSize(int width, int height);
  void center();
  void maximize();
  void focus();

 private:
  QPointer<QWidget> window_;
};

// A service whose Linux implementation is not built yet: it holds its place
// in the registration order, and callers that find it see it is unavailable.
class UnavailableService final : public PlatformService {
 public:
  explicit UnavailableService(std::string purpose) : purpose_(std::move(purpose)) {}
  std::string_view purpose() const override { return purpose_; }

 private:
  std::string purpose_;
};

}  // namespace zorva::platform
