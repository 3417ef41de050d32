// The store of the local speech models over HTTP and the file system, and the two entry points
// that the recognizers and the wake-up detector call. Loop thread only; the current loop must be
// a QtLoop (requests go through the HTTP exchange).
//
// Install layout under the application support folder (<support>):
//   <support>/local_asr/<whisper model id>/<manifest version>/active/   both models
//   <support>/local_asr/vad/<vad model id>/<manifest version>/active/   the VAD model alone
//   <version folder>/.download-<n>/                                     staging of one preparation
//
// Invariants:
// (1) An `active` folder is absent, a complete verified set, or a set that fails the reuse check
//     and is replaced by the next preparation; it is only ever replaced by a rename of a staging
//     folder whose every file was verified while it was written.
// (2) A download never writes more than its declared size: the transfer ends as soon as the byte
//     count passes it.
// (3) The reuse check hashes only a file of the declared length, and hashes it on the store's
//     one hash worker: the loop never waits on the disk for a whole file. A download's digest is
//     taken there too, reading the staging file behind the loop's writes. The worker is the
//     store's: destroying the store stops and joins it.
// (4) A staging folder in use by a preparation of this process is never removed by another;
//     every failure removes its own staging folder and leaves `active` as it was.
// (5) Once a version is installed, the version folders beside it, other than it and the one
//     installed most recently before it, are removed.
// (6) No token is logged.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/audio/file_hash_worker.h"
#include "app/audio/local_asr_artifact_store.h"
#include "core/async_future.h"
#include "core/slot.h"
#include "core/value.h"

namespace zorva::app::audio::local_asr {

// The storage object of the manifest.
inline constexpr std::string_view kManifestObjectPath = "manifests/local-asr/v1.json";
// The manifest request ends after this long without a complete reply, and refuses a longer body.
inline constexpr std::chrono::seconds kManifestTimeout{15};
inline constexpr std::size_t kMaxManifestBytes = 64 * 1024;
// A model download fails when no byte of it arrives for this long.
inline constexpr std::chrono::seconds kDownloadStallLimit{30};

// The application support folder (QStandardPaths::AppDataLocation); tests install a temporary one.
using SupportDirectory = std::function<std::string()>;
Slot<SupportDirectory>& support_directory_slot();

class IoArtifactStore final : public LocalAsrArtifactStore, public std::enable_shared_from_this<IoArtifactStore> {
 public:
  // `token`: the identity token to send, or nullopt to use the signed-in user's at each request.
  explicit IoArtifactStore(std::optional<std::string> token);

  async::Future<LocalAsrManifest> fetchManifest() override;
  async::Future<LocalAsrArtifacts> prepare(LocalAsrManifest manifest) override;
  async::Future<std::string> prepareVad(LocalAsrManifest manifest) override;

  // "<storage origin>/v0/b/<bucket>/o/<object path as one percent-encoded component>?alt=media"
  static std::string artifactUrl_(std::string_view objectPath);
  // {"Authorization": "Bearer <token>"}: the store's token, else the signed-in user's; empty
  // without either.
  std::vector<std::pair<std::string, std::string>> authHeaders_() const;
  // True only when the file exists, has the artifact's size and its SHA-256 is the artifact's,
  // tested in that order. Completes on the loop; the hashing runs on the hash worker.
  async::Future<bool> validFile_(std::string path, LocalAsrArtifact artifact);
  // The store's hash worker, made on first use.
  FileHashWorker& hasher();

 private:
  std::optional<std::string> token_;
  std::unique_ptr<FileHashWorker> hasher_;
};

std::shared_ptr<IoArtifactStore> createArtifactStore(std::optional<std::string> token);

// Fetches the manifest, prepares both models and prints the "local_asr_manifest" line; completes
// with {"whisper-path" "vad-path" "whisper-model-id" "vad-model-id" "manifest-version"}. Fails with
// LocalAsrArtifactException, or with the network or file-system error as it is.
async::Future<Value> prepareLocalAsrArtifacts(std::optional<std::string> token = std::nullopt);
// As above for the voice-activity model alone: {"vad-path" "vad-model-id" "manifest-version"};
// prints nothing.
async::Future<Value> prepareLocalAsrVadArtifact(std::optional<std::string> token);

}  // namespace zorva::app::audio::local_asr
