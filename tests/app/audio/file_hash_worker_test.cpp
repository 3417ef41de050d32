// The speech models' hash worker: digests of whole and followed files, and a worker that is
// joined when it goes.
#include "app/audio/file_hash_worker.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/qtloop/qt_loop.h"

namespace zorva::app::audio::local_asr {
namespace file_hash_worker_test {

using namespace std::chrono_literals;
using Digest = FileHashWorker::Digest;

const std::string kAbc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string kEmpty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

QCoreApplication& app() {
  static int argc = 1;
  static char name[] = "file_hash_worker_test";
  static char* argv[] = {name, nullptr};
  static QCoreApplication* instance = new QCoreApplication(argc, argv);
  return *instance;
}

int threads() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) n += entry.is_directory() ? 1 : 0;
  return n;
}

class FileHashWorkerTest : public ::testing::Test {
 protected:
  template <class T>
  T await(const async::Future<T>& f) {
    EXPECT_TRUE(loop.pump_until([&] { return f.is_ready(); }, 20s)) << "no digest";
    return f.get();
  }
  std::string file(const std::string& name, const std::string& bytes) {
    const std::string path = dir.filePath(QString::fromStdString(name)).toStdString();
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  void append(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::app) << bytes;
  }

  QCoreApplication& app_ = app();
  async::QtLoop loop{async::QtLoop::Time::fake};
  QTemporaryDir dir;
};

TEST_F(FileHashWorkerTest, WholeAndFollowedFilesGiveTheirDigests) {
  std::mt19937 random(static_cast<unsigned>(::testing::UnitTest::GetInstance()->random_seed()));
  std::string big(3 * (1 << 20) + 17, '\0');
  for (char& c : big) c = static_cast<char>(random());
  const std::string bigPath = file("big", big);

  FileHashWorker worker;
  // Several jobs at once, longer than one chunk among them, each with its own answer.
  const auto abc = worker.hash(file("abc", "abc"));
  const auto whole = worker.hash(bigPath);
  const auto empty = worker.hash(file("empty", ""));
  const auto missing = worker.hash(dir.filePath("missing").toStdString());
  EXPECT_EQ(await(abc), Digest(kAbc));
  EXPECT_EQ(await(whole), sha256_of_file(bigPath));
  EXPECT_EQ(await(empty), Digest(kEmpty));
  EXPECT_EQ(await(missing), Digest());

  // A file hashed while it is written, up to what the writer published.
  const std::string growing = file("growing", "");
  const auto follower = worker.follow(growing);
  append(growing, "a");
  follower->written(1);
  const auto meanwhile = worker.hash(file("abc2", "abc"));
  EXPECT_EQ(await(meanwhile), Digest(kAbc)) << "a followed file waiting for bytes holds no other job up";
  append(growing, "bc");
  follower->written(3);
  append(growing, "more bytes nobody published");
  EXPECT_EQ(await(follower->digest()), Digest(kAbc));

  // Published beyond what the file holds: unreadable.
  const auto short_file = worker.follow(file("short", "ab"));
  short_file->written(3);
  EXPECT_EQ(await(short_file->digest()), Digest());
}

// Regression: the model store's hashing threads were detached and could outlive the loop they
// posted to, releasing its completer on the worker. The worker is now joined when it goes.
TEST_F(FileHashWorkerTest, DestroyingTheWorkerJoinsItsThreadAndFailsWhatIsUnfinished) {
  const int before = threads();
  auto worker = std::make_unique<FileHashWorker>();
  EXPECT_EQ(threads(), before) << "no thread before the first job";
  const auto first = worker->follow(file("first", "x"));
  first->written(1);
  const auto waiting = worker->follow(file("waits", ""));
  EXPECT_EQ(threads(), before + 1) << "one thread for all jobs";
  // Never ended: the job waits for its writer when the worker goes.
  const async::Future<Digest> unfinished = waiting->result();
  worker.reset();
  // The kernel may still list a joined thread for a moment after the join returns.
  EXPECT_TRUE(loop.pump_until([&] { return threads() == before; }, 1s)) << "the thread was joined";
  ASSERT_TRUE(loop.pump_until([&] { return unfinished.is_ready(); }, 5s));
  try {
    (void)unfinished.get();
    ADD_FAILURE() << "an unfinished job completed after its worker went";
  } catch (const std::exception& e) {
    EXPECT_STREQ(e.what(), "The file hash worker stopped.");
  }
  // What the thread posted before it stopped is dropped, not delivered to a gone worker.
  loop.pump_until([] { return false; }, 50ms);
  waiting->written(5);  // a writer that outlives its worker does no harm
}

}  // namespace file_hash_worker_test
}  // namespace zorva::app::audio::local_asr
