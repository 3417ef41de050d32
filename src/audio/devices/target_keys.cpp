/*
 * Makes the text keys of a batch of devices and reads a key's stability back from its text.
 * Derivation takes two passes: the first normalises and counts the labels of devices without a
 * usable native id, the second builds the keys in source order.
 */
#include "audio/devices/target_keys.h"

#include <map>
#include <ostream>

#include "audio/devices/device_text.h"

namespace zorva::audio {
namespace {

bool hasNativeIdentity(const AudioTargetIdentitySource& source) {
  return source.hasStableNativeId && source.nativeId && !trimUnicode(*source.nativeId).empty();
}

}  // namespace

std::string durableAudioTargetKey(std::string_view nativeId, AudioRole role) {
  std::string key(audioRoleName(role));
  key += ":id:";
  // Ids that differ only in case or outer white space share one key.
  key += lowerUnicode(trimUnicode(nativeId));
  return key;
}

std::string normalizeAudioTargetLabel(std::string_view label) {
  return collapseUnicodeSpace(lowerUnicode(trimUnicode(label)));
}

std::vector<AudioTargetIdentity> deriveAudioTargetIdentities(const std::vector<AudioTargetIdentitySource>& sources) {
  // Devices with a native identity never make a label a duplicate.
  std::vector<std::optional<std::string>> labels;
  labels.reserve(sources.size());
  // Counted by label alone, without the role, which is why a batch should hold one role. The full
  // count is needed before any key is built, so that the first of two "Mic" inputs already becomes
  // "input:name:mic#1".
  std::map<std::string, int> totals;
  for (const auto& source : sources) {
    if (hasNativeIdentity(source)) {
      // An absent entry marks a native identity and keeps the indices aligned; an empty label is a
      // present, empty string.
      labels.emplace_back();
    } else {
      ++totals[labels.emplace_back(normalizeAudioTargetLabel(source.label)).value()];
    }
  }

  std::vector<AudioTargetIdentity> identities;
  identities.reserve(sources.size());
  std::map<std::string, int> seen;
  for (std::size_t i = 0; i < sources.size(); ++i) {
    const auto& source = sources[i];
    if (!labels[i]) {
      identities.push_back({durableAudioTargetKey(*source.nativeId, source.role), EndpointIdStability::durable});
      continue;
    }
    const std::string& label = *labels[i];
    const int n = ++seen[label];
    std::string key(audioRoleName(source.role));
    // Tested before the count, so even a single unnamed device is numbered: "input:unnamed#1".
    if (label.empty()) {
      key += ":unnamed#" + std::to_string(n);
      identities.push_back({std::move(key), EndpointIdStability::ephemeral});
    } else if (totals[label] > 1) {
      key += ":name:" + label + "#" + std::to_string(n);
      identities.push_back({std::move(key), EndpointIdStability::ephemeral});
    } else {
      key += ":name:" + label;
      identities.push_back({std::move(key), EndpointIdStability::session});
    }
  }
  return identities;
}

EndpointIdStability endpointIdStabilityOfKey(std::string_view key) {
  const std::size_t first = key.find(':');
  if (first == std::string_view::npos) return EndpointIdStability::ephemeral;
  const std::string_view rest = key.substr(first + 1);
  // Without a second colon this is all of the rest: "route:default" gives "default" and ends as
  // ephemeral.
  const std::string_view second = rest.substr(0, rest.find(':'));
  if (second == "id") return EndpointIdStability::durable;
  // The "#" matters only for names; an id containing one has already returned durable.
  if (second == "name" && key.find('#') == std::string_view::npos) return EndpointIdStability::session;
  return EndpointIdStability::ephemeral;
}

std::ostream& operator<<(std::ostream& os, const AudioTargetIdentity& identity) {
  return os << "{" << identity.key << ", " << identity.idStability << "}";
}

}  // namespace zorva::audio
