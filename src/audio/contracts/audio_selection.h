// AudioSelection: the request half of a route selection, a target key and a role. Pure.
#pragma once

#include <string>

#include "audio/contracts/audio_device.h"

namespace zorva::audio {

// Intentionally copyable; compares by value.
struct AudioSelection {
  std::string targetKey;
  AudioRole role = AudioRole::input;
  friend bool operator==(const AudioSelection&, const AudioSelection&) = default;
};

}  // namespace zorva::audio
