// The image cache against the development backend: files under a temporary folder, the index
// reused across instances, one download per key, redirects, age and entry limits, a damaged
// index, an unwritable folder, and failures that leave nothing behind.
#include "platform/image_cache/image_cache.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "core/log.h"
#include "support/dev_backend_fixture.h"

namespace zorva::platform {
namespace image_cache_test {

namespace fs = std::filesystem;
using devbackend::Reply;

// Runs ImageCache against a backend whose replies the tests set by path, on a loop whose clock
// they advance by hand. A load returns a future; the test pumps the loop until it settles, then
// compares the file it names with the bytes served. What the cache kept is judged from two sides:
// the file names in the shared folder and the number of requests the backend received. Tests about
// reuse close one cache before opening the next on the same folder, so what the second one knows
// must come from disk.
class ImageCacheTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    // A fatal failure here makes gtest skip the test body. Without it an invalid QTemporaryDir has
    // an empty path, and the cache would work in an "images" folder relative to the current
    // directory.
    ASSERT_TRUE(dir_.isValid());
    // The subfolder does not exist yet, so the cache has to create it.
    folder_ = fs::path(dir_.path().toStdString()) / "images";
  }

  // A PNG whose pixels depend on `seed`, `w` × `h`.
  static std::string picture(char seed, int w = 40, int h = 30) {
    QImage image(w, h, QImage::Format_RGB32);
    // The masks keep the channels within 0 to 255. For seed 'a' (97), red starts at 97 * 13 =
    // 1261, masked to 237, and wraps to 0 at x = 19; for 'b' it starts at 250. Blue is the seed
    // itself, so two seeds give different files.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) image.setPixel(x, y, qRgb((seed * 13 + x) & 255, (y * 5) & 255, seed & 255));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
  }
  // The status and type look right whatever the bytes are, so the corrupt, truncated and oversized
  // cases have to be caught by their content or length.
  static Reply png(const std::string& bytes) { return Reply::raw(bytes, 200, "image/png"); }
  static Reply redirect(const std::string& to, int status = 302) {
    Reply r = Reply::raw("", status, "text/plain");
    // The target is sent as written, so a test can pass an absolute address, a rooted path or a
    // relative one.
    r.headers = {{"Location", to}};
    return r;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    // A file that cannot be opened reads as an empty string and throws nothing; a comparison with
    // a picture then simply fails.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // The folder's file names other than the index database's own.
  std::set<std::string> pictures() const {
    std::set<std::string> names;
    // The iterator throws when the folder is missing, so a cache must have been opened on the
    // folder first.
    for (const fs::directory_entry& e : fs::directory_iterator(folder_)) {
      const std::string name = e.path().filename().string();
      // A prefix test, because SQLite puts its side files next to the database under the same name
      // with a suffix such as -wal or -journal.
      if (!name.starts_with("index.sqlite3")) names.insert(name);
    }
    return names;
  }
  // Counts since the last clear_requests(). The query is not part of the match: a load of
  // /a.png?token=secret counts under /a.png.
  std::size_t requests(std::string_view path) { return backend().requests_to(path).size(); }

  // Deletes the folder when the fixture is destroyed, which is after the caches local to a test
  // body have closed.
  QTemporaryDir dir_;
  fs::path folder_;
};

TEST_F(ImageCacheTest, ASecondLoadOfAKeyMakesNoRequestAlsoFromANewCache) {
  const std::string body = picture('a');
  backend().set_reply("/a.png", png(body));
  fs::path first;
  {
    ImageCache cache(folder_);
    first = await(cache.load("scene", url("/a.png")));
    EXPECT_EQ(first, folder_ / ImageCache::file_name("scene"));
    // EXPECT_TRUE over == keeps a mismatch from printing two binary PNGs, as EXPECT_EQ would.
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
  // The delay runs on the test's clock, so the first download is still open when the second load
  // asks for the key.
  backend().set_reply("/a.png", png(picture('a')).after(std::chrono::seconds(1)));
  ImageCache cache(folder_);
  const async::Future<fs::path> a = cache.load("scene", url("/a.png"));
  const async::Future<fs::path> b = cache.load("scene", url("/a.png"));
  pump_until([&] { return requests("/a.png") == 1; });
  loop().advance(std::chrono::seconds(1));
  EXPECT_EQ(await(a), await(b));
  EXPECT_EQ(requests("/a.png"), 1u);
}

TEST_F(ImageCacheTest, ANewAddressUnderAKeyReplacesItsEntry) {
  backend().set_reply("/a.png", png(picture('a')));
  backend().set_reply("/b.png", png(picture('b', 70)));
  {
    ImageCache cache(folder_);
    await(cache.load("scene", url("/a.png")));
    const fs::path p = await(cache.load("scene", url("/b.png")));
    EXPECT_TRUE(read(p) == picture('b', 70));
  }
  // The count of one for /b.png covers both instances, so the new address must have been stored in
  // the index as well as the new bytes.
  ImageCache again(folder_);
  EXPECT_TRUE(read(await(again.load("scene", url("/b.png")))) == picture('b', 70));
  EXPECT_EQ(requests("/b.png"), 1u);
  // The old address is no longer what the key holds: asking for it fetches it again.
  EXPECT_TRUE(read(await(again.load("scene", url("/a.png")))) == picture('a'));
  EXPECT_EQ(requests("/a.png"), 2u);
  // The file is named by the key and not by the address, so three downloads from two addresses
  // still leave one file.
  EXPECT_EQ(pictures(), std::set<std::string>{ImageCache::file_name("scene")});
}

TEST_F(ImageCacheTest, AFailedDownloadFailsEveryCallerAndLeavesNothingCached) {
  struct Case {
    const char* name;
    Reply reply;
    // True for replies that do not end by themselves: the test must move the clock to the download
    // limit to see them fail.
    bool needs_deadline;
  };
  std::string corrupt = picture('c', 200, 200);
  // Damage starts at byte 60, past the 8-byte PNG signature and the 25-byte IHDR chunk, so the
  // file still announces a valid 200 × 200 picture and the error lies in the data behind it.
  for (std::size_t i = 60; i < corrupt.size(); i += 7) corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5a);
  const std::string whole = picture('t', 300, 300);
  std::string huge_body = picture('h');
  // A real PNG followed by zeros, one byte over the limit, so its length is what is wrong with it.
  huge_body.resize(ImageCache::kMaxBodyBytes + 1, '\0');
  const Case cases[] = {
      {"not found", Reply::raw("missing", 404, "text/plain"), false},
      {"dropped", Reply::dropped(), false},
      {"truncated", png(whole).truncated_after(whole.size() / 2), false},
      {"corrupt bytes", png(corrupt), false},
      {"not a picture", Reply::raw("<html>nope</html>", 200, "text/html"), false},
      {"oversized body", png(huge_body), false},
      {"oversized picture", png(picture('w', ImageCache::kMaxSide + 1, 1)), false},
      {"redirect loop", redirect("/x.png"), false},
      {"redirect to nowhere", Reply::raw("", 302, "text/plain"), false},
      {"silent", Reply::never(), true},
      {"stalled part-way", png(picture('s', 600, 600)).stalled_after(1000), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's cache was destroyed at the end of its loop pass, so the folder and its
    // index can go and no case inherits an entry.
    fs::remove_all(folder_);
    backend().clear_requests();
    backend().set_reply("/x.png", c.reply);
    ImageCache cache(folder_);
    const async::Future<fs::path> a = cache.load("scene", url("/x.png"));
    const async::Future<fs::path> b = cache.load("scene", url("/x.png"));
    if (c.needs_deadline) {
      pump_until([&] { return requests("/x.png") == 1; });
      settle();
      // The clock has stood still since the load began, so this is one millisecond short of the
      // limit and the next step lands exactly on it.
      loop().advance(ImageCache::kDownloadTimeout - std::chrono::milliseconds(1));
      settle();
      EXPECT_FALSE(a.is_ready());
      loop().advance(std::chrono::milliseconds(1));
    }
    pump_until([&] { return a.is_ready() && b.is_ready(); });
    EXPECT_THROW(a.get(), std::exception);
    EXPECT_THROW(b.get(), std::exception);
    EXPECT_TRUE(pictures().empty());
    const std::size_t made = requests("/x.png");
    // Two callers share one attempt, and a failure is not retried, hence 1. The loop redirects
    // /x.png to itself, so the first request and each followed hop hit the same path: with five
    // hops allowed, 1 + 5 = 6.
    EXPECT_EQ(made, std::string_view(c.name) == "redirect loop" ? 1u + ImageCache::kMaxRedirects : 1u);

    // No row was left either: the next load downloads again and succeeds.
    backend().set_reply("/x.png", png(picture('g')));
    EXPECT_TRUE(read(await(cache.load("scene", url("/x.png")))) == picture('g'));
    EXPECT_EQ(requests("/x.png"), made + 1);
  }
}

TEST_F(ImageCacheTest, ClosingTheCacheMidDownloadLeavesNoPartialFile) {
  backend().set_reply("/x.png", png(picture('s', 600, 600)).stalled_after(1000));
  {
    ImageCache cache(folder_);
    const async::Future<fs::path> f = cache.load("scene", url("/x.png"));
    // Waits for the partial file to appear; otherwise the empty folder at the end would prove
    // nothing.
    pump_until([&] { return !pictures().empty(); });
    settle();
  }
  settle();
  EXPECT_TRUE(pictures().empty());
}

TEST_F(ImageCacheTest, RedirectsAreFollowedUpToTheLimitAndTheEntryKeepsTheAskedAddress) {
  // Five hops (relative and absolute) are allowed; the sixth is one too many.
  backend().set_reply("/r0", redirect("/r1", 301));
  backend().set_reply("/r1", redirect(url("/r2"), 302));
  // Without a leading slash the target is resolved against the current hop, so r3 seen from /r2
  // means /r3.
  backend().set_reply("/r2", redirect("r3", 303));
  backend().set_reply("/r3", redirect("/r4", 307));
  backend().set_reply("/r4", redirect("/final.png", 308));
  backend().set_reply("/final.png", png(picture('f')));
  // Puts one more hop in front of the chain: /r-1, /r0, /r1, /r2, /r3, /r4, /final.png takes six.
  backend().set_reply("/r-1", redirect("/r0"));
  ImageCache cache(folder_);
  EXPECT_TRUE(read(await(cache.load("scene", url("/r0")))) == picture('f'));
  EXPECT_EQ(requests("/final.png"), 1u);
  EXPECT_EQ(await(cache.load("scene", url("/r0"))), folder_ / ImageCache::file_name("scene"));
  EXPECT_EQ(requests("/r0"), 1u) << "the cached entry answers for the address asked";

  const async::Future<fs::path> six = cache.load("other", url("/r-1"));
  pump_until([&] { return six.is_ready(); });
  EXPECT_THROW(six.get(), Error);
  // Still the one request of the first load: the longer chain was given up before its last hop was
  // asked for.
  EXPECT_EQ(requests("/final.png"), 1u);
  EXPECT_EQ(pictures(), std::set<std::string>{ImageCache::file_name("scene")});
}

TEST_F(ImageCacheTest, AnEntryPastItsAgeIsFetchedAgain) {
  backend().set_reply("/a.png", png(picture('a')));
  ImageCache cache(folder_);
  await(cache.load("scene", url("/a.png")));
  loop().advance(ImageCache::kMaxAge - std::chrono::minutes(1));
  await(cache.load("scene", url("/a.png")));
  EXPECT_EQ(requests("/a.png"), 1u);
  // Brings the age to exactly kMaxAge, which already counts as expired. The load a minute earlier
  // used the entry but did not renew its age.
  loop().advance(std::chrono::minutes(1));
  backend().set_reply("/a.png", png(picture('n')));
  EXPECT_TRUE(read(await(cache.load("scene", url("/a.png")))) == picture('n'));
  EXPECT_EQ(requests("/a.png"), 2u);
}

TEST_F(ImageCacheTest, EvictionDropsTheLeastRecentlyUsed) {
  for (const char* p : {"/1.png", "/2.png", "/3.png", "/4.png"}) backend().set_reply(p, png(picture(p[1])));
  ImageCache cache(folder_, 3);
  for (const char* k : {"1", "2", "3"}) {
    await(cache.load(k, url(std::string("/") + k + ".png")));
    // Gives the loads distinct times of use, so the least recent one is well defined.
    loop().advance(std::chrono::seconds(1));
  }
  await(cache.load("1", url("/1.png")));  // 2 is now the least recently used
  loop().advance(std::chrono::seconds(1));
  await(cache.load("4", url("/4.png")));
  settle();
  EXPECT_EQ(pictures(), (std::set<std::string>{ImageCache::file_name("1"), ImageCache::file_name("3"),
                                               ImageCache::file_name("4")}));
  // The kept keys are asked for before 2, because loading 2 into a full cache evicts one of them.
  // Their sum of 3 is one download each, so these loads came from the cache.
  for (const char* k : {"1", "3", "4"}) await(cache.load(k, url(std::string("/") + k + ".png")));
  await(cache.load("2", url("/2.png")));
  EXPECT_EQ(requests("/1.png") + requests("/3.png") + requests("/4.png"), 3u);
  EXPECT_EQ(requests("/2.png"), 2u);
}

TEST_F(ImageCacheTest, ADamagedIndexIsRecreatedAndItsOrphansRemoved) {
  backend().set_reply("/a.png", png(picture('a')));
  {
    ImageCache cache(folder_);
    await(cache.load("scene", url("/a.png")));
  }
  {
    // Overwritten while no cache is open; the content is no SQLite database, though the picture
    // file beside it is still intact.
    std::ofstream junk(folder_ / "index.sqlite3", std::ios::binary | std::ios::trunc);
    junk << std::string(4096, 'z');
  }
  // Starts before the cache is built, so a line logged while the index is opened is caught too.
  log::Capture lines;
  ImageCache again(folder_);
  EXPECT_TRUE(read(await(again.load("scene", url("/a.png")))) == picture('a'));
  EXPECT_EQ(requests("/a.png"), 2u);
  EXPECT_EQ(pictures(), std::set<std::string>{ImageCache::file_name("scene")});
  await(again.load("scene", url("/a.png")));
  EXPECT_EQ(requests("/a.png"), 2u) << "the new index records again";
  EXPECT_EQ(lines.lines_starting("[IMAGE] image cache index was unreadable").size(), 1u);
}

TEST_F(ImageCacheTest, AFolderThatCannotBeMadeStillLoadsUncachedWithOneLogLine) {
  // A regular file in the parent's place makes creating the folder fail whatever rights the test
  // runs with.
  const fs::path file = fs::path(dir_.path().toStdString()) / "a-file";
  std::ofstream(file) << "not a folder";
  backend().set_reply("/a.png", png(picture('a')));
  log::Capture lines;
  fs::path got;
  {
    ImageCache cache(file / "images");
    EXPECT_FALSE(cache.persistent());
    got = await(cache.load("scene", url("/a.png?token=secret")));
    EXPECT_TRUE(read(got) == picture('a'));
    EXPECT_EQ(await(cache.load("scene", url("/a.png?token=secret"))), got);
    EXPECT_EQ(requests("/a.png"), 2u) << "nothing is indexed";
  }
  EXPECT_FALSE(fs::exists(got)) << "the stand-in folder goes with the cache";
  EXPECT_TRUE(fs::is_regular_file(file));
  // Takes in the whole life of the cache, so neither the two loads nor the closing may add a line
  // of their own.
  const std::vector<std::string> said = lines.lines_starting("[IMAGE]");
  ASSERT_EQ(said.size(), 1u);
  EXPECT_NE(said[0].find("cannot be written"), std::string::npos);
  EXPECT_EQ(said[0].find("token"), std::string::npos);
}

}  // namespace image_cache_test
}  // namespace zorva::platform
