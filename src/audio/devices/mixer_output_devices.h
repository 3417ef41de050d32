// The output devices the playback engine itself lists (the server's sinks in server order), the
// record of the device the engine was last moved to, and the route controller that moves it.
// Loop thread only.
//
// Invariants:
// (1) Every non-empty output list starts with the system-default route, active exactly when no
//     device is recorded in the device state.
// (2) select() never raises: every failure is a binding with status failed or unsupported,
//     verification unverified and a fixed reason; a failed selection leaves the last selected
//     target as it was.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_device.h"
#include "audio/contracts/output_route_controller.h"
#include "audio/contracts/playback_engine.h"
#include "core/async_future.h"

namespace zorva::audio {

// The device the engine was last moved to: its engine id and the native id of the target that
// asked for it. Both absent while the engine plays on the system default.
class MixerOutputDeviceState {
 public:
  // The one record of the process, shared by the route controller and both device lists.
  static MixerOutputDeviceState& process();

  const std::optional<int>& activeEngineId() const { return activeEngineId_; }
  const std::optional<std::string>& activeNativeId() const { return activeNativeId_; }
  // Records `device`; the native id is the engine id as text when none is given.
  void setActive(const PlaybackDevice& device, const std::optional<std::string>& nativeId);
  void clear();

 private:
  std::optional<int> activeEngineId_;
  std::optional<std::string> activeNativeId_;
};

// The other names of each Bluetooth device, by engine device name.
using BluetoothNameMap = std::map<std::string, std::vector<std::string>>;

// Targets of the engine's list: the system-default route, then one endpoint per device with its
// engine id as native id. An empty list gives no targets at all.
std::vector<AudioTargetRef> mixerAudioDevicesFromPlaybackDevices(
    const std::vector<PlaybackDevice>& devices, const BluetoothNameMap& bluetoothNames = {},
    const MixerOutputDeviceState& state = MixerOutputDeviceState::process());

// Makes sure the engine runs (ensureMixerInitialized by default).
using EnsureEngine = std::function<async::Future<void>()>;

class MixerOutputDeviceProvider final : public OutputDeviceProvider {
 public:
  using BluetoothNames = std::function<async::Future<BluetoothNameMap>(std::vector<std::string> names)>;

  MixerOutputDeviceProvider(std::shared_ptr<PlaybackEngine> engine, EnsureEngine ensureEngine = {},
                            BluetoothNames bluetoothNames = {});

  // Raises StateError "Mixer output device provider has been disposed." once disposed.
  async::Future<std::vector<AudioTargetRef>> discover(bool allowPermissionPrompt, bool includeNonStandard) override;
  async::Future<void> dispose() override;

 private:
  async::Task<std::vector<AudioTargetRef>> discoverTask();
  async::Task<BluetoothNameMap> bluetoothNameMap(std::vector<std::string> names);

  std::shared_ptr<PlaybackEngine> engine_;
  EnsureEngine ensureEngine_;
  BluetoothNames bluetoothNames_;
  bool disposed_ = false;
};

// The engine device a target stands for, among the engine's current devices.
using PlaybackDeviceResolver =
    std::function<async::Future<std::optional<PlaybackDevice>>(AudioTargetRef, std::vector<PlaybackDevice>)>;

// The engine device whose id is the target's native id read as a decimal number.
std::optional<PlaybackDevice> deviceWithMixerId(const AudioTarget& target, const std::vector<PlaybackDevice>& devices);

class MixerOutputRouteController final : public OutputRouteController,
                                         public std::enable_shared_from_this<MixerOutputRouteController> {
 public:
  struct Options {
    // Told to play on the system default only when the last selection was not already that.
    bool followsSystemDefault = false;
    PlaybackDeviceResolver resolveDevice;  // none: deviceWithMixerId
    EnsureEngine ensureEngine;             // none: ensureMixerInitialized(engine)
  };

  static std::shared_ptr<MixerOutputRouteController> create(std::shared_ptr<PlaybackEngine> engine, Options options);

  async::Future<AudioBindingRef> select(AudioTargetRef target, std::string operationId,
                                        std::int64_t generation) override;
  async::Future<void> dispose() override;

  // Use create().
  MixerOutputRouteController(std::shared_ptr<PlaybackEngine> engine, Options options);

 private:
  async::Task<AudioBindingRef> selectTask(AudioTargetRef target, std::string operationId, std::int64_t generation);
  // Moves the engine for `target`; false when the resolver finds no device for it.
  async::Task<bool> apply(AudioTargetRef target);

  std::shared_ptr<PlaybackEngine> engine_;
  Options options_;
  AudioTargetRef lastSelected_;
  bool disposed_ = false;
};

}  // namespace zorva::audio
