// Names the transport of a PulseAudio sink from what the server reports of
// it. Pure; any thread.
#pragma once

#include <string>

namespace zorva::host {

// What the transport is read from. Intentionally copyable.
struct SinkFacts {
  bool readable = true;     // false when the sink's properties could not be read
  std::string driver;       // the module that made the sink, e.g. "module-null-sink.c"
  std::string bus;          // property device.bus
  std::string deviceClass;  // property device.class
  std::string formFactor;   // property device.form_factor
  std::string api;          // property device.api
  std::string profileName;  // property device.profile.name
  std::string activePortName;
  std::string activePortDescription;
};

// One of "usb", "bluetooth", "aggregate", "airPlay", "display", "virtual",
// "builtIn", "other" or, when the facts could not be read, "unknown".
std::string transportName(const SinkFacts& facts);

}  // namespace zorva::host
