/*
 * Supplies the texts of the device enums and builds the two system-default routes from one shared
 * set of fields, differing in key, role and active flag.
 */
#include "audio/contracts/audio_device.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(AudioRole, "input", "output")
ZORVA_AUDIO_ENUM_TEXT(AudioDeviceAvailability, "available", "unavailable")
ZORVA_AUDIO_ENUM_TEXT(EndpointIdStability, "durable", "session", "ephemeral")
ZORVA_AUDIO_ENUM_TEXT(AudioProfile, "bluetoothSco", "bluetoothA2dp", "bluetoothLe", "hearingAid")
ZORVA_AUDIO_ENUM_TEXT(AudioRouteKind, "systemDefault", "bluetooth")

namespace {

AudioTargetFields systemDefaultFields(std::string key, AudioRole role, bool isActive) {
  AudioTargetFields f;
  f.key = std::move(key);
  f.label = "System Default";
  f.role = role;
  f.nativeId = "default";
  f.availability = AudioDeviceAvailability::available;
  f.selectable = true;
  f.isSystemDefault = true;
  f.isActive = isActive;
  return f;
}

}  // namespace

// This route never varies, its active flag being fixed at false, so one immutable object is made
// on the first call and shared by all callers.
std::shared_ptr<const AudioRoute> AudioRoute::inputSystemDefault() {
  static const auto route = std::make_shared<const AudioRoute>(
      systemDefaultFields("route:input:default", AudioRole::input, false), AudioRouteKind::systemDefault);
  return route;
}

// Built anew on each call because the active flag varies and a finished target cannot be changed.
std::shared_ptr<const AudioRoute> AudioRoute::outputSystemDefault(bool isActive) {
  return std::make_shared<const AudioRoute>(systemDefaultFields("route:default", AudioRole::output, isActive),
                                            AudioRouteKind::systemDefault);
}

}  // namespace zorva::audio
