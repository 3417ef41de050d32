/*
 * Builds the immutable record of a selection's outcome and judges whether it can be used.
 * forTarget derives the selection and the endpoint from the target, so they cannot disagree with
 * it, and isUsable later combines the stored status and verification.
 */
#include "audio/contracts/audio_binding.h"

#include "core/error.h"

namespace zorva::audio {

ZORVA_AUDIO_ENUM_TEXT(AudioBindingStatus, "active", "fallback", "failed", "unsupported")
ZORVA_AUDIO_ENUM_TEXT(AudioVerification, "verified", "accepted", "unverified")

AudioBinding::AudioBinding(std::string operationId, AudioSelection selection, AudioTargetRef target,
                           std::shared_ptr<const AudioEndpoint> endpoint, AudioBindingStatus status,
                           AudioVerification verification, std::int64_t generation, std::optional<std::string> reason)
    : operationId_(std::move(operationId)),
      selection_(std::move(selection)),
      target_(std::move(target)),
      endpoint_(std::move(endpoint)),
      status_(status),
      verification_(verification),
      generation_(generation),
      reason_(std::move(reason)) {}

std::shared_ptr<const AudioBinding> AudioBinding::forTarget(std::int64_t generation, std::string operationId,
                                                            AudioBindingStatus status, AudioTargetRef target,
                                                            AudioVerification verification,
                                                            std::optional<std::string> reason) {
  // Checked first because the key and role are read through the pointer below.
  if (!target) throw Error("An audio binding needs a target.");
  bool bound = status == AudioBindingStatus::active || status == AudioBindingStatus::fallback;
  // A route yields nullptr even when bound, so a null endpoint alone does not mean that the
  // selection failed.
  std::shared_ptr<const AudioEndpoint> endpoint = bound ? asEndpoint(target) : nullptr;
  // Copied from the target before the pointer is moved into the binding.
  AudioSelection selection{target->key(), target->role()};
  return std::make_shared<const AudioBinding>(std::move(operationId), std::move(selection), std::move(target),
                                              std::move(endpoint), status, verification, generation, std::move(reason));
}

bool AudioBinding::isUsable() const {
  // Both halves must hold: fallback with accepted is usable, while active with unverified and
  // failed with verified are not.
  bool bound = status_ == AudioBindingStatus::active || status_ == AudioBindingStatus::fallback;
  bool trusted = verification_ == AudioVerification::verified || verification_ == AudioVerification::accepted;
  return bound && trusted;
}

}  // namespace zorva::audio
