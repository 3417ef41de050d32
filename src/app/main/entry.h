// The application library's entry, called by the host program once its
// window is loaded, its platform services are registered and its channel is
// open. Loop thread only.
#pragma once

#include "platform/host_context.h"

// Starts the application inside `host.root`. The host queues this call on
// the event loop; it returns once the first screen is shown.
void zorva_app_start(zorva::platform::HostContext& host);
