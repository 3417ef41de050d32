/*
 * Saves short texts through DownloadsFileSaver and checks the path it reports, the files left on
 * disk and the names it turns down. The saver asks a callback for its folder, so the tests point
 * it into a temporary directory, or at an empty path to provoke a failure. A save delivers its
 * result through a future, and the manual loop has to run until idle before that result is read.
 * The save helper does this for one call and turns a thrown Error into text, so success and
 * failure can both be compared as strings.
 */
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
  // A file that is absent or cannot be opened gives this marker, which keeps it apart from an
  // empty file.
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
  // Hidden files are listed too, so a temporary file left behind by either save would show up
  // here.
  EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{"state.txt"});
}

// A save that must not replace takes the next free name and leaves every earlier file as it was.
TEST(DownloadsFileSaver, ANewFileTakesTheNextFreeNameAndKeepsTheEarlierOnes) {
  QTemporaryDir tmp;
  const QString folder = QDir(tmp.path()).filePath("Downloads");
  DownloadsFileSaver saver([&] { return folder.toStdString(); });
  async::ManualLoop loop;
  const auto save_new = [&](const std::string& text) {
    async::Future<std::string> saved = saver.save_new_file("history", bytes(text), "txt", "text/plain");
    loop.run_until_idle();
    return saved.get();
  };
  EXPECT_EQ(save_new("one"), QDir(folder).filePath("history.txt").toStdString());
  EXPECT_EQ(save_new("two"), QDir(folder).filePath("history (2).txt").toStdString());
  // Removing history.txt frees the plain name while history (2).txt stays. So "three" takes
  // history.txt, and "four" finds both of those in use and becomes history (3).txt.
  QFile::remove(QDir(folder).filePath("history.txt"));
  EXPECT_EQ(save_new("three"), QDir(folder).filePath("history.txt").toStdString()) << "a freed name is taken again";
  EXPECT_EQ(save_new("four"), QDir(folder).filePath("history (3).txt").toStdString());
  EXPECT_EQ(contents(QDir(folder).filePath("history (2).txt")), "two");
  EXPECT_EQ(contents(QDir(folder).filePath("history.txt")), "three");
  EXPECT_EQ(save(saver, "history", "replaced", "txt"), QDir(folder).filePath("history.txt").toStdString())
      << "a plain save still replaces";
}

TEST(DownloadsFileSaver, RefusesWhatIsNoFileOfTheFolder) {
  QTemporaryDir tmp;
  const QString folder = QDir(tmp.path()).filePath("Downloads");
  DownloadsFileSaver saver([&] { return folder.toStdString(); });
  // Refused are path separators in the name or the extension, an empty name, and the two names
  // that stand for the folder itself and its parent.
  for (const auto& [name, extension] : std::vector<std::pair<std::string, std::string>>{
           {"../outside", "txt"}, {"", "txt"}, {"a/b", "txt"}, {"state", "t/xt"}, {"..", ""}, {".", ""}}) {
    // Searching backwards from position 0 can match only at the very start, so a result of 0 means
    // the text begins with the prefix.
    EXPECT_EQ(save(saver, name, "x", extension).rfind("error: ", 0), 0u) << name << "." << extension;
  }
  EXPECT_FALSE(QFileInfo::exists(QDir(tmp.path()).filePath("outside.txt")));
  DownloadsFileSaver nowhere([] { return std::string(); });
  EXPECT_EQ(save(nowhere, "state", "x", "txt"), "error: The path was found null or empty");
}

}  // namespace file_saver_test
}  // namespace zorva::platform
