/*
 * Fills the registry that holds the platform services, pairing a fixed list of keys with one
 * service object each. A service the host does not provide is registered as an unavailable one
 * that states its purpose, so its key still gets an entry.
 */
#include "host/platform_services.h"

#include <memory>

#include "platform/credential_store.h"
#include "platform/file_saver.h"
#include "platform/image_cache/image_cache.h"
#include "platform/preferences.h"
#include "platform/services/desktop_services.h"

namespace zorva::host {

using platform::PlatformService;
using platform::UnavailableService;

void RegisterPlatformServices(platform::ServiceRegistry& registry, QWidget& window,
                              std::shared_ptr<PlatformService> audioCapture,
                              std::shared_ptr<PlatformService> audioPlayback) {
  auto unavailable = [](const char* purpose) { return std::make_shared<UnavailableService>(purpose); };
  // Matched to kPlatformServiceKeys by position alone: element 5 here is registered under key 5,
  // "audio_playback". A change of order in one list needs the same change in the other. The
  // array's size rejects an element too many at compile time, but one too few would leave a null
  // pointer at the end.
  const std::array<std::shared_ptr<PlatformService>, kPlatformServiceKeys.size()> services = {
      std::make_shared<platform::AudioSessionService>(),
      std::make_shared<platform::DownloadsFileSaver>(),
      // Sign-in itself takes the identity service's REST path inside the application; what it needs
      // of the platform is the secure store for its refresh token.
      std::make_shared<platform::KeychainCredentialStore>(),
      unavailable("the identity client library's options (none: sign-in takes the REST path)"),
      std::make_shared<platform::LocalNotificationsService>(),
      audioPlayback ? std::move(audioPlayback)
                    : unavailable("the music and ambience playback channels and the output device"),
      unavailable("a second audio player"),
      audioCapture ? std::move(audioCapture) : unavailable("microphone capture and the list of input devices"),
      std::make_shared<platform::ScreenInfoService>(window),
      std::make_shared<platform::SettingsPreferences>(),
      std::make_shared<platform::ImageCacheService>(),
      std::make_shared<platform::UrlLauncherService>(),
      std::make_shared<platform::WindowManagerService>(window),
  };
  for (std::size_t i = 0; i < services.size(); ++i) {
    registry.registrar(kPlatformServiceKeys[i]).registerService(services[i]);
  }
}

}  // namespace zorva::host
