#include "app/api/audio/targets.h"

#include "app/data/util/text_forms.h"

namespace zorva::api::audio {

AudioTarget default_input_route() {
  AudioTarget t;
  t.kind = AudioTargetKind::route;
  t.key = "route:input:default";
  t.label = "System Default";
  t.role = AudioTargetRole::input;
  t.nativeId = "default";
  t.routeKind = "default";
  return t;
}

}  // namespace zorva::api::audio

namespace zorva::api::audio::targets {

namespace {

std::optional<std::string> trimmed(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string_view t = util::trim_unicode_white_space(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::string> target_key(const AudioTarget& target) { return trimmed(target.key); }
std::optional<std::string> target_label(const AudioTarget& target) { return trimmed(target.label); }

bool is_route(const AudioTarget& target) { return target.kind == AudioTargetKind::route; }

bool is_durable_native_id(const AudioTarget& target) {
  return is_route(target) || target.idStability == EndpointIdStability::durable;
}

bool is_persistable(const AudioTarget& target) { return target.idStability != EndpointIdStability::ephemeral; }

}  // namespace zorva::api::audio::targets
