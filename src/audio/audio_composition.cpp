/*
 * Builds the audio objects on demand and wires them to one platform bundle. A request runs down
 * the dependencies: the input runtime needs the coordinator, the coordinator needs the catalog,
 * and the catalog needs the bundle, so a first call makes whatever is still missing below it. The
 * create functions keep nothing, so each call to them gives a new object; sharing comes from the
 * members of AudioComposition. The default functions look up the installed composition on each
 * call.
 */
#include "audio/audio_composition.h"

#include "audio/platform/audio_platform.h"

namespace zorva::audio {

std::shared_ptr<AudioDeviceCatalogImpl> createAudioCatalog(const AudioPlatformBundle& bundle) {
  return AudioDeviceCatalogImpl::create(bundle.inputDevices, bundle.outputDevices, bundle.topology);
}

std::shared_ptr<AudioCoordinator> createAudioCoordinator(std::shared_ptr<AudioDeviceCatalogImpl> catalog,
                                                         const AudioPlatformBundle& bundle) {
  return AudioCoordinator::create(std::move(catalog), bundle.inputRoutes, bundle.inputEngine);
}

std::shared_ptr<CoordinatorInputRuntime> createAudioInputRuntime(std::shared_ptr<AudioCoordinator> coordinator,
                                                                 std::shared_ptr<AudioDeviceCatalogImpl> catalog,
                                                                 const AudioPlatformBundle& bundle) {
  return CoordinatorInputRuntime::create(CoordinatorInputRuntime::Sources{std::move(coordinator),
                                                                          std::move(catalog),
                                                                          bundle.audioSession->interruptions(),
                                                                          bundle.lifecycle->events(),
                                                                          {}});
}

std::shared_ptr<AudioOutputRuntime> createAudioOutputRuntime(std::shared_ptr<AudioDeviceCatalogImpl> catalog,
                                                             const AudioPlatformBundle& bundle) {
  return AudioOutputRuntime::create(AudioOutputRuntime::Parts{
      bundle.audioSession, std::move(catalog), bundle.outputEngine, bundle.lifecycle->events(), bundle.resumeSettle,
      bundle.outputRoutes, bundle.systemOutputPicker});
}

// The factory must return a non-null pointer, because the accessors below dereference it. If it
// throws, bundle_ stays empty and the next call tries again.
std::shared_ptr<AudioPlatformBundle> AudioComposition::bundle() {
  if (!bundle_) bundle_ = makeBundle_();
  return bundle_;
}

std::shared_ptr<AudioDeviceCatalogImpl> AudioComposition::catalog() {
  if (!catalog_) catalog_ = createAudioCatalog(*bundle());
  return catalog_;
}

std::shared_ptr<AudioCoordinator> AudioComposition::coordinator() {
  // The order in which these two arguments are evaluated does not matter: catalog() calls bundle()
  // itself, so whichever runs first leads to the same kept bundle.
  if (!coordinator_) coordinator_ = createAudioCoordinator(catalog(), *bundle());
  return coordinator_;
}

std::shared_ptr<CoordinatorInputRuntime> AudioComposition::inputRuntime() {
  if (!inputRuntime_) inputRuntime_ = createAudioInputRuntime(coordinator(), catalog(), *bundle());
  return inputRuntime_;
}

std::shared_ptr<AudioOutputRuntime> AudioComposition::outputRuntime() {
  if (!outputRuntime_) outputRuntime_ = createAudioOutputRuntime(catalog(), *bundle());
  return outputRuntime_;
}

Slot<std::shared_ptr<AudioComposition>>& audioCompositionSlot() {
  // The process's composition is never destroyed: its objects live until the process ends (see
  // defaultAudioPlatformBundle).
  static const auto* const process =
      new std::shared_ptr<AudioComposition>(std::make_shared<AudioComposition>(defaultAudioPlatformBundle));
  // The slot gets a copy of the pointer. The heap copy holds its own reference, so neither
  // installing another composition nor destroying the slot at exit can bring the count to zero.
  static Slot<std::shared_ptr<AudioComposition>> slot(*process);
  return slot;
}

// Nothing is cached here, so an object obtained before another composition was installed still
// belongs to the earlier one.
std::shared_ptr<AudioDeviceCatalogImpl> defaultAudioCatalog() { return audioCompositionSlot().get()->catalog(); }
std::shared_ptr<AudioCoordinator> defaultAudioCoordinator() { return audioCompositionSlot().get()->coordinator(); }
std::shared_ptr<CoordinatorInputRuntime> defaultAudioInputRuntime() {
  return audioCompositionSlot().get()->inputRuntime();
}
std::shared_ptr<AudioOutputRuntime> defaultAudioOutputRuntime() {
  return audioCompositionSlot().get()->outputRuntime();
}

}  // namespace zorva::audio
