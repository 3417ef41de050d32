/*
 * Passes well-formed web URLs to the desktop and holds the slot through which launch_url() calls.
 */
#include "platform/url_launcher.h"

#include <QDesktopServices>
#include <QString>
#include <QUrl>

namespace zorva::platform {

bool open_in_browser(const std::string& url) {
  QUrl u(QString::fromStdString(url), QUrl::StrictMode);
  // QUrl lower-cases the scheme when parsing, so "HTTPS" passes too.
  if (!u.isValid() || (u.scheme() != QStringLiteral("https") && u.scheme() != QStringLiteral("http"))) return false;
  return QDesktopServices::openUrl(u);
}

Slot<LaunchUrl>& url_launcher_slot() {
  static Slot<LaunchUrl> slot(open_in_browser);
  return slot;
}

}  // namespace zorva::platform
