// The audio composition: the device catalog, input coordinator, input runtime and output runtime
// that the rest of the application uses, built from one platform bundle. Each is made on first
// use and kept; input and output share one catalog (one topology event stream) and one lifecycle
// stream. Loop thread only.
#pragma once

#include <functional>
#include <memory>

#include "audio/audio_coordinator.h"
#include "audio/devices/audio_device_catalog_impl.h"
#include "audio/input/coordinator_input_runtime.h"
#include "audio/output/audio_output_runtime.h"
#include "audio/platform/audio_platform_bundle.h"
#include "core/slot.h"

namespace zorva::audio {

// A catalog over the bundle's input and output providers and its topology.
std::shared_ptr<AudioDeviceCatalogImpl> createAudioCatalog(const AudioPlatformBundle& bundle);
// A coordinator over the catalog and the bundle's input engine and input routes.
std::shared_ptr<AudioCoordinator> createAudioCoordinator(std::shared_ptr<AudioDeviceCatalogImpl> catalog,
                                                         const AudioPlatformBundle& bundle);
// An input runtime over the coordinator, the catalog's topology, the session's interruptions and
// the lifecycle events; permission asked of the installed capture service.
std::shared_ptr<CoordinatorInputRuntime> createAudioInputRuntime(std::shared_ptr<AudioCoordinator> coordinator,
                                                                 std::shared_ptr<AudioDeviceCatalogImpl> catalog,
                                                                 const AudioPlatformBundle& bundle);
// An output runtime over the bundle's session, output engine, lifecycle, resume settle, output
// routes and picker, and the catalog.
std::shared_ptr<AudioOutputRuntime> createAudioOutputRuntime(std::shared_ptr<AudioDeviceCatalogImpl> catalog,
                                                             const AudioPlatformBundle& bundle);

// One set of process-wide audio objects, each made on its first use from one bundle, which is
// itself made on the first use of any of them.
class AudioComposition {
 public:
  using BundleFactory = std::function<std::shared_ptr<AudioPlatformBundle>()>;

  explicit AudioComposition(BundleFactory makeBundle) : makeBundle_(std::move(makeBundle)) {}
  AudioComposition(const AudioComposition&) = delete;
  AudioComposition& operator=(const AudioComposition&) = delete;

  std::shared_ptr<AudioPlatformBundle> bundle();
  std::shared_ptr<AudioDeviceCatalogImpl> catalog();
  std::shared_ptr<AudioCoordinator> coordinator();
  std::shared_ptr<CoordinatorInputRuntime> inputRuntime();
  std::shared_ptr<AudioOutputRuntime> outputRuntime();

 private:
  BundleFactory makeBundle_;
  std::shared_ptr<AudioPlatformBundle> bundle_;
  std::shared_ptr<AudioDeviceCatalogImpl> catalog_;
  std::shared_ptr<AudioCoordinator> coordinator_;
  std::shared_ptr<CoordinatorInputRuntime> inputRuntime_;
  std::shared_ptr<AudioOutputRuntime> outputRuntime_;
};

// The composition in force: by default the process's own, over defaultAudioPlatformBundle().
// Tests install one over their own bundle.
Slot<std::shared_ptr<AudioComposition>>& audioCompositionSlot();

std::shared_ptr<AudioDeviceCatalogImpl> defaultAudioCatalog();
std::shared_ptr<AudioCoordinator> defaultAudioCoordinator();
std::shared_ptr<CoordinatorInputRuntime> defaultAudioInputRuntime();
std::shared_ptr<AudioOutputRuntime> defaultAudioOutputRuntime();

}  // namespace zorva::audio
