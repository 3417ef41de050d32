// The backend client's settings, fixed when the application is built (CMake cache variables; no
// environment variables, options or files at run time), and the addresses derived from them.
// Loop thread only.
//
// The settings are one value: the application runs on the built-in one; a test installs its own
// (a development backend on a free port) for the duration of a ScopedConfig.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "core/slot.h"
#include "core/value.h"

namespace zorva::api::config {

struct Config {
  // Origin of the backend: scheme and host, no path, no trailing "/".
  std::string backend_base_url;
  // Address of the speech stream; blank derives it from backend_base_url.
  std::string backend_asr_stream_url;
  bool admin_metrics_preview = false;
  bool frontend_fullscreen = true;
  // A keyword; anything but :auto locks the recognition provider.
  Value configured_asr_provider;
  std::string zorva_app_version;
  // Origins of the identity service's accounts and token APIs, and its web API key.
  std::string identity_accounts_origin;
  std::string identity_token_origin;
  std::string identity_web_api_key;
  // Origin of the hosted object storage, and the application's bucket in it.
  std::string storage_origin;
  std::string storage_bucket;
  // Host names that mark a URL as a hosted asset: the storage's download endpoint and its general
  // object endpoint.
  std::string asset_download_host;
  std::string asset_object_host;

  // The settings this build was configured with.
  static Config built_in();
  // built_in() with every origin pointed at one backend (a development backend in tests).
  static Config for_backend(std::string_view origin);
};

// A build-time flag text is on only when it is exactly "true".
bool is_flag_on(std::string_view text);

// The settings in force: built_in() unless others were installed.
Slot<Config>& config_slot();
const Config& current();

// Installs `config` for its lifetime, then restores the settings it replaced.
class [[nodiscard]] ScopedConfig : SlotScope<Config> {
 public:
  explicit ScopedConfig(Config config) : SlotScope<Config>(config_slot(), std::move(config)) {}
};

// backend_base_url followed directly by `path` (which begins with "/").
std::string backend_http_url(std::string_view path);
// "https://" becomes "wss://", "http://" becomes "ws://" (compared exactly, lower case); any
// other text is returned unchanged.
std::string http_url_to_ws_url(std::string_view url);
std::string backend_ws_url(std::string_view path);
std::string session_stream_url();
std::string asr_stream_url();

}  // namespace zorva::api::config
