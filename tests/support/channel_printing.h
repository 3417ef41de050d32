// Readable gtest failures for the host channel's values and the devices it carries. Include in one
// translation unit per test program.
#pragma once

#include <ostream>

#include "audio/devices/linux_output_device.h"
#include "platform/channel/method_channel.h"

namespace zorva::platform::channel {
inline void PrintTo(const MethodReply& r, std::ostream* os) { *os << r.debugString(); }
inline void PrintTo(const CodecValue& v, std::ostream* os) { *os << v.debugString(); }
}  // namespace zorva::platform::channel

namespace zorva::audio {
inline void PrintTo(const LinuxOutputDevice& d, std::ostream* os) {
  *os << "{" << d.uid << ", " << d.name << ", " << d.transport << ", " << d.isDefault << "}";
}
}  // namespace zorva::audio
