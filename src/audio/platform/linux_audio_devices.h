// The three calls the application sends to the host on "zorva.audio_topology": the default
// input device, the output devices, and the process activity. Replies are never trusted: a
// malformed answer reads as nothing. Loop thread only.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/devices/linux_output_device.h"
#include "audio/platform/audio_topology_channel.h"
#include "core/async_future.h"

namespace zorva::audio {

// The sound server's name of the default input device; nothing when there is none, when the
// reply is not a text, or when the call fails.
async::Task<std::optional<std::string>> getLinuxSystemDefaultInputDevice(
    std::shared_ptr<AudioTopologyChannel> channel = audioTopologyChannelSlot().get());

// The host's output devices in its order. Nothing when the call fails or answers anything but a
// list; nothing for the whole list when a map holds a non-text "uid", "name" or "transport".
// Elements that are not maps are skipped; "uid" and "name" default to "", "transport" to
// "unknown", and isDefault is true only for the bool true.
async::Task<std::optional<std::vector<LinuxOutputDevice>>> listLinuxOutputDevices(
    std::shared_ptr<AudioTopologyChannel> channel = audioTopologyChannelSlot().get());

// Asks the host to hold (true) or release (false) its process activity. A failure reaches the
// caller.
async::Task<void> setLinuxPlaybackActive(bool active);

// The reading rules of listLinuxOutputDevices, for a reply already received.
std::optional<std::vector<LinuxOutputDevice>> linuxOutputDevicesOf(const Value& reply);

}  // namespace zorva::audio
