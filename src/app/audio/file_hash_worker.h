// FileHashWorker: the SHA-256 of the speech models' files, taken on one worker thread so that the
// loop never waits on the disk. The owner side is loop thread only; the thread touches only its
// jobs and the files they name.
//
// Invariants:
// (1) One thread, started by the first job, works through the jobs one chunk at a time in turn,
//     so a long file does not hold up a short one. A followed file (one still being written) is
//     hashed only up to the length its writer has published, and waits for more until it ends.
// (2) Only plain values cross to the loop: the thread posts a job's id and digest with a weak
//     reference to the loop side. Every completer stays on the loop side and is completed there,
//     also when the post finds the loop gone.
// (3) Destroying the worker stops its thread after the chunk in progress and joins it; the
//     futures of unfinished jobs fail with "The file hash worker stopped.", and no result is
//     delivered after that.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/async_future.h"

namespace zorva::app::audio::local_asr {

class FileHashWorker {
 public:
  using Digest = std::optional<std::string>;  // lower-case hex; nullopt when the file could not be read

  struct Job;
  struct Shared;
  struct LoopSide;

  // A file being written: the writer publishes each new length, then asks for the digest.
  // Intentionally move-only; dropping it ends the job as digest() would.
  class Follower {
   public:
    Follower(std::shared_ptr<Shared> shared, std::uint64_t id, async::Future<Digest> digest);
    Follower(const Follower&) = delete;
    Follower& operator=(const Follower&) = delete;
    ~Follower();

    // After each write: the file's first `total` bytes are written.
    void written(std::uint64_t total);
    // No more bytes: the digest of the first written() bytes follows.
    async::Future<Digest> digest();
    // The same digest, without ending the job.
    const async::Future<Digest>& result() const { return digest_; }

   private:
    void end();
    std::shared_ptr<Shared> shared_;
    std::uint64_t id_;
    async::Future<Digest> digest_;
    bool ended_ = false;
  };

  FileHashWorker();
  ~FileHashWorker();
  FileHashWorker(const FileHashWorker&) = delete;
  FileHashWorker& operator=(const FileHashWorker&) = delete;

  // The digest of the whole file at `path`.
  async::Future<Digest> hash(std::string path);
  // Follows `path` while the loop writes it. REQUIRES: `path` exists.
  std::unique_ptr<Follower> follow(std::string path);

 private:
  async::Future<Digest> add(std::string path, bool following, std::uint64_t& id);

  std::shared_ptr<Shared> shared_;
  std::shared_ptr<LoopSide> loopSide_;
  std::thread thread_;
};

// The lower-case hex SHA-256 of a whole file, read on the calling thread; nullopt when it cannot
// be read.
std::optional<std::string> sha256_of_file(const std::string& path);

}  // namespace zorva::app::audio::local_asr
