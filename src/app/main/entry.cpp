#include "app/main/entry.h"

#include <QVBoxLayout>
#include <QWidget>

void zorva_app_start(zorva::platform::HostContext& host) {
  if (host.root == nullptr) return;
  // The root screen; the screens of the application are routed inside it.
  auto* screen = new QWidget(host.root);
  screen->setObjectName("root-screen");
  auto* layout = host.root->layout();
  if (layout == nullptr) {
    layout = new QVBoxLayout(host.root);
    layout->setContentsMargins(0, 0, 0, 0);
  }
  layout->addWidget(screen);
  screen->show();
}
