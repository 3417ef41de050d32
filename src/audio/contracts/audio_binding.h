// AudioBinding: the outcome of one route selection — which target was asked for, whether it is
// bound, how sure the platform is, and why not. Pure and immutable.
//
// Invariants:
// (1) Bindings are built only through forTarget, which derives selection and endpoint.
// (2) endpoint() is the target itself exactly when the target is an AudioEndpoint and the status
//     is active or fallback; nullptr otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "audio/contracts/audio_device.h"
#include "audio/contracts/audio_selection.h"

namespace zorva::audio {

enum class AudioBindingStatus { active, fallback, failed, unsupported };
enum class AudioVerification { verified, accepted, unverified };

ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioBindingStatus)
ZORVA_AUDIO_DECLARE_ENUM_TEXT(AudioVerification)

class AudioBinding {
 public:
  // `operationId` is the role's name, "-" and the generation ("input-3"), made by the caller.
  // REQUIRES: target is not null.
  static std::shared_ptr<const AudioBinding> forTarget(std::int64_t generation, std::string operationId,
                                                       AudioBindingStatus status, AudioTargetRef target,
                                                       AudioVerification verification,
                                                       std::optional<std::string> reason = std::nullopt);

  const std::string& operationId() const { return operationId_; }
  const AudioSelection& selection() const { return selection_; }
  const AudioTargetRef& target() const { return target_; }
  const std::shared_ptr<const AudioEndpoint>& endpoint() const { return endpoint_; }
  AudioBindingStatus status() const { return status_; }
  AudioVerification verification() const { return verification_; }
  std::int64_t generation() const { return generation_; }
  const std::optional<std::string>& reason() const { return reason_; }

  // Status active or fallback, verification verified or accepted.
  bool isUsable() const;

  // Use forTarget.
  AudioBinding(std::string operationId, AudioSelection selection, AudioTargetRef target,
               std::shared_ptr<const AudioEndpoint> endpoint, AudioBindingStatus status, AudioVerification verification,
               std::int64_t generation, std::optional<std::string> reason);
  AudioBinding(const AudioBinding&) = delete;
  AudioBinding& operator=(const AudioBinding&) = delete;

 private:
  const std::string operationId_;
  const AudioSelection selection_;
  const AudioTargetRef target_;
  const std::shared_ptr<const AudioEndpoint> endpoint_;
  const AudioBindingStatus status_;
  const AudioVerification verification_;
  const std::int64_t generation_;
  const std::optional<std::string> reason_;
};

using AudioBindingRef = std::shared_ptr<const AudioBinding>;

}  // namespace zorva::audio
