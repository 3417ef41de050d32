/*
 * Holds the settings in one replaceable slot and derives the backend's HTTP and WebSocket
 * addresses from it. Each address function reads the slot when called, so installing another
 * Config changes the addresses built afterwards, while strings already returned stay as they were.
 */
#include "app/data/config.h"

#include "app/data/config_defaults.h"
#include "app/data/validation_framework/generic_validations.h"

namespace zorva::api::config {

namespace {

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

Config Config::built_in() {
  Config c;
  c.backend_base_url = defaults::kBackendBaseUrl;
  c.backend_asr_stream_url = defaults::kBackendAsrStreamUrl;
  c.admin_metrics_preview = is_flag_on(defaults::kAdminMetricsPreview);
  c.frontend_fullscreen = is_flag_on(defaults::kFrontendFullscreen);
  c.configured_asr_provider = Value::keyword(defaults::kConfiguredAsrProvider);
  c.zorva_app_version = defaults::kAppVersion;
  c.identity_accounts_origin = defaults::kIdentityAccountsOrigin;
  c.identity_token_origin = defaults::kIdentityTokenOrigin;
  c.identity_web_api_key = defaults::kIdentityWebApiKey;
  c.storage_origin = defaults::kStorageOrigin;
  c.storage_bucket = defaults::kStorageBucket;
  c.asset_download_host = defaults::kAssetDownloadHost;
  c.asset_object_host = defaults::kAssetObjectHost;
  return c;
}

Config Config::for_backend(std::string_view origin) {
  Config c = built_in();
  c.backend_base_url = origin;
  // Blank makes asr_stream_url derive the address from the new origin; a configured stream address
  // left here would take precedence over it.
  c.backend_asr_stream_url.clear();
  c.identity_accounts_origin = origin;
  c.identity_token_origin = origin;
  c.storage_origin = origin;
  // The web API key, the bucket and the asset host names keep their built-in values.
  return c;
}

bool is_flag_on(std::string_view text) { return text == "true"; }

Slot<Config>& config_slot() {
  static Slot<Config> slot(Config::built_in());
  return slot;
}

const Config& current() { return config_slot().get(); }

std::string backend_http_url(std::string_view path) { return current().backend_base_url + std::string(path); }

std::string http_url_to_ws_url(std::string_view url) {
  if (starts_with(url, "https://")) return "wss://" + std::string(url.substr(8));
  if (starts_with(url, "http://")) return "ws://" + std::string(url.substr(7));
  return std::string(url);
}

std::string backend_ws_url(std::string_view path) {
  return http_url_to_ws_url(current().backend_base_url) + std::string(path);
}

std::string session_stream_url() { return backend_ws_url("/v1/sessions/stream"); }

std::string asr_stream_url() {
  const std::string& configured = current().backend_asr_stream_url;
  if (validation_framework::generic_validations::is_blank(configured)) return backend_ws_url("/v1/asr/stream");
  // The configured address may use either scheme family: an http one is converted, a ws one passes
  // through unchanged.
  return http_url_to_ws_url(configured);
}

}  // namespace zorva::api::config
