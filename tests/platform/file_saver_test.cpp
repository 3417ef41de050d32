#include "platform/file_saver.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "core/async_manual_loop.h"
#include "core/error.h"

namespace zorva::platform {
namespace file_saver_test {

std::vector<std::uint8_t> bytes(const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); }

std::string contents(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "<missing>";
  return f.readAll().toStdString();
}

// The saved file's path, or the failure's message prefixed with "error: ".
std::string save(FileSaver& saver, std::string name, const std::string& text, std::string extension) {
  async::ManualLoop loop;
  async::Future<std::string> saved = saver.save_file(std::move(name), bytes(text), std::move(extension), "text/plain");
  loop.run_until_idle();
  try {
    return saved.get();
  } catch (const Error& e) {
    return "error: " + e.message();
  }
}

TEST(DownloadsFileSaver, WritesIntoTheFolderMakingItWhenMissingAndReplacing) {
  QTemporaryDir tmp;
  const QString folder = QDir(tmp.path()).filePath("a/b/Downloads");
  DownloadsFileSaver saver([&] { return folder.toStdString(); });
  const std::string path = save(saver, "state", "first", "txt");
  EXPECT_EQ(path, QDir(folder).filePath("state.txt").toStdString());
  EXPECT_EQ(contents(QString::fromStdString(path)), "first");
  EXPECT_EQ(save(saver, "state", "second, longer", "txt"), path);
  EXPECT_EQ(contents(QString::fromStdString(path)), "second, longer");
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"state.txt"});
}

TEST(DownloadsFileSaver, RefusesWhatIsNoFileOfTheFolder) {
  QTemporaryDir tmp;
  const QString folder = QDir(tmp.path()).filePath("Downloads");
  DownloadsFileSaver saver([&] { return folder.toStdString(); });
  for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>>{
           {"../outside", "txt"}, {"", "txt"}, {"a/b", "txt"}, {"state", "t/xt"}, {"..", ""}, {".", ""}}) {
    EXPECT_EQ(save(saver, name, "x", extension).rfind("error: ", 0), 0u) << name << "." << extension;
  }
  EXPECT_FALSE(QFileInfo::exists(QDir(tmp.path()).filePath("outside.txt")));
  DownloadsFileSaver nowhere([] { return std::string(); });
  EXPECT_EQ(save(nowhere, "state", "x", "txt"), "error: The path was found null or empty");
}

}  // namespace file_saver_test
}  // namespace zorva::platform
