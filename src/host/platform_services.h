// The platform services the host registers for the application library, in
// their fixed order. Loop thread only.
#pragma once

#include <QWidget>
#include <array>
#include <memory>

#include "platform/service_registry.h"

namespace zorva::host {

// Registration keys, in registration order.
inline constexpr std::array<const char*, 13> kPlatformServiceKeys = {
    "audio_session",  "file_saver",   "identity_auth", "identity_core", "local_notifications",
    "audio_playback", "audio_player", "audio_capture", "screen_info",   "preferences",
    "sqlite",         "url_launcher", "window_manager"};

// Registers each service once, in the order of kPlatformServiceKeys.
// `window` is the main window, which outlives the registry's users.
// `audioCapture` serves "audio_capture" and `audioPlayback` "audio_playback"; without one a
// stand-in does.
void RegisterPlatformServices(platform::ServiceRegistry& registry, QWidget& window,
                              std::shared_ptr<platform::PlatformService> audioCapture = nullptr,
                              std::shared_ptr<platform::PlatformService> audioPlayback = nullptr);

}  // namespace zorva::host
