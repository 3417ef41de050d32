// The name of the Bluetooth device behind a platform label, so that the hands-free and the
// stereo endpoint of one headset show under one name. Pure; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zorva::audio {

// "Headset (Trail Buds Hands-Free AG Audio)" and "Trail Buds Stereo" both give "Trail Buds":
// the text inside the outermost parentheses, without a trailing profile word; the trimmed label
// when nothing would remain.
std::string bluetoothDeviceNameFromLabel(std::string_view label);

}  // namespace zorva::audio
