/*
 * Answers questions about an audio target that may be null, a route or an endpoint. asRoute() and
 * asEndpoint() tell the kinds apart, and reads made directly on the target test it for null first.
 * Keys, labels and device names pass through text_of(), so a blank text counts as absent and
 * callers need no check for empty strings.
 */
#include "app/state/audio_targets.h"

#include "app/data/util/text_forms.h"

namespace zorva::api::audio {

AudioTargetRef default_input_route() { return zorva::audio::AudioRoute::inputSystemDefault(); }

}  // namespace zorva::api::audio

namespace zorva::api::audio::targets {

using zorva::audio::asEndpoint;
using zorva::audio::asRoute;
using zorva::audio::AudioRouteKind;

std::optional<std::string> text_of(const std::string& s) {
  std::string_view t = util::trim_unicode_white_space(s);
  if (t.empty()) return std::nullopt;
  // Copied because the trimmed view points into the caller's string.
  return std::string(t);
}

Value text(const Value& value) {
  if (value.is_nil()) return Value();
  const std::optional<std::string> t = text_of(util::str(value));
  return t ? Value(*t) : Value();
}

std::optional<std::string> target_key(const AudioTargetRef& target) {
  return target ? text_of(target->key()) : std::nullopt;
}

std::optional<std::string> target_label(const AudioTargetRef& target) {
  return target ? text_of(target->label()) : std::nullopt;
}

std::optional<EndpointIdStability> id_stability(const AudioTargetRef& target) {
  if (const auto endpoint = asEndpoint(target)) return endpoint->idStability();
  return std::nullopt;
}

bool is_route(const AudioTargetRef& target) { return asRoute(target) != nullptr; }

// A route has no id stability, and an empty optional never equals durable, so routes need their
// own test.
bool is_durable_native_id(const AudioTargetRef& target) {
  return is_route(target) || id_stability(target) == EndpointIdStability::durable;
}

// An empty optional differs from ephemeral, so a route and even a null target pass; a caller that
// needs a real target must test for it separately.
bool is_persistable(const AudioTargetRef& target) { return id_stability(target) != EndpointIdStability::ephemeral; }

bool is_system_default(const AudioTargetRef& target) { return target && target->isSystemDefault(); }
bool is_active(const AudioTargetRef& target) { return target && target->isActive(); }
bool is_selectable(const AudioTargetRef& target) { return target && target->selectable(); }

bool is_default_route(const AudioTargetRef& target) {
  const auto route = asRoute(target);
  return route && route->routeKind() == AudioRouteKind::systemDefault;
}

bool is_bluetooth(const AudioTargetRef& target) {
  if (const auto route = asRoute(target)) return route->routeKind() == AudioRouteKind::bluetooth;
  const auto endpoint = asEndpoint(target);
  return endpoint && endpoint->isBluetooth();
}

std::optional<std::vector<std::string>> device_names(const AudioTargetRef& target) {
  if (!target) return std::nullopt;
  std::vector<std::string> names;
  for (const std::string& name : target->deviceNames()) {
    if (std::optional<std::string> t = text_of(name)) names.push_back(*t);
  }
  if (names.empty()) return std::nullopt;
  return names;
}

std::optional<std::vector<std::string>> bluetooth_device_names(const AudioTargetRef& target) {
  if (!is_bluetooth(target)) return std::nullopt;
  const std::optional<std::vector<std::string>> names = device_names(target);
  // With the names " ", "Headset" and "Car", a route gives only "Headset" and an endpoint gives
  // both "Headset" and "Car". Only an endpoint falls back to its label when all names are blank.
  if (is_route(target)) {
    if (!names) return std::nullopt;
    return std::vector<std::string>{names->front()};
  }
  if (names) return names;
  if (std::optional<std::string> label = target_label(target)) return std::vector<std::string>{*label};
  return std::nullopt;
}

}  // namespace zorva::api::audio::targets
