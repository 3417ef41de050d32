// The on-disk audio cache: every file a playback channel plays is first copied to local disk,
// named by the SHA-256 of its address, and handed out with a lease that keeps it from eviction.
// Loop thread only; the current loop must be a QtLoop (downloads go through the HTTP exchange).
//
// Invariants:
// (1) A download is written to a staging file ("<cached file>.part-<n>") and renamed into place
//     only when complete and non-empty, so a broken download never looks like a cached file;
//     every failure deletes its staging file. Staging files of an earlier run are deleted when
//     the directory is first opened and are never counted by eviction.
// (2) One download per cached file at a time: resolves of one address share it and its outcome.
// (3) A file whose lease is held (in-use count above 0) is never evicted; the count is taken
//     before the download starts and given back at once when the resolve fails.
// (4) After every resolve the directory is trimmed to the size limit, least recently used
//     first (a file's last-modified time is its last use); no index is kept.
// (5) A directory that cannot be opened fails that resolve and every later one.
// (6) The response head must arrive within the time limit, and no gap between body chunks may
//     last longer; a body above the byte cap stops the download.
// (7) A cached file the player could not read is discarded on its word and fetched again by the
//     next resolve; leases already handed out keep their (now unlinked) file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/async_future.h"

namespace zorva::audio {

// Why a resolve failed: an HTTP status outside 2xx, an empty body, a time limit, a body over the
// cap, or the file system.
class MixerAudioCacheError : public std::runtime_error {
 public:
  enum class Kind { http, format, timeout, too_large, file_system };
  MixerAudioCacheError(Kind kind, const std::string& message, std::optional<int> status = std::nullopt,
                       std::string address = {})
      : std::runtime_error(message), kind_(kind), status_(status), address_(std::move(address)) {}
  Kind kind() const { return kind_; }
  std::optional<int> status() const { return status_; }
  // The address that failed (HTTP errors only).
  const std::string& address() const { return address_; }

 private:
  Kind kind_;
  std::optional<int> status_;
  std::string address_;
};

// The lease on one cached file. The player releases it when it no longer plays the file; only
// the first release gives the lease back.
class MixerCachedAudio {
 public:
  MixerCachedAudio(std::filesystem::path path, std::int64_t length, std::function<async::Future<void>()> on_release)
      : path_(std::move(path)), length_(length), on_release_(std::move(on_release)) {}

  const std::filesystem::path& path() const { return path_; }
  // The file's length in bytes when it was handed out.
  std::int64_t length() const { return length_; }
  bool released() const { return released_; }
  // Inline: the player holds leases also in builds without the file-system cache.
  async::Future<void> release() {
    if (released_) return async::Future<void>::ready();
    released_ = true;
    return on_release_ ? on_release_() : async::Future<void>::ready();
  }

 private:
  std::filesystem::path path_;
  std::int64_t length_;
  std::function<async::Future<void>()> on_release_;
  bool released_ = false;
};

class MixerAudioCache {
 public:
  virtual ~MixerAudioCache() = default;
  // The local copy of `address`, downloaded when missing, with a lease the caller must release.
  // Fails with MixerAudioCacheError, or the HTTP exchange's error for a broken transfer.
  virtual async::Future<std::shared_ptr<MixerCachedAudio>> resolve(const std::string& address) = 0;
  // The cached copy of `address` could not be read: it is removed, so that the next resolve
  // fetches the address anew. Nothing while a download of it runs.
  virtual void discard(const std::string& address) { (void)address; }
};

// The cache on the local file system.
class IoMixerAudioCache final : public MixerAudioCache {
 public:
  static constexpr std::int64_t kSizeLimit = std::int64_t{512} << 20;
  static constexpr std::chrono::seconds kNetworkTimeLimit{20};
  static constexpr std::int64_t kMaxBodyBytes = std::int64_t{256} << 20;
  static constexpr std::string_view kFolderName = "zorva-mixer-audio";

  struct Options {
    std::filesystem::path directory = default_directory();
    std::int64_t size_limit = kSizeLimit;
    std::int64_t max_body_bytes = kMaxBodyBytes;
  };

  explicit IoMixerAudioCache(Options options);
  IoMixerAudioCache() : IoMixerAudioCache(Options{}) {}
  // Downloads still running are abandoned and their staging files deleted.
  ~IoMixerAudioCache() override;
  IoMixerAudioCache(const IoMixerAudioCache&) = delete;
  IoMixerAudioCache& operator=(const IoMixerAudioCache&) = delete;

  async::Future<std::shared_ptr<MixerCachedAudio>> resolve(const std::string& address) override;
  void discard(const std::string& address) override;

  // The user's cache location and kFolderName.
  static std::filesystem::path default_directory();
  // The cached file of `address` in this cache's directory.
  std::filesystem::path path_for(const std::string& address) const;
  // Leases of `path` handed out and not yet released.
  int in_use(const std::filesystem::path& path) const;

  // The file name's extension for an address: the last path segment's lower-cased ".ext" when it
  // is one to eight lower-case letters or digits, else ".audio".
  static std::string extension_for(const std::string& address);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorva::audio
