/*
 * Tells ordinary devices from virtual and routing ones by searching a reduced form of the name for
 * known markers.
 */
#include "audio/devices/standard_audio_device.h"

#include <array>
#include <string>

#include "audio/devices/device_text.h"

namespace zorva::audio {
namespace {

// Markers must themselves be lower-case ASCII letters and digits, or they could never match:
// "VB-Audio Cable" is searched as "vbaudiocable" and hits "vbaudio".
constexpr std::array<std::string_view, 18> kNonStandardMarkers = {
    "aggregate",   "multioutput",     "cadefault",   "virtual",     "loopback",   "blackhole",
    "soundflower", "backgroundmusic", "vbaudio",     "voicemeeter", "cableinput", "cableoutput",
    "eqmac",       "groundcontrol",   "audiomovers", "obsaudio",    "zoomaudio",  "teamsaudio",
};

}  // namespace

bool isStandardAudioDeviceName(std::string_view name) {
  std::string reduced;
  for (const char c : lowerUnicode(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) reduced.push_back(c);
  }
  // Also reached by names written wholly in another script, which leave nothing to judge.
  if (reduced.empty()) return false;
  for (const auto marker : kNonStandardMarkers) {
    if (reduced.find(marker) != std::string::npos) return false;
  }
  return true;
}

bool isStandardAudioDevice(const AudioTarget& target) {
  if (dynamic_cast<const AudioRoute*>(&target) != nullptr) return true;
  // The flag can only rule an endpoint out; an unflagged one must still pass by its label.
  if (const auto* endpoint = dynamic_cast<const AudioEndpoint*>(&target); endpoint && endpoint->isNonStandard()) {
    return false;
  }
  return isStandardAudioDeviceName(target.label());
}

}  // namespace zorva::audio
