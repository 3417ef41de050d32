// The development backend's object storage: the download route of the hosted storage
// ("/v0/b/<bucket>/o/<object path, percent-encoded>?alt=media") over objects held in memory or
// in files, and the local speech models' manifest, built from the objects it names (sizes and
// SHA-256 digests computed when an object is added). Loop thread only.
//
// At construction it serves the voice-activity model of the shared models folder (when the
// folder has it) under its own name, a small stand-in speech model, and the manifest naming the
// two. The development program replaces the stand-in by the speech model it recognises with, or
// withdraws the speech model, and then answers the manifest with 404. Tests add or replace
// objects, change the manifest's fields, and script replies (a status, a short or long body, a
// stall) through the backend's reply scripting on request_path().
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/value.h"

namespace zorva::devbackend {

class StorageServer {
 public:
  static constexpr std::string_view kManifestObject = "manifests/local-asr/v1.json";
  static constexpr std::string_view kVadFileName = "ggml-silero-v6.2.0.bin";
  static constexpr std::string_view kSpeechStandInFileName = "ggml-devbackend-standin.bin";

  struct Object {
    std::string bytes;  // in memory, when `file` is empty
    std::string file;   // served from disk
    std::int64_t size = 0;
    std::string sha256;  // lower-case hex
  };

  // The manifest's fields other than the sizes and digests, which come from the objects.
  struct ManifestFields {
    std::string manifestVersion = "dev-1";
    std::string runtime = "whispercpp";
    std::string runtimeVersion = "1.9.1";
    std::string whisperModelId = "devbackend-standin";
    std::string whisperArtifact;
    std::string vadModelId = "silero-v6.2.0";
    std::string vadArtifact;
    std::vector<std::string> platformTargets{"linux"};
    std::string minimumAppVersion = "3.0.0";
  };

  // `models_dir`: the folder whose voice-activity model is served ("" for none: a stand-in).
  StorageServer(std::string bucket, const std::string& models_dir);

  const std::string& bucket() const { return bucket_; }
  // The request path of an object: "/v0/b/<bucket>/o/<object path as one encoded component>".
  std::string request_path(std::string_view object_path) const;

  // Adds or replaces an object.
  void put(std::string object_path, std::string bytes);
  void put_file(std::string object_path, std::string disk_path);
  void remove(std::string_view object_path);
  // Serves the speech model file in place of the stand-in: its object is named by the file's own
  // name and its model id is that name without the extension, each made a plain name. Throws
  // zorva::Error when the file cannot be read.
  void serve_speech_model(const std::string& disk_path);
  // No speech model is offered: the manifest answers 404 (the object stays unnamed).
  void withdraw_speech_model();
  bool offers_speech_model() const { return offers_speech_model_; }
  const Object* object(std::string_view object_path) const;

  ManifestFields& manifest_fields() { return fields_; }
  // The manifest as JSON, with each artifact's size and digest taken from its object (0 and ""
  // for a missing one).
  std::string manifest_json() const;

  // What a GET of `path` (raw, as sent) with `query` answers: nullopt when the path is not
  // under this bucket's objects.
  struct Served {
    int status = 200;
    std::string content_type;
    std::string bytes;
    std::string file;
  };
  std::optional<Served> serve(std::string_view path, std::string_view query) const;

 private:
  std::string bucket_;
  ManifestFields fields_;
  std::map<std::string, Object, std::less<>> objects_;
  bool offers_speech_model_ = true;
};

}  // namespace zorva::devbackend
