// HostContext: what the host program hands the application library when it
// starts it. Loop thread only; everything it refers to is owned by the host
// and lives until the main window closes.
#pragma once

#include "platform/channel/method_channel.h"
#include "platform/service_registry.h"

class QWidget;

namespace zorva::platform {

struct HostContext {
  // The platform services, registered in their fixed order.
  ServiceRegistry& services;
  // The host's method channels; the application opens its ends here.
  channel::Messenger& messenger;
  // The main window's content area: the application draws everything inside it.
  QWidget* root = nullptr;
};

}  // namespace zorva::platform
