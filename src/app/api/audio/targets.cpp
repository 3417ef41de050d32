/*
 * Reads the key, label, kind and id stability of an audio target. Keys and labels pass through one
 * trimming helper, so blank text comes back as nullopt. The kind is told by the target's dynamic
 * type.
 */
#include "app/api/audio/targets.h"

#include "app/data/util/text_forms.h"

namespace zorva::api::audio {

AudioTargetRef default_input_route() { return zorva::audio::AudioRoute::inputSystemDefault(); }

}  // namespace zorva::api::audio

namespace zorva::api::audio::targets {

namespace {

std::optional<std::string> trimmed(const std::string& s) {
  std::string_view t = util::trim_unicode_white_space(s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

}  // namespace

std::optional<std::string> target_key(const AudioTarget& target) { return trimmed(target.key()); }
std::optional<std::string> target_label(const AudioTarget& target) { return trimmed(target.label()); }

bool is_route(const AudioTarget& target) { return dynamic_cast<const zorva::audio::AudioRoute*>(&target) != nullptr; }

bool is_durable_native_id(const AudioTarget& target) {
  const auto* endpoint = dynamic_cast<const zorva::audio::AudioEndpoint*>(&target);
  return endpoint == nullptr || endpoint->idStability() == EndpointIdStability::durable;
}

// Looser than is_durable_native_id(): an endpoint whose stability is neither durable nor ephemeral
// passes here and fails there. The cast gives nullptr for a route, which passes both.
bool is_persistable(const AudioTarget& target) {
  const auto* endpoint = dynamic_cast<const zorva::audio::AudioEndpoint*>(&target);
  return endpoint == nullptr || endpoint->idStability() != EndpointIdStability::ephemeral;
}

}  // namespace zorva::api::audio::targets
