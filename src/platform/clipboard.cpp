/*
 * Puts text on the desktop's clipboard through Qt, doing nothing when Qt returns none, and creates
 * the shared slot on first use.
 */
#include "platform/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace zorva::platform {

void SystemClipboard::set_text(const std::string& text) {
  if (QClipboard* c = QGuiApplication::clipboard()) c->setText(QString::fromStdString(text));
}

Slot<std::shared_ptr<Clipboard>>& clipboard_slot() {
  static Slot<std::shared_ptr<Clipboard>> slot(std::make_shared<SystemClipboard>());
  return slot;
}

}  // namespace zorva::platform
