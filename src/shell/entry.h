// The application library's entry, called by the host program once its
// window is loaded, its platform services are registered and its channel is
// open. Loop thread only.
#pragma once

#include "platform/host_context.h"

// Installs what the application reaches of the host, then begins the
// start-up (shell/init.h), which shows the window and draws the screens
// inside `host.root`. The host queues this call on the event loop; it returns
// at once while start-up runs on.
void zorva_app_start(zorva::platform::HostContext& host);
