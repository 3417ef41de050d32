// Selects and verifies the input route before a capture. Loop thread only.
#pragma once

#include <cstdint>
#include <string>

#include "audio/contracts/audio_binding.h"
#include "core/async_future.h"

namespace zorva::audio {

class InputRouteController {
 public:
  virtual ~InputRouteController() = default;
  virtual async::Future<AudioBindingRef> select(AudioTargetRef target, std::string operationId,
                                                std::int64_t generation) = 0;
  virtual async::Future<AudioBindingRef> verifyCapture(AudioBindingRef binding) = 0;
  virtual async::Future<void> dispose() = 0;
};

}  // namespace zorva::audio
