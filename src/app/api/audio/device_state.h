// The device options the settings screen lists under the microphone and under the output, built
// from the engine layer's targets of one role, and the rules that pair a microphone option with
// an output option to warn about Bluetooth devices. Pure; loop thread only (options are Values).
//
// A device option is a map of exactly ten keys: :selection-id (the target key), :title,
// :subtitle (or nil), :label (or nil), :playing-route?, :default-route?, :default-endpoint?,
// :bluetooth?, :bluetooth-device-names (a vector of texts, or nil) and :persistable?.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/api/audio/targets.h"
#include "core/value.h"

namespace zorva::api::audio::device_state {

// `role` is :input or :output. Selectable routes first, then endpoints, each in list order;
// targets without a key are left out.
Value options_for_role(const Value& role, const std::vector<AudioTargetRef>& targets);
Value route_option(const Value& role, const std::optional<std::string>& default_endpoint_label,
                   const AudioTargetRef& playing_route, const AudioTargetRef& route);
Value endpoint_option(const AudioTargetRef& endpoint);
Value target_option(const AudioTargetRef& target, const Value& title, const Value& subtitle);
// The label, else the key.
Value display_label(const AudioTargetRef& target);
// The device names joined by ", ", or nil.
Value device_names_line(const AudioTargetRef& target);
std::string playing_route_line(const AudioTargetRef& route);

struct DisplayParts {
  std::string label;
  std::optional<std::string> details;
  friend bool operator==(const DisplayParts&, const DisplayParts&) = default;
};
DisplayParts display_parts(const std::string& text);
// The details of display_parts, else its label.
std::string display_name(const std::string& text);
// "Desk Mic (id:4f2a)" → "Desk Mic": a last bracket holding a ":" and no space is dropped with
// everything after it.
std::string remove_trailing_native_id(const std::string& text);
// The index (in bytes) of the ")" matching the "(" at `open`, or nullopt.
std::optional<std::size_t> matching_close_index(const std::string& text, std::size_t open);

// The first option that is :default-route?, or nil.
Value default_option(const Value& options);
// For the default route's option: the default endpoint's option, else the playing route's, else
// itself. Any other option unchanged.
Value effective_option(const Value& option, const Value& options);
// :same-device, :other-device, or nil unless both are Bluetooth.
Value bluetooth_pairing(const Value& a, const Value& b);
// :possible-same-device when `option` is Bluetooth and `other` is the default route's option.
Value system_default_output_pairing(const Value& option, const Value& other);

}  // namespace zorva::api::audio::device_state
