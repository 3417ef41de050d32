// The settings' view of the audio layer's targets: the device options listed under the
// microphone and under the output, their titles and subtitles, and the rules that pair a
// microphone option with an output option to warn about one Bluetooth device serving both.
// Pure functions of their arguments. Loop thread only (options are Values).
//
// A device option is a map with exactly these keys: :selection-id (the target's key),
// :title, :subtitle (text or nil), :label (the target's own label or nil), :playing-route?,
// :default-route?, :default-endpoint?, :bluetooth?, :bluetooth-device-names (vector or nil),
// :persistable?.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "core/value.h"

namespace zorva::api::audio::device_state {

using zorva::audio::AudioRole;
using zorva::audio::AudioTargetRef;

// Reads of a target (nullptr allowed); blank texts read as absent.
std::optional<std::string> target_key(const AudioTargetRef& target);
std::optional<std::string> target_label(const AudioTargetRef& target);
// A route is; an endpoint unless its ids are ephemeral.
bool is_persistable(const AudioTargetRef& target);
// A route of kind bluetooth, or an endpoint that says it is one.
bool is_bluetooth(const AudioTargetRef& target);
// A route of kind systemDefault.
bool is_default_route(const AudioTargetRef& target);

// Options for one role: a route option per selectable route, then an endpoint option per
// endpoint, each in list order; targets without a key are left out.
Value options_for_role(AudioRole role, const std::vector<AudioTargetRef>& targets);

// "Desk Mic (id:4f2a)" -> "Desk Mic": a last bracket holding a ":" and no space is dropped.
std::string remove_trailing_native_id(const std::string& text);
// {:label <before the first bracket>, :details <inside its matching bracket>}, or {:label text}.
Value display_parts(const std::string& text);
// The details of display_parts, else its label.
std::string display_name(const std::string& text);

// The first option with :default-route?, or nil.
Value default_option(const Value& options);
// For the default-route option: the default endpoint's option, else the playing route's, else
// itself. Any other option unchanged.
Value effective_option(const Value& option, const Value& options);
// :same-device (both Bluetooth, a device name in common), :other-device (both Bluetooth), or nil.
Value bluetooth_pairing(const Value& a, const Value& b);
// :possible-same-device when `option` is Bluetooth and `other` the default-route option; else nil.
Value system_default_output_pairing(const Value& option, const Value& other);

}  // namespace zorva::api::audio::device_state
