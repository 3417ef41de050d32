/*
 * Drives the catalog, the route controller and the capture engine, and remembers the selected
 * input between calls. Selection and capture meet in the kept binding: selecting stores it, and
 * starting a capture reads it to check the opened device, then replaces or drops it by the
 * outcome. Other calls can run while a task waits, so selection compares generations and
 * verification compares pointers before either changes the kept binding. The free function at the
 * end compares device ids and touches no coordinator state.
 */
#include "audio/audio_coordinator.h"

#include "audio/contracts/audio_error.h"
#include "audio/devices/device_text.h"
#include "core/best_effort.h"

namespace zorva::audio {

std::shared_ptr<AudioCoordinator> AudioCoordinator::create(std::shared_ptr<AudioDeviceCatalog> catalog,
                                                           std::shared_ptr<InputRouteController> routeController,
                                                           std::shared_ptr<AudioInputEngine> engine) {
  return std::make_shared<AudioCoordinator>(std::move(catalog), std::move(routeController), std::move(engine));
}

AudioCoordinator::AudioCoordinator(std::shared_ptr<AudioDeviceCatalog> catalog,
                                   std::shared_ptr<InputRouteController> routeController,
                                   std::shared_ptr<AudioInputEngine> engine)
    : catalog_(std::move(catalog)), routeController_(std::move(routeController)), engine_(std::move(engine)) {}

// The public operations call this before starting a task, so the StateError is thrown straight at
// the caller and not delivered through the future.
void AudioCoordinator::requireLive() const {
  if (disposed_) throw StateError("AudioCoordinator has been disposed");
}

async::Future<std::vector<AudioTargetRef>> AudioCoordinator::listDevices(bool includeAll) {
  requireLive();
  return catalog_->listDevices(AudioRole::input, includeAll);
}

async::Future<AudioBindingRef> AudioCoordinator::selectInput(AudioTargetRef target) {
  requireLive();
  return selectTask(std::move(target));
}

async::Task<AudioBindingRef> AudioCoordinator::selectTask(AudioTargetRef target) {
  auto self = shared_from_this();
  AudioRole role = target->role();
  // Taken before the wait, so a later selection outdates this one at once. With two overlapping
  // selections numbered 1 and 2, a late answer carrying 1 is compared with 2 and not stored.
  std::int64_t generation = ++selectionGenerations_[role];
  AudioBindingRef binding = co_await routeController_->select(
      target, std::string(audioRoleName(role)) + "-" + std::to_string(generation), generation);
  // A null, unusable or overtaken answer leaves the earlier binding in place.
  if (binding && binding->isUsable() && isLatestSelection(*binding)) bindings_[role] = binding;
  co_return binding;
}

// Judges by the generation the binding itself carries; a role that was never selected has no entry
// and gives false.
bool AudioCoordinator::isLatestSelection(const AudioBinding& binding) const {
  auto it = selectionGenerations_.find(binding.selection().role);
  return it != selectionGenerations_.end() && it->second == binding.generation();
}

AudioBindingRef AudioCoordinator::activeBinding() const {
  auto it = bindings_.find(AudioRole::input);
  return it == bindings_.end() ? nullptr : it->second;
}

async::Future<InputCaptureSessionRef> AudioCoordinator::startInputCapture(AudioTargetRef target) {
  requireLive();
  return startTask(std::move(target));
}

async::Task<InputCaptureSessionRef> AudioCoordinator::startTask(AudioTargetRef target) {
  auto self = shared_from_this();
  if (captureSession_) co_await stopInputCapture();
  InputCaptureSessionRef session = co_await engine_->start(target, CaptureFormat::pcm16Mono16k());
  // Stored before verification, so that a mismatch can clear it again through stopInputCapture().
  captureSession_ = session;
  co_await verifyAfterOpening(target);
  co_return session;
}

async::Task<void> AudioCoordinator::verifyAfterOpening(AudioTargetRef target) {
  auto self = shared_from_this();
  AudioBindingRef kept = activeBinding();
  // Without a kept binding, or when another target was opened, there is no selection to check
  // against and the capture simply stays open.
  if (!kept || kept->selection().targetKey != target->key()) co_return;
  AudioBindingRef verified = co_await routeController_->verifyCapture(kept);
  if (verified && verified->isUsable()) {
    // A selection may have finished during the wait. The result then concerns the older binding
    // and must not overwrite the newer one, though the capture stays open.
    if (activeBinding() == kept) bindings_[AudioRole::input] = verified;
    co_return;
  }
  if (activeBinding() == kept) bindings_.erase(AudioRole::input);
  // Runs even if the binding was replaced meanwhile: the caller gets an exception instead of a
  // session, so the capture is closed first.
  co_await stopInputCapture();
  std::optional<std::string> reason = verified ? verified->reason() : std::nullopt;
  throw AudioDeviceError("input-endpoint-mismatch", reason.value_or("The platform opened a different microphone."));
}

async::Future<void> AudioCoordinator::stopInputCapture() {
  requireLive();
  captureSession_.reset();
  return engine_->stop();
}

async::Future<void> AudioCoordinator::dispose() {
  if (!disposing_) disposing_ = disposeTask().future();
  return *disposing_;
}

async::Task<void> AudioCoordinator::disposeTask() {
  auto self = shared_from_this();
  // Set before the first wait, so new operations are refused while the parts shut down. From here
  // stopInputCapture() would throw, which is why the engine is stopped directly.
  disposed_ = true;
  captureSession_.reset();
  co_await engine_->stop();
  co_await routeController_->dispose();
  co_await catalog_->dispose();
}

async::Task<AudioBindingRef> verifyInputCapture(AudioBindingRef binding, OpenedInputReader reader) {
  AudioTargetRef target = binding->target();
  std::string expected = trimUnicode(target->nativeId().value_or(""));
  if (!reader || !binding->isUsable() || !asEndpoint(target) || expected.empty()) co_return binding;
  std::optional<std::string> opened;
  try {
    opened = co_await reader();
  } catch (...) {
    best_effort::gave_up("reading the opened input", "the binding stays as the platform reported it",
                         std::current_exception());
    // A failed read says nothing about which device was opened, so it does not count as a
    // mismatch.
    co_return binding;
  }
  std::string openedId = trimUnicode(opened.value_or(""));
  if (openedId.empty()) co_return binding;
  if (openedId == expected) {
    // Generation and operation id carry over, so isLatestSelection() answers for the new binding
    // as it did for the old.
    co_return AudioBinding::forTarget(binding->generation(), binding->operationId(), binding->status(), target,
                                      AudioVerification::verified);
  }
  co_return AudioBinding::forTarget(binding->generation(), binding->operationId(), AudioBindingStatus::failed, target,
                                    AudioVerification::unverified,
                                    "The platform opened a different microphone instead of " + target->label() + ".");
}

}  // namespace zorva::audio
