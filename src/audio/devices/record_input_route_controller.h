// RecordInputRouteController: accepts a microphone for the next capture. Selecting changes
// nothing in the capture service; the capture engine opens the chosen device at its next start.
// Loop thread only.
#pragma once

#include "audio/audio_coordinator.h"
#include "audio/contracts/input_route_controller.h"

namespace zorva::audio {

class RecordInputRouteController final : public InputRouteController {
 public:
  // `openedInput` reads the input the platform really opened; none on the desktop, where
  // verification leaves a binding as it was.
  explicit RecordInputRouteController(OpenedInputReader openedInput = {}) : openedInput_(std::move(openedInput)) {}

  // An input target that can be selected and has a native id is bound active and accepted
  // (the system default too); anything else is unsupported, and after dispose every selection
  // fails. Never raises.
  async::Future<AudioBindingRef> select(AudioTargetRef target, std::string operationId,
                                        std::int64_t generation) override;
  async::Future<AudioBindingRef> verifyCapture(AudioBindingRef binding) override;
  async::Future<void> dispose() override;

 private:
  OpenedInputReader openedInput_;
  bool disposed_ = false;
};

}  // namespace zorva::audio
