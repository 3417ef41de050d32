// Opening web pages in the user's browser. Loop thread only.
#pragma once

#include <functional>
#include <string>

#include "core/slot.h"

namespace zorva::platform {

// Asks the desktop to open `url` in the browser. False when the text is no http(s) URL or no
// browser took it.
bool open_in_browser(const std::string& url);

// What link presses go to: open_in_browser unless a test installs its own recorder.
using LaunchUrl = std::function<bool(const std::string& url)>;
Slot<LaunchUrl>& url_launcher_slot();
inline bool launch_url(const std::string& url) { return url_launcher_slot().get()(url); }

}  // namespace zorva::platform
