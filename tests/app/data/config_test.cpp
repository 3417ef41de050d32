// Build-time configuration and the addresses derived from it.
#include "app/data/config.h"

#include <gtest/gtest.h>

#include "app/data/config_defaults.h"

namespace zorva::api::config {
namespace config_test {

TEST(ConfigTest, WebSocketSchemesFollowTheHttpOnesExactly) {
  const std::pair<const char*, const char*> cases[] = {
      {"https://h/x", "wss://h/x"}, {"http://h", "ws://h"},     {"HTTPS://h", "HTTPS://h"},
      {"ws://h", "ws://h"},         {"httpx://h", "httpx://h"}, {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(http_url_to_ws_url(in), out) << in;
}

TEST(ConfigTest, AddressesDeriveFromTheBaseUrl) {
  Config c = Config::built_in();
  c.backend_base_url = "https://api.example.test";
  // Blank rather than empty, so the check has to ignore whitespace before deciding that no address
  // was configured.
  c.backend_asr_stream_url = "   ";
  ScopedConfig scope(c);
  EXPECT_EQ(backend_http_url("/v1/session/play"), "https://api.example.test/v1/session/play");
  EXPECT_EQ(session_stream_url(), "wss://api.example.test/v1/sessions/stream");
  EXPECT_EQ(asr_stream_url(), "wss://api.example.test/v1/asr/stream") << "a blank address is derived";
  {
    Config own = c;
    own.backend_asr_stream_url = "https://h/s";
    ScopedConfig inner(own);
    EXPECT_EQ(asr_stream_url(), "wss://h/s");
  }
  EXPECT_EQ(current().backend_base_url, "https://api.example.test") << "the outer settings come back";
}

TEST(ConfigTest, BuiltInSettingsComeFromTheBuild) {
  const Config c = Config::built_in();
  EXPECT_EQ(c.backend_base_url, defaults::kBackendBaseUrl);
  // Only the exact text "true" turns the setting on, the same rule is_flag_on follows below; other
  // capitals, a leading space or "1" leave it off.
  EXPECT_EQ(c.admin_metrics_preview, std::string_view(defaults::kAdminMetricsPreview) == "true");
  EXPECT_EQ(c.configured_asr_provider, Value::keyword(defaults::kConfiguredAsrProvider));
  EXPECT_EQ(c.identity_web_api_key.size(), 39u);
  EXPECT_TRUE(is_flag_on("true"));
  for (const char* off : {"false", "TRUE", "True", " true", "1", ""}) EXPECT_FALSE(is_flag_on(off)) << off;
}

}  // namespace config_test
}  // namespace zorva::api::config
