#include "platform/file_saver.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QString>

#include "core/error.h"

namespace zorva::platform {

namespace {

bool is_plain_file_name(std::string_view part) {
  return part.find('/') == std::string_view::npos && part.find('\0') == std::string_view::npos;
}

}  // namespace

DownloadsFileSaver::DownloadsFileSaver()
    : downloads_folder_(
          [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation).toStdString(); }) {}

async::Future<std::string> DownloadsFileSaver::save_file(std::string name, std::vector<std::uint8_t> bytes,
                                                         std::string extension, std::string /*media_type*/) {
  try {
    const std::string folder = downloads_folder_ ? downloads_folder_() : std::string();
    if (folder.empty()) throw Error("The path was found null or empty");
    const std::string file_name = extension.empty() ? name : name + "." + extension;
    if (name.empty() || !is_plain_file_name(name) || !is_plain_file_name(extension) || file_name == "." ||
        file_name == "..")
      throw Error("Not a file name: " + file_name);

    const QString dir = QString::fromStdString(folder);
    if (!QDir().mkpath(dir)) throw Error("Could not create the folder " + folder);
    const QString path = QDir(dir).filePath(QString::fromStdString(file_name));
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

}  // namespace zorva::platform
