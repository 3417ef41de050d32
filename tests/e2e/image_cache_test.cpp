// The image cache against the development backend: files under a temporary folder, the index
// reused across instances, one download per key, and failures that leave nothing behind.
#include "platform/image_cache/image_cache.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "support/dev_backend_fixture.h"

namespace zorva::platform {
namespace {

namespace fs = std::filesystem;
using devbackend::Reply;

class ImageCacheTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    folder_ = fs::path(dir_.path().toStdString()) / "images";
  }

  static std::string picture(char seed, std::size_t n = 5000) {
    std::string s(n, '\0');
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>(seed + i * 7);
    return s;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The folder's file names other than the index database's own.
  std::set<std::string> pictures() const {
    std::set<std::string> names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_)) {
      const std::string name = e.path().filename().string();
      if (!name.starts_with("index.sqlite3")) names.insert(name);
    }
    return names;
  }
  std::size_t requests(std::string_view path) { return backend().requests_to(path).size(); }

  QTemporaryDir dir_;
  fs::path folder_;
};

TEST_F(ImageCacheTest, ASecondLoadOfAKeyMakesNoRequestAlsoFromANewCache) {
  const std::string body = picture('a');
  backend().set_reply("/a.png", Reply::raw(body, 200, "image/png"));
  fs::path first;
  {
    ImageCache cache(folder_);
    first = await(cache.load("scene", url("/a.png")));
    EXPECT_EQ(first, folder_ / ImageCache::file_name("scene"));
    EXPECT_TRUE(read(first) == body);
    EXPECT_EQ(await(cache.load("scene", url("/a.png"))), first);
    EXPECT_EQ(requests("/a.png"), 1u);
  }
  ImageCache again(folder_);
  EXPECT_EQ(await(again.load("scene", url("/a.png"))), first);
  EXPECT_EQ(requests("/a.png"), 1u);
  EXPECT_EQ(pictures(), std::set<std::string>{ImageCache::file_name("scene")});
}

TEST_F(ImageCacheTest, ConcurrentLoadsOfOneKeyShareOneDownload) {
  backend().set_reply("/a.png", Reply::raw(picture('a'), 200, "image/png").after(std::chrono::seconds(1)));
  ImageCache cache(folder_);
  const async::Future<fs::path> a = cache.load("scene", url("/a.png"));
  const async::Future<fs::path> b = cache.load("scene", url("/a.png"));
  pump_until([&] { return requests("/a.png") == 1; });
  loop().advance(std::chrono::seconds(1));
  EXPECT_EQ(await(a), await(b));
  EXPECT_EQ(requests("/a.png"), 1u);
}

TEST_F(ImageCacheTest, ANewAddressUnderAKeyReplacesItsEntry) {
  backend().set_reply("/a.png", Reply::raw(picture('a'), 200, "image/png"));
  backend().set_reply("/b.png", Reply::raw(picture('b', 7000), 200, "image/png"));
  {
    ImageCache cache(folder_);
    await(cache.load("scene", url("/a.png")));
    const fs::path p = await(cache.load("scene", url("/b.png")));
    EXPECT_TRUE(read(p) == picture('b', 7000));
  }
  ImageCache again(folder_);
  EXPECT_TRUE(read(await(again.load("scene", url("/b.png")))) == picture('b', 7000));
  EXPECT_EQ(requests("/b.png"), 1u);
  // The old address is no longer what the key holds: asking for it fetches it again.
  EXPECT_TRUE(read(await(again.load("scene", url("/a.png")))) == picture('a'));
  EXPECT_EQ(requests("/a.png"), 2u);
  EXPECT_EQ(pictures(), std::set<std::string>{ImageCache::file_name("scene")});
}

TEST_F(ImageCacheTest, AFailedDownloadFailsEveryCallerAndLeavesNothingCached) {
  struct Case {
    const char* name;
    Reply reply;
    bool needs_deadline;
  };
  const Case cases[] = {
      {"not found", Reply::raw("missing", 404, "text/plain"), false},
      {"dropped", Reply::dropped(), false},
      {"oversized", Reply::raw(picture('o', ImageCache::kMaxBodyBytes + 1), 200, "image/png"), false},
      {"silent", Reply::never(), true},
      {"stalled part-way", Reply::raw(picture('s', 200000), 200, "image/png").stalled_after(100000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder_);
    backend().clear_requests();
    backend().set_reply("/x.png", c.reply);
    ImageCache cache(folder_);
    const async::Future<fs::path> a = cache.load("scene", url("/x.png"));
    const async::Future<fs::path> b = cache.load("scene", url("/x.png"));
    if (c.needs_deadline) {
      pump_until([&] { return requests("/x.png") == 1; });
      settle();
      loop().advance(ImageCache::kDownloadTimeout - std::chrono::milliseconds(1));
      settle();
      EXPECT_FALSE(a.is_ready());
      loop().advance(std::chrono::milliseconds(1));
    }
    pump_until([&] { return a.is_ready() && b.is_ready(); });
    EXPECT_THROW(a.get(), std::exception);
    EXPECT_THROW(b.get(), std::exception);
    EXPECT_TRUE(pictures().empty());

    // No row was left either: the next load downloads again and succeeds.
    backend().set_reply("/x.png", Reply::raw(picture('g'), 200, "image/png"));
    EXPECT_TRUE(read(await(cache.load("scene", url("/x.png")))) == picture('g'));
    EXPECT_EQ(requests("/x.png"), 2u);
  }
}

TEST_F(ImageCacheTest, ClosingTheCacheMidDownloadLeavesNoPartialFile) {
  backend().set_reply("/x.png", Reply::raw(picture('s', 200000), 200, "image/png").stalled_after(100000));
  {
    ImageCache cache(folder_);
    const async::Future<fs::path> f = cache.load("scene", url("/x.png"));
    pump_until([&] { return !pictures().empty(); });
    settle();
  }
  settle();
  EXPECT_TRUE(pictures().empty());
}

}  // namespace
}  // namespace zorva::platform
