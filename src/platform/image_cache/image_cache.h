// The network image loader's disk cache: a picture fetched once through the HTTP exchange is kept
// as a file under the cache folder and found again by its cache key, across runs. Loop thread
// only; the current loop must be a QtLoop.
//
// Invariants:
// (1) A file is named by the SHA-256 of its key, written whole to a temporary file, checked to
//     decode, and renamed into place, so a reader never sees a partial or broken picture.
// (2) The index (key, address, file, size, fetched and last-used times) lives in an SQLite
//     database used only from the cache's worker thread, reached by messages; its answers come
//     back to the loop as posted callbacks. An index that cannot be read is recreated and the
//     files it no longer names are removed.
// (3) One download per key at a time: later loads of that key and address share it.
// (4) A key whose indexed address matches, fetched less than kMaxAge ago, and whose file is
//     present, is served with no request. A new address under a key replaces its entry.
// (5) A failed, refused, oversized or undecodable download fails its callers and leaves no file
//     and no row.
// (6) At most kMaxEntries entries are kept, the least recently used going first.
// (7) A key discarded (its file turned out not to decode) loses its entry and its file; its next
//     load fetches it again.
// (8) A folder that cannot be written (missing and not creatable, under a regular file, read
//     only) still loads: pictures go to a private temporary folder and nothing is indexed; one
//     log line says so.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/async_future.h"
#include "platform/service_registry.h"

namespace zorva::platform {

class ImageCache {
 public:
  static constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;
  static constexpr std::chrono::seconds kDownloadTimeout{30};
  static constexpr int kMaxRedirects = 5;
  static constexpr int kMaxSide = 8192;
  static constexpr int kAllocationLimitMiB = 256;
  static constexpr std::size_t kMaxEntries = 1000;
  static constexpr std::chrono::hours kMaxAge{24 * 30};

  // Opens (or creates) the index in `folder`, creating the folder when missing, keeping at most
  // `max_entries` entries.
  explicit ImageCache(std::filesystem::path folder, std::size_t max_entries = kMaxEntries);
  // Stops the worker; loads still running never complete.
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The folder under the user's cache location the application keeps its pictures in.
  static std::filesystem::path default_folder();

  // The path of the cached file for `key`, fetching `url` first unless the index already holds
  // that address. Fails with zorva::Error when the download or the picture is bad.
  async::Future<std::filesystem::path> load(const std::string& key, const std::string& url);

  // Forgets `key`'s entry and removes its file (7), unless a download of the key is under way.
  void discard(const std::string& key);

  // The folder pictures are written to: the one given, or the temporary stand-in (8).
  std::filesystem::path folder() const;
  bool persistent() const;

  // The file name a key is stored under: the hex SHA-256 of the key.
  static std::string file_name(const std::string& key);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// The image cache as the host registers it (under "sqlite", the service its index stands in
// for): the cache itself is opened on first use, on the loop thread, in its folder (by default
// the user's cache location).
class ImageCacheService final : public PlatformService {
 public:
  explicit ImageCacheService(std::filesystem::path folder = ImageCache::default_folder())
      : folder_(std::move(folder)) {}
  std::string_view purpose() const override { return "the index of the network image cache"; }
  const std::shared_ptr<ImageCache>& cache();

 private:
  std::filesystem::path folder_;
  std::shared_ptr<ImageCache> cache_;
};

}  // namespace zorva::platform
