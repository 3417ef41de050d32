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

// Stops the application's worker threads before the host tears down what they
// use: every recognizer and detector worker is disposed and joined, so no
// native call runs on into the program's exit. The host calls it once, when
// its window goes; it returns when they have ended.
void zorva_app_stop();
