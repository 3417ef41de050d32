// Target keys: the text identity of every listed microphone and output device, stored in the
// preferences and compared between discoveries. Grammar:
//   <role>:id:<native id>        trimmed, lower-cased native id           durable
//   <role>:name:<label>          a normalised label unique in its batch   session
//   <role>:name:<label>#<n>      a label shared in the batch, n-th of it  ephemeral
//   <role>:unnamed#<n>           an empty label, n-th of them             ephemeral
//   route:default, route:input:default   the system-default routes
// <role> is "input" or "output". Keys are not guaranteed unique within a batch: two sources
// with one native id, or "Mic" twice beside "Mic#2", collide; providers decide what to keep.
// Pure; any thread.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/contracts/audio_device.h"

namespace zorva::audio {

// What a provider knows about one listed device before it has a key.
struct AudioTargetIdentitySource {
  AudioRole role = AudioRole::input;
  std::string label;  // the label to identify the device by (may differ from the one shown)
  std::optional<std::string> nativeId;
  bool hasStableNativeId = false;  // when false the native id is ignored for the key
};

struct AudioTargetIdentity {
  std::string key;
  EndpointIdStability idStability = EndpointIdStability::ephemeral;

  friend bool operator==(const AudioTargetIdentity&, const AudioTargetIdentity&) = default;
};

// One identity per source of one provider's batch of one role, aligned with `sources`.
std::vector<AudioTargetIdentity> deriveAudioTargetIdentities(const std::vector<AudioTargetIdentitySource>& sources);

// "<role>:id:" and the trimmed, lower-cased native id.
std::string durableAudioTargetKey(std::string_view nativeId, AudioRole role);

// Trimmed, lower-cased, every run of white space replaced by one blank.
std::string normalizeAudioTargetLabel(std::string_view label);

// The stability read back from a key alone: "…:id…" is durable, "…:name…" without "#"
// session, anything else (route keys included) ephemeral.
EndpointIdStability endpointIdStabilityOfKey(std::string_view key);

std::ostream& operator<<(std::ostream& os, const AudioTargetIdentity& identity);

}  // namespace zorva::audio
