/*
 * Decides whether a microphone can be used for the next capture, without opening it. select()
 * tests disposal, then role and selectability, then the native id; the first test that fails fixes
 * the binding's status and reason, and the future is ready at once. After a capture starts,
 * verifyCapture() passes the binding and the opened-input reader to verifyInputCapture.
 */
#include "audio/devices/record_input_route_controller.h"

#include "audio/devices/device_text.h"

namespace zorva::audio {

async::Future<AudioBindingRef> RecordInputRouteController::select(AudioTargetRef target, std::string operationId,
                                                                  std::int64_t generation) {
  // Moves operationId out, so it may run only once per selection; each path returns its result
  // directly.
  auto bind = [&](AudioBindingStatus status, AudioVerification verification, std::string reason) {
    return async::Future<AudioBindingRef>::ready(
        AudioBinding::forTarget(generation, std::move(operationId), status, target, verification, std::move(reason)));
  };
  if (disposed_) {
    return bind(AudioBindingStatus::failed, AudioVerification::unverified,
                "The input route controller has been disposed.");
  }
  if (target->role() != AudioRole::input || !target->canSelect(AudioRole::input)) {
    return bind(AudioBindingStatus::unsupported, AudioVerification::unverified,
                "The requested input route is not selectable.");
  }
  // An id made only of white space counts as missing.
  if (trimUnicode(target->nativeId().value_or("")).empty()) {
    return bind(AudioBindingStatus::unsupported, AudioVerification::unverified,
                "The input route has no native identifier.");
  }
  return bind(AudioBindingStatus::active, AudioVerification::accepted,
              "The route was accepted for the next capture boundary; the platform has not confirmed the active "
              "endpoint.");
}

async::Future<AudioBindingRef> RecordInputRouteController::verifyCapture(AudioBindingRef binding) {
  return verifyInputCapture(std::move(binding), openedInput_);
}

async::Future<void> RecordInputRouteController::dispose() {
  disposed_ = true;
  return async::Future<void>::ready();
}

}  // namespace zorva::audio
