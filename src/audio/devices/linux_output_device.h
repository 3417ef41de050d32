// One output device as the host program lists it on the audio-topology channel: the host builds
// it from the sound server, the application reads it back from the channel's reply. Plain value;
// any thread.
#pragma once

#include <string>

namespace zorva::audio {

// Intentionally copyable.
struct LinuxOutputDevice {
  std::string uid;        // the sink's name: stable across restarts
  std::string name;       // its description; "" when unreadable
  std::string transport;  // a name of the host's transport table; "unknown" when not read
  bool isDefault = false;
  friend bool operator==(const LinuxOutputDevice&, const LinuxOutputDevice&) = default;
};

}  // namespace zorva::audio
