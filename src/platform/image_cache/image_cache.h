// The network image loader's disk cache: a picture fetched once through the HTTP exchange is kept
// as a file under the cache folder and found again by its cache key, across runs. Loop thread
// only; the current loop must be a QtLoop.
//
// Invariants:
// (1) A file is named by the SHA-256 of its key, written whole to a temporary file and renamed
//     into place, so a reader never sees a partial picture.
// (2) The index (key, address, file, size, fetched and last-used times) lives in an SQLite
//     database used only from the cache's worker thread, reached by messages; its answers come
//     back to the loop as posted callbacks.
// (3) One download per key at a time: later loads of that key and address share it.
// (4) A key whose indexed address matches, and whose file is present, is served with no request.
//     A new address under a key replaces its entry.
// (5) A failed, refused or oversized download fails its callers and leaves no file and no row.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

#include "core/async_future.h"

namespace zorva::platform {

class ImageCache {
 public:
  static constexpr std::size_t kMaxBodyBytes = std::size_t{32} << 20;
  static constexpr std::chrono::seconds kDownloadTimeout{30};

  // Opens (or creates) the index in `folder`, creating the folder when missing.
  explicit ImageCache(std::filesystem::path folder);
  // Stops the worker; loads still running never complete.
  ~ImageCache();
  ImageCache(const ImageCache&) = delete;
  ImageCache& operator=(const ImageCache&) = delete;

  // The path of the cached file for `key`, fetching `url` first unless the index already holds
  // that address. Fails with zorva::Error when the download fails.
  async::Future<std::filesystem::path> load(const std::string& key, const std::string& url);

  // The file name a key is stored under: the hex SHA-256 of the key.
  static std::string file_name(const std::string& key);

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace zorva::platform
