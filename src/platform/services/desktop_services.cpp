/*
 * Forwards service calls to Qt; the window is held by a QPointer, which turns null when the widget
 * is destroyed, so window actions then do nothing and screen() falls back to the primary screen.
 */
#include "platform/services/desktop_services.h"

#include <QGuiApplication>
#include <QScreen>

#include "platform/url_launcher.h"

namespace zorva::platform {

ScreenInfo ScreenInfoService::screen() const {
  QScreen* s = window_ ? window_->screen() : QGuiApplication::primaryScreen();
  if (s == nullptr) return {};
  // Sizes are in device-independent pixels: 3840x2160 at ratio 2 gives 1920, 1080 and 2.0.
  return ScreenInfo{s->geometry().width(), s->geometry().height(), s->devicePixelRatio()};
}

bool UrlLauncherService::openUrl(const std::string& url) { return open_in_browser(url); }

void WindowManagerService::show() {
  if (window_) window_->show();
}

void WindowManagerService::setSize(int width, int height) {
  if (window_) window_->resize(width, height);
}

void WindowManagerService::setMinimumSize(int width, int height) {
  if (window_) window_->setMinimumSize(width, height);
}

void WindowManagerService::center() {
  if (!window_) return;
  QScreen* s = window_->screen();
  if (s == nullptr) return;
  // move() places the frame's corner, so the rectangle centred must include title bar and borders.
  QRect frame = window_->frameGeometry();
  frame.moveCenter(s->availableGeometry().center());
  window_->move(frame.topLeft());
}

void WindowManagerService::maximize() {
  if (window_) window_->showMaximized();
}

void WindowManagerService::focus() {
  if (!window_) return;
  window_->raise();
  window_->activateWindow();
}

}  // namespace zorva::platform
