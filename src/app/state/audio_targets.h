// Audio targets as the audio engine layer lists them, and the reads the rest of the application
// makes of them: key and label, route or endpoint, system default, active, selectable, Bluetooth,
// device names, and whether a key may be saved. Every read takes a target that may be absent
// (nullptr); a member the target's kind lacks reads as absent. Pure; loop thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "core/value.h"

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

// Nil for nil; else the value's text (a string as itself, anything else its printed form) with
// white space trimmed at both ends, nil when that is empty.
Value text(const Value& value);
std::optional<std::string> text_of(const std::string& s);

// `text` of the key / label; nullopt for no target.
std::optional<std::string> target_key(const AudioTargetRef& target);
std::optional<std::string> target_label(const AudioTargetRef& target);
// The endpoint's id stability; nullopt for a route or no target.
std::optional<EndpointIdStability> id_stability(const AudioTargetRef& target);
bool is_route(const AudioTargetRef& target);
// A route, or an endpoint whose id stability is durable.
bool is_durable_native_id(const AudioTargetRef& target);
// Unless the id stability is ephemeral (a target without one is persistable).
bool is_persistable(const AudioTargetRef& target);
bool is_system_default(const AudioTargetRef& target);
bool is_active(const AudioTargetRef& target);
bool is_selectable(const AudioTargetRef& target);
// A route of the system-default kind.
bool is_default_route(const AudioTargetRef& target);
// A route of the Bluetooth kind; an endpoint with a Bluetooth profile.
bool is_bluetooth(const AudioTargetRef& target);
// The device names through `text_of`, blanks dropped; nullopt when none is left.
std::optional<std::vector<std::string>> device_names(const AudioTargetRef& target);
// Nullopt unless Bluetooth. A route: its first device name. An endpoint: its device names, else
// its label.
std::optional<std::vector<std::string>> bluetooth_device_names(const AudioTargetRef& target);

}  // namespace zorva::api::audio::targets
