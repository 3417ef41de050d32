// AudioCoordinator: between the input runtime and the device layer. It lists input devices
// through the catalog, selects an input route through the route controller, keeps the latest
// usable binding, opens and closes the capture through the capture engine, and checks after
// opening that the platform opened the device that was selected. Loop thread only; hold it in a
// shared_ptr (create()).
//
// Invariants:
// (1) Each selection takes the next selection generation; only a usable binding of the newest
//     selection is kept, so an overtaken selection's answer reaches its caller and nothing else.
// (2) The kept binding changes only on a usable, latest selection, is upgraded or dropped by
//     verification, and survives closing the capture.
// (3) At most one capture is open: opening first closes the one before.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "audio/contracts/audio_binding.h"
#include "audio/contracts/audio_input.h"
#include "audio/contracts/audio_topology.h"
#include "audio/contracts/input_route_controller.h"
#include "core/async_future.h"

namespace zorva::audio {

class AudioCoordinator final : public std::enable_shared_from_this<AudioCoordinator> {
 public:
  static std::shared_ptr<AudioCoordinator> create(std::shared_ptr<AudioDeviceCatalog> catalog,
                                                  std::shared_ptr<InputRouteController> routeController,
                                                  std::shared_ptr<AudioInputEngine> engine);

  // listDevices, selectInput, startInputCapture and stopInputCapture raise StateError
  // "AudioCoordinator has been disposed" once disposed.

  // The catalog's input targets; `includeAll` keeps non-standard devices.
  async::Future<std::vector<AudioTargetRef>> listDevices(bool includeAll);
  // The route controller's answer, usable or not; a usable answer of the newest selection is
  // kept as activeBinding().
  async::Future<AudioBindingRef> selectInput(AudioTargetRef target);
  bool isLatestSelection(const AudioBinding& binding) const;
  // The binding kept for input, or nullptr.
  AudioBindingRef activeBinding() const;
  // Opens `target` and verifies the kept binding when it names the same key. Fails with the
  // engine's errors, or with AudioDeviceError "input-endpoint-mismatch" (after closing the
  // capture) when verification says another device was opened.
  async::Future<InputCaptureSessionRef> startInputCapture(AudioTargetRef target);
  async::Future<void> stopInputCapture();
  // Once: forgets the capture, stops the engine, disposes the route controller, then the catalog.
  async::Future<void> dispose();

  // Use create().
  AudioCoordinator(std::shared_ptr<AudioDeviceCatalog> catalog, std::shared_ptr<InputRouteController> routeController,
                   std::shared_ptr<AudioInputEngine> engine);

 private:
  void requireLive() const;
  async::Task<AudioBindingRef> selectTask(AudioTargetRef target);
  async::Task<InputCaptureSessionRef> startTask(AudioTargetRef target);
  async::Task<void> verifyAfterOpening(AudioTargetRef target);
  async::Task<void> disposeTask();

  std::shared_ptr<AudioDeviceCatalog> catalog_;
  std::shared_ptr<InputRouteController> routeController_;
  std::shared_ptr<AudioInputEngine> engine_;
  bool disposed_ = false;
  std::optional<async::Future<void>> disposing_;
  InputCaptureSessionRef captureSession_;
  std::map<AudioRole, std::int64_t> selectionGenerations_;
  std::map<AudioRole, AudioBindingRef> bindings_;
};

// Reads the native id of the input the platform has really opened, or none.
using OpenedInputReader = std::function<async::Future<std::optional<std::string>>()>;

// Compares the bound endpoint with the input the platform reports as open. Only a usable binding
// of an endpoint with a native id is checked, and only with a reader: the same id (both trimmed)
// gives the binding verified, another id gives it failed and unverified with "The platform
// opened a different microphone instead of <label>."; a reader that fails or names nothing
// leaves the binding as it was.
async::Task<AudioBindingRef> verifyInputCapture(AudioBindingRef binding, OpenedInputReader reader);

}  // namespace zorva::audio
