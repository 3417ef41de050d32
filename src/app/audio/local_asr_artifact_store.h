// The store of the local speech models: fetches the manifest, reuses installed files that still
// match it, otherwise downloads, verifies and installs them. Loop thread only.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>

#include "app/audio/local_asr_manifest.h"
#include "core/async_future.h"

namespace zorva::app::audio::local_asr {

// The installed pair, as absolute local paths.
struct LocalAsrArtifacts {
  std::string whisperPath;
  std::string vadPath;
};

// An expected failure of a preparation, with its code ("manifest-download-failed",
// "manifest-invalid", "artifact-download-failed", "artifact-checksum-mismatch") and, for an HTTP
// reply, its status. what() is the text form:
//   LocalAsrArtifactException(<code>) (HTTP <status>): <message>
// with the status part only when there is a status.
class LocalAsrArtifactException : public std::runtime_error {
 public:
  LocalAsrArtifactException(std::string message, std::string code, std::optional<int> status = std::nullopt);

  const std::string& message() const { return message_; }
  const std::string& code() const { return code_; }
  const std::optional<int>& status() const { return status_; }

  static std::string text(const std::string& message, const std::string& code, const std::optional<int>& status);

 private:
  std::string message_;
  std::string code_;
  std::optional<int> status_;
};

class LocalAsrArtifactStore {
 public:
  virtual ~LocalAsrArtifactStore() = default;

  // The current manifest, validated. Fails with LocalAsrArtifactException.
  virtual async::Future<LocalAsrManifest> fetchManifest() = 0;
  // Both models installed and verified for `manifest`.
  virtual async::Future<LocalAsrArtifacts> prepare(LocalAsrManifest manifest) = 0;
  // The voice-activity model alone, in a folder of its own; completes with its path.
  virtual async::Future<std::string> prepareVad(LocalAsrManifest manifest) = 0;
};

}  // namespace zorva::app::audio::local_asr
