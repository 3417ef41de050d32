// The output devices as the host program lists them over the audio-topology channel (the sound
// server's sinks with their stable names and the default flag), the engine's own list as the
// fallback, and the mapping of a host device onto the engine's device numbering. Loop thread only.
//
// Both lists come from the same PulseAudio server in the same order, so a host device's position
// normally is its engine id; the mapping checks that and otherwise goes by name.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "audio/contracts/playback_engine.h"
#include "audio/devices/linux_output_device.h"
#include "audio/devices/mixer_output_devices.h"
#include "core/async_future.h"

namespace zorva::audio {

// The host's output devices, or nothing when the host cannot answer.
using ListLinuxOutputDevices = std::function<async::Future<std::optional<std::vector<LinuxOutputDevice>>>()>;

// The host's list over the process's audio-topology channel.
ListLinuxOutputDevices hostOutputDeviceList();

// Targets of the host list: the system-default route (active while the device state records no
// native id), then an endpoint per device with a sink name, in host order, keyed by name.
std::vector<AudioTargetRef> linuxAudioTargetsFromOutputDevices(
    const std::vector<LinuxOutputDevice>& devices,
    const MixerOutputDeviceState& state = MixerOutputDeviceState::process());

class LinuxOutputDeviceProvider final : public OutputDeviceProvider {
 public:
  LinuxOutputDeviceProvider(ListLinuxOutputDevices listHost, std::shared_ptr<OutputDeviceProvider> fallback);

  // The host's list; the fallback's when the host gives nothing. Raises StateError
  // "Linux output device provider has been disposed." once disposed.
  async::Future<std::vector<AudioTargetRef>> discover(bool allowPermissionPrompt, bool includeNonStandard) override;
  // Disposes the fallback too.
  async::Future<void> dispose() override;

 private:
  async::Task<std::vector<AudioTargetRef>> discoverTask(bool allowPermissionPrompt, bool includeNonStandard);

  ListLinuxOutputDevices listHost_;
  std::shared_ptr<OutputDeviceProvider> fallback_;
  bool disposed_ = false;
};

// The engine device for the host device `uid`: by position when the two lists line up, else the
// one engine device with the host device's name (logging the two orders). None when the host
// does not list `uid`, or no single engine device has its name.
std::optional<PlaybackDevice> linuxPlaybackDeviceFor(const std::string& uid,
                                                     const std::vector<LinuxOutputDevice>& hostDevices,
                                                     const std::vector<PlaybackDevice>& engineDevices);

// The route controller's resolver: asks the host for its current list, then
// linuxPlaybackDeviceFor the target's native id. None without a host list or a native id.
PlaybackDeviceResolver linuxPlaybackDeviceResolver(ListLinuxOutputDevices listHost = hostOutputDeviceList());

}  // namespace zorva::audio
