/*
 * Writes bytes into the downloads folder, either replacing a file of the same name or picking a
 * free name. Both saves use one helper to check the name and create the folder, then finish their
 * writing before they return, so the future they hand back is already settled. Failures are thrown
 * internally and become a failed future at the end of each save.
 */
#include "platform/file_saver.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>
#include <cstring>

#include "core/error.h"

namespace zorva::platform {

namespace {

// An empty part passes, since the extension may be missing. A slash would lead into another
// folder, and a NUL byte would cut the path short at open().
bool is_plain_file_name(std::string_view part) {
  return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

}  // namespace

// Stores the lookup, not its result, so the folder is asked for again at each save.
DownloadsFileSaver::DownloadsFileSaver()
    : downloads_folder_(
          [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString(); }) {}

std::pair<QString, std::string> DownloadsFileSaver::place(const std::string& name, const std::string& extension) const {
  const std::string folder = downloads_folder_ ? downloads_folder_() : std::string();
  if (folder.empty()) throw Error("The path was found null or empty");
  const std::string file_name = extension.empty() ? name : name + "." + extension;
  if (name.empty() || !is_plain_file_name(name) || !is_plain_file_name(extension) || file_name == "." ||
      file_name == "..")
    throw Error("Not a file name: " + file_name);
  const QString dir = QString::fromStdString(folder);
  // Also succeeds when the folder already exists, and creates missing parents.
  if (!QDir().mkpath(dir)) throw Error("Could not create the folder " + folder);
  return {dir, file_name};
}

async::Future<std::string> DownloadsFileSaver::save_file(std::string name, std::vector<std::uint8_t> bytes,
                                                         std::string extension, std::string /*media_type*/) {
  try {
    const auto [dir, file_name] = place(name, extension);
    const QString path = QDir(dir).filePath(QString::fromStdString(file_name));
    // QSaveFile writes to a temporary file and moves it into place on commit, so an earlier file
    // of that name survives a failed write.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
      throw Error("Could not write " + path.toStdString() + ": " + file.errorString().toStdString());
    const auto size = static_cast<qint64>(bytes.size());
    if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size || !file.commit())
      throw Error("Could not write " + path.toStdString() + ": " + file.errorString().toStdString());
    return async::Future<std::string>::ready(path.toStdString());
  } catch (...) {
    return async::Future<std::string>::failed(std::current_exception());
  }
}

async::Future<std::string> DownloadsFileSaver::save_new_file(std::string name, std::vector<std::uint8_t> bytes,
                                                             std::string extension, std::string /*media_type*/) {
  constexpr int kNames = 1000;
  try {
    const QString dir = place(name, extension).first;
    const std::string dot_extension = extension.empty() ? std::string() : "." + extension;
    // For name "report" and extension "pdf" the tries are report.pdf, report (2).pdf and so on up
    // to report (1000).pdf.
    for (int n = 1; n <= kNames; ++n) {
      const std::string file_name = (n == 1 ? name : name + " (" + std::to_string(n) + ")") + dot_extension;
      const std::string path = QDir(dir).filePath(QString::fromStdString(file_name)).toStdString();
      // Made exclusively, so a file that appeared meanwhile is never written over.
      const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0) {
        // Only a taken name leads to the next try; other errors end the save at once.
        if (errno == EEXIST) continue;
        throw Error("Could not write " + path + ": " + std::strerror(errno));
      }
      std::size_t written = 0;
      int error = 0;
      // write() may accept just part of the data: after 4 of 10 bytes the next round starts at
      // offset 4. With no bytes the loop is skipped and an empty file is made.
      while (written < bytes.size()) {
        const ssize_t w = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) {
          // A return of zero sets no errno, so it is reported as a full disk.
          error = w < 0 ? errno : ENOSPC;
          break;
        }
        written += static_cast<std::size_t>(w);
      }
      // close() can report a delayed write error. An error from the loop is kept, as it came
      // first.
      if (::close(fd) != 0 && error == 0) error = errno;
      if (error != 0) {
        // A partial file is no export: it goes, and the name is free again.
        ::unlink(path.c_str());
        throw Error("Could not write " + path + ": " + std::strerror(error));
      }
      return async::Future<std::string>::ready(path);
    }
    throw Error("No free name for " + name + dot_extension + " in " + dir.toStdString());
  } catch (...) {
    return async::Future<std::string>::failed(std::current_exception());
  }
}

}  // namespace zorva::platform
