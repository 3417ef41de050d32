// AudioPlatformBundle: the platform's implementations of the audio contracts, chosen once and
// handed to the audio composition. A plain holder; loop thread only.
#pragma once

#include <memory>

#include "audio/contracts/audio_device.h"
#include "audio/contracts/audio_input.h"
#include "audio/contracts/audio_lifecycle.h"
#include "audio/contracts/audio_output.h"
#include "audio/contracts/audio_session_owner.h"
#include "audio/contracts/audio_topology.h"
#include "audio/contracts/input_route_controller.h"
#include "audio/contracts/output_route_controller.h"
#include "audio/contracts/system_output_picker.h"
#include "core/async_clock.h"

namespace zorva::audio {

struct AudioPlatformBundle {
  std::shared_ptr<InputDeviceProvider> inputDevices;
  std::shared_ptr<OutputDeviceProvider> outputDevices;
  std::shared_ptr<InputRouteController> inputRoutes;
  std::shared_ptr<AudioInputEngine> inputEngine;
  std::shared_ptr<OutputRouteController> outputRoutes;
  std::shared_ptr<AudioOutputEngine> outputEngine;
  std::shared_ptr<AudioSessionOwner> audioSession;
  std::shared_ptr<AudioTopologyAdapter> topology;
  std::shared_ptr<AudioLifecycleSource> lifecycle;
  // The output runtime's wait before it restores playback after a lifecycle event.
  async::Duration resumeSettle{};
  std::shared_ptr<SystemOutputPicker> systemOutputPicker;  // none on the desktop
};

}  // namespace zorva::audio
