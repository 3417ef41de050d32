// RecordInputDeviceProvider: the capture service's microphones as input targets. The list starts
// with the system-default input route, then one endpoint per device, keyed by its native id (the
// sound server's source name, which outlives restarts) or, without one, by its label. Loop
// thread only; hold it in a shared_ptr.
//
// Invariants:
// (1) Without microphone permission the list is empty: not even the system default is listed.
// (2) Keys are unique in a list: a device whose key repeats an earlier one is dropped.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "audio/input/recorder.h"

namespace zorva::audio {

class RecordInputDeviceProvider final : public InputDeviceProvider,
                                        public std::enable_shared_from_this<RecordInputDeviceProvider> {
 public:
  struct Options {
    // The native id of the system's default input, or none.
    std::function<async::Future<std::optional<std::string>>()> defaultInputId;
    // Native id → the name of the Bluetooth device behind it; none on the desktop.
    std::function<async::Future<std::map<std::string, std::string>>()> bluetoothNames;
    // Whether native ids stay the same across runs, so that keys can be made from them.
    bool hasStableNativeId = true;

    // The desktop's: the default input as the host reads it from the sound server (source names
    // outlive restarts, so they key durably); no Bluetooth name map.
    static Options linuxDesktop();
  };

  // The provider owns `recorder` (asked only for permission and the device list) and disposes it.
  static std::shared_ptr<RecordInputDeviceProvider> create(std::shared_ptr<Recorder> recorder, Options options);

  // Raises StateError "RecordInputDeviceProvider has been disposed." once disposed. Nothing
  // prompts for permission here; non-standard devices are always listed (the catalog filters).
  async::Future<std::vector<AudioTargetRef>> discover(bool allowPermissionPrompt, bool includeNonStandard) override;
  // Idempotent; disposes the recorder.
  async::Future<void> dispose() override;

  // Use create().
  RecordInputDeviceProvider(std::shared_ptr<Recorder> recorder, Options options)
      : recorder_(std::move(recorder)), options_(std::move(options)) {}

 private:
  async::Task<std::vector<AudioTargetRef>> discoverTask();

  std::shared_ptr<Recorder> recorder_;
  Options options_;
  bool disposed_ = false;
  std::optional<async::Future<void>> disposing_;
};

// The targets of one listing of the capture service: the system-default route (only when a device
// is listed: monitors never are, and nothing else can be the default), then one endpoint
// per device with a key not seen before in the list. `bluetoothNames` maps native ids to device
// names.
std::vector<AudioTargetRef> inputTargetsOf(const std::vector<RecordInputDevice>& devices,
                                           const std::optional<std::string>& defaultId,
                                           const std::map<std::string, std::string>& bluetoothNames,
                                           bool hasStableNativeId);

}  // namespace zorva::audio
