// The platform's file saver: given bytes stored under a given name and extension in the user's
// downloads folder, with no dialog. Loop thread only.
//
// Invariants:
// (1) A file of the same name is replaced whole: the bytes go to a temporary file beside it that
//     is renamed over it, so a failed save leaves the earlier file as it was.
// (2) The downloads folder is created when it is missing.
// (3) The name and extension name a file inside that folder, never a path: one holding a path
//     separator, or a name that is empty, "." or "..", is refused.
// (4) save_new_file() never replaces: it takes the first free name of "<name>.<ext>",
//     "<name> (2).<ext>", "<name> (3).<ext>", ...
#pragma once

#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async_future.h"
#include "platform/service_registry.h"

namespace zorva::platform {

class FileSaver : public PlatformService {
 public:
  std::string_view purpose() const override {
    return "saving state and session-history exports into the downloads folder";
  }

  // Stores the bytes as "<name>.<extension>" and completes with the file's path. Fails with
  // "The path was found null or empty" when there is no downloads folder, and with the write's
  // error when the file cannot be written; nothing is written then. `media_type` says what the
  // bytes are ("text/plain"); a plain folder has no use for it.
  virtual async::Future<std::string> save_file(std::string name, std::vector<std::uint8_t> bytes, std::string extension,
                                               std::string media_type) = 0;
  // As save_file(), but a file already there is kept and the bytes go under the first free name
  // (invariant 4); completes with the path used. A saver without names of its own saves as
  // save_file() does.
  virtual async::Future<std::string> save_new_file(std::string name, std::vector<std::uint8_t> bytes,
                                                   std::string extension, std::string media_type) {
    return save_file(std::move(name), std::move(bytes), std::move(extension), std::move(media_type));
  }
};

// The Linux file saver: the desktop's downloads folder (XDG), or the folder a test gives.
class DownloadsFileSaver final : public FileSaver {
 public:
  // Returns the folder to save into; empty when the platform reports none.
  using FolderFn = std::function<std::string()>;

  // The desktop's downloads folder.
  DownloadsFileSaver();
  explicit DownloadsFileSaver(FolderFn downloads_folder) : downloads_folder_(std::move(downloads_folder)) {}

  async::Future<std::string> save_file(std::string name, std::vector<std::uint8_t> bytes, std::string extension,
                                       std::string media_type) override;
  async::Future<std::string> save_new_file(std::string name, std::vector<std::uint8_t> bytes, std::string extension,
                                           std::string media_type) override;

 private:
  // The folder, made when missing, and the file name; throws for what invariant 3 refuses.
  std::pair<QString, std::string> place(const std::string& name, const std::string& extension) const;

  FolderFn downloads_folder_;
};

}  // namespace zorva::platform
