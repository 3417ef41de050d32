// The manifest of the local speech models: which speech model and voice-activity model to
// install, with their object paths in storage, sizes and SHA-256 digests. Pure values; any
// thread for the classes, loop thread for fromJson (it reads Values).
//
// Invariants of a LocalAsrManifest (fromJson refuses anything else):
// (1) The runtime is "whispercpp"; both object paths are non-empty; both sizes are at least 1;
//     both digests are 64 lower-case characters.
// (2) The model ids, the manifest version and the two file names (the last "/"-separated segment
//     of each object path) are plain names: [A-Za-z0-9._-]+, neither "." nor "..", so none of
//     them can lead outside the install folder; the two file names differ.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zorva::app::audio::local_asr {

// What reading or validating a manifest raises; its text is appended to "Manifest is invalid: ".
class ManifestFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct LocalAsrArtifact {
  std::string modelId;
  std::string objectPath;
  std::int64_t sizeBytes = 0;
  std::string sha256;  // lower case

  // Reads the four keys of one artifact from a JSON object (a map with text keys): the size is
  // truncated to an integer, the digest lower-cased. Throws ManifestFormatError for a missing key
  // or one of the wrong JSON type.
  static LocalAsrArtifact fromJson(const Value& json, std::string_view idKey, std::string_view pathKey,
                                   std::string_view shaKey, std::string_view sizeKey);
};

struct LocalAsrManifest {
  std::string manifestVersion;
  std::string runtime;
  std::string runtimeVersion;
  LocalAsrArtifact whisper;
  LocalAsrArtifact vad;
  std::vector<std::string> platformTargets;
  std::string minimumAppVersion;

  // Reads every field (all are required), then validates. Throws ManifestFormatError.
  static LocalAsrManifest fromJson(const Value& json);
  // Throws ManifestFormatError with the first rule broken, in the order of the invariants above.
  void validate() const;
};

// The last "/"-separated segment of an object path.
std::string basename(std::string_view objectPath);
// A plain name: [A-Za-z0-9._-]+ and neither "." nor "..".
bool is_plain_name(std::string_view name);

}  // namespace zorva::app::audio::local_asr
