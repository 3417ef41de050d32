// Audio targets as the audio engine layer lists them, and the reads the settings make of them.
// The engine layer fills the lists; nothing here talks to a device. Loop thread only.
//
// A target is a device (an endpoint, whose native id is more or less stable) or a route (such
// as the system default input, which has no id stability). Any text field may be missing when
// the platform could not read it; every read below treats a missing or blank field as absent.
#pragma once

#include <optional>
#include <string>

#include "core/value.h"

namespace zorva::api::audio {

enum class AudioTargetRole { input, output };
// How long a device's native id names the same device: across restarts, for this session of
// the audio server, or only until the device goes.
enum class EndpointIdStability { durable, session, ephemeral };
enum class AudioTargetKind { endpoint, route };

// Intentionally copyable: a plain record of one listing.
struct AudioTarget {
  AudioTargetKind kind = AudioTargetKind::endpoint;
  std::optional<std::string> key;       // the audio target key: "input:…", "output:…", "route:…"
  std::optional<std::string> label;
  AudioTargetRole role = AudioTargetRole::input;
  std::optional<std::string> nativeId;
  bool available = true;
  std::optional<EndpointIdStability> idStability;  // endpoints only
  std::optional<std::string> routeKind;            // routes only
};

// The system-default input route: key "route:input:default", label "System Default", native id
// "default".
AudioTarget default_input_route();

}  // namespace zorva::api::audio

namespace zorva::api::audio::targets {

// The key without surrounding white space; nullopt when missing or blank.
std::optional<std::string> target_key(const AudioTarget& target);
// The label without surrounding white space; nullopt when missing or blank.
std::optional<std::string> target_label(const AudioTarget& target);
bool is_route(const AudioTarget& target);
// A route, or an endpoint whose id stability is durable.
bool is_durable_native_id(const AudioTarget& target);
// Unless the id stability is ephemeral (a route, having none, is persistable).
bool is_persistable(const AudioTarget& target);

}  // namespace zorva::api::audio::targets
