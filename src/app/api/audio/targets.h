// Audio targets as the audio engine layer lists them, and the reads the settings make of them.
// The engine layer fills the lists; nothing here talks to a device. Loop thread only.
//
// A target is a device (an endpoint, whose native id is more or less stable) or a route (such
// as the system default input, which has no id stability). A field may be blank when the
// platform could not read it; every read below treats a blank field as absent.
#pragma once

#include <optional>
#include <string>

#include "audio/contracts/audio_device.h"

namespace zorva::api::audio {

using zorva::audio::AudioRole;
using zorva::audio::AudioTarget;
using zorva::audio::AudioTargetRef;
using zorva::audio::EndpointIdStability;

// The system-default input route: key "route:input:default", label "System Default", native id
// "default".
AudioTargetRef default_input_route();

}  // namespace zorva::api::audio

namespace zorva::api::audio::targets {

// The key without surrounding white space; nullopt when blank.
std::optional<std::string> target_key(const AudioTarget& target);
// The label without surrounding white space; nullopt when blank.
std::optional<std::string> target_label(const AudioTarget& target);
bool is_route(const AudioTarget& target);
// A route, or an endpoint whose id stability is durable.
bool is_durable_native_id(const AudioTarget& target);
// Unless the id stability is ephemeral (a route, having none, is persistable).
bool is_persistable(const AudioTarget& target);

}  // namespace zorva::api::audio::targets
