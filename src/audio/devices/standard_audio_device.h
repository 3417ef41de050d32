// Ordinary devices versus virtual, aggregate and routing ones, which device lists hide unless
// every device is asked for. Pure; any thread.
#pragma once

#include <string_view>

#include "audio/contracts/audio_device.h"

namespace zorva::audio {

// Lower-cased and reduced to ASCII letters and digits, the name is not empty and holds none
// of the markers of known virtual and routing devices.
bool isStandardAudioDeviceName(std::string_view name);

// A route is standard; an endpoint flagged non-standard is not; any other target is judged
// by its label.
bool isStandardAudioDevice(const AudioTarget& target);

}  // namespace zorva::audio
