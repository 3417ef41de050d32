/*
 * Builds the exception for expected preparation failures, composing its what() text once from the
 * same three values it keeps as fields.
 */
#include "app/audio/local_asr_artifact_store.h"

#include <utility>

namespace zorva::app::audio::local_asr {

// The base class is initialized before the members, so text() reads the arguments before they are
// moved away.
LocalAsrArtifactException::LocalAsrArtifactException(std::string message, std::string code, std::optional<int> status)
    : std::runtime_error(text(message, code, status)),
      message_(std::move(message)),
      code_(std::move(code)),
      status_(status) {}

std::string LocalAsrArtifactException::text(const std::string& message, const std::string& code,
                                            const std::optional<int>& status) {
  std::string out = "LocalAsrArtifactException(" + code + ")";
  if (status) out += " (HTTP " + std::to_string(*status) + ")";
  return out + ": " + message;
}

}  // namespace zorva::app::audio::local_asr
