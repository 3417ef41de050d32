// The on-disk audio cache against the development backend's storage route, on a fake clock:
// shared downloads, leases, staging files, failures that leave nothing behind, time limits and
// eviction over sparse files.
#include "audio/output/mixer_audio_cache.h"

#include <gtest/gtest.h>

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "support/dev_backend_fixture.h"

namespace zorva::audio {
namespace mixer_audio_cache_test {

namespace fs = std::filesystem;
using devbackend::Reply;
using Lease = std::shared_ptr<MixerCachedAudio>;

// Built from a 64-bit one, so sizes such as 12 * 50 * kMiB are worked out in 64 bits and not in
// int.
constexpr std::int64_t kMiB = std::int64_t{1} << 20;

// Gives each test its own temporary folder and a cache that is built late, so a test can plant
// files or lower a limit before the cache sees either.
class MixerAudioCacheTest : public testing::DevBackendTest {
 protected:
  void SetUp() override {
    DevBackendTest::SetUp();
    ASSERT_TRUE(dir_.isValid());
    // The folder is named here but not made, and neither is its parent "cache". Tests that plant
    // files make both themselves, and one test puts a plain file where "cache" should be.
    folder_ = fs::path(dir_.path().toStdString()) / "cache" / "zorva-mixer-audio";
  }

  // The first call builds the cache from the limits as they stand then, so a test must set cap_ or
  // limit_ before it first calls this. Later calls return the same object, and with it the lease
  // counts and whatever it remembers about the folder.
  IoMixerAudioCache& cache() {
    if (!cache_) cache_ = std::make_unique<IoMixerAudioCache>(IoMixerAudioCache::Options{folder_, limit_, cap_});
    return *cache_;
  }

  // Puts `bytes` in the storage under `object` and returns its download address.
  std::string serve(const std::string& object, const std::string& bytes) {
    backend().storage().put(object, bytes);
    return address(object);
  }
  // Forms the address without storing anything, which suits files that are already on disk and
  // should not be downloaded.
  std::string address(const std::string& object) {
    return url(backend().storage().request_path(object)) + "?alt=media";
  }
  // Counts requests that reached the backend, including ones answered by a queued reply or left
  // without an answer.
  std::size_t gets(const std::string& object) {
    return backend().requests_to(backend().storage().request_path(object)).size();
  }

  // The error a failed resolve gives.
  MixerAudioCacheError failure(const async::Future<Lease>& f) {
    // Pumping does not replace moving the fake clock: a resolve that fails by a time limit needs
    // the clock advanced before this call. An exception of another type passes through and fails
    // the test by itself.
    pump_until([&] { return f.is_ready(); });
    try {
      f.get();
    } catch (const MixerAudioCacheError& e) {
      return e;
    }
    ADD_FAILURE() << "the resolve did not fail with a cache error";
    // Returned just so the caller can go on. The empty message keeps it from matching an expected
    // error whose message is also checked.
    return MixerAudioCacheError(MixerAudioCacheError::Kind::format, "");
  }

  // Lists staging files as well as finished ones, so an empty set after a failure means that
  // neither kind is left. A folder that was never made also gives an empty set.
  std::set<std::string> files() const {
    std::set<std::string> names;
    if (!fs::exists(folder_)) return names;
    for (const fs::directory_entry& e : fs::directory_iterator(folder_)) names.insert(e.path().filename().string());
    return names;
  }
  // A file that cannot be opened reads as an empty string, the same as an empty file.
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Members are destroyed in reverse order, so the cache is gone before this removes the folder
  // beneath it.
  QTemporaryDir dir_;
  fs::path folder_;
  std::int64_t limit_ = IoMixerAudioCache::kSizeLimit;
  std::int64_t cap_ = IoMixerAudioCache::kMaxBodyBytes;
  std::unique_ptr<IoMixerAudioCache> cache_;
};

TEST_F(MixerAudioCacheTest, TwoResolvesOfOneAddressShareOneDownloadAndCountTwoLeases) {
  const std::string bytes(300000, 'a');
  const std::string at = serve("music/Theme.MP3", bytes);
  const async::Future<Lease> first = cache().resolve(at);
  // Asked for before the first resolve is awaited, so both are pending together and the single
  // request counted below has to serve both.
  const async::Future<Lease> second = cache().resolve(at);
  const Lease a = await(first);
  const Lease b = await(second);
  EXPECT_EQ(gets("music/Theme.MP3"), 1u);
  const fs::path path = cache().path_for(at);
  EXPECT_EQ(a->path(), path);
  EXPECT_EQ(b->path(), path);
  EXPECT_EQ(path.extension(), ".mp3");
  EXPECT_EQ(a->length(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(read(path), bytes);
  // Uses are counted per path and not per download: one file, two leases.
  EXPECT_EQ(cache().in_use(path), 2);

  await(a->release());
  // Without this guard the count would drop to 0 here while b still holds the file.
  await(a->release());  // a second release gives nothing more back
  EXPECT_TRUE(a->released());
  EXPECT_EQ(cache().in_use(path), 1);
  await(b->release());
  EXPECT_EQ(cache().in_use(path), 0);

  // Cached now: no further request.
  const Lease again = await(cache().resolve(at));
  // The count had fallen to 0 before this resolve, so giving back the last lease leaves the file
  // on disk for later use.
  EXPECT_EQ(gets("music/Theme.MP3"), 1u);
  EXPECT_EQ(files(), std::set<std::string>{path.filename().string()});
}

TEST_F(MixerAudioCacheTest, AZeroLengthCachedFileIsFetchedAgain) {
  const std::string at = serve("ambience/rain.ogg", std::string(5000, 'r'));
  fs::create_directories(folder_);
  // Makes an empty file under the very name the resolve will look for. The folder has to exist
  // first, because opening a stream does not create directories.
  std::ofstream(cache().path_for(at)).close();
  const Lease lease = await(cache().resolve(at));
  // One request shows that an empty file counts as missing, even though its name is right.
  EXPECT_EQ(gets("ambience/rain.ogg"), 1u);
  EXPECT_EQ(lease->length(), 5000);
  EXPECT_EQ(read(lease->path()), std::string(5000, 'r'));
}

TEST_F(MixerAudioCacheTest, ADiscardedFileIsFetchedAgainByTheNextResolve) {
  const std::string good(6000, 's');
  const std::string at = serve("music/song.ogg", good);
  // A cached copy overwritten with other bytes is handed out as it is: only its reader can tell.
  fs::create_directories(folder_);
  std::ofstream(cache().path_for(at), std::ios::binary) << "random bytes, not audio";
  const Lease stale = await(cache().resolve(at));
  // No request was sent, so a non-empty file under the right name is taken without a check of its
  // contents.
  EXPECT_EQ(gets("music/song.ogg"), 0u);
  // Deletes the file although a lease on it is still held, which eviction must not do. This is how
  // a reader that finds the bytes unusable gets a new download.
  cache().discard(at);
  EXPECT_FALSE(fs::exists(cache().path_for(at)));
  EXPECT_EQ(read(stale->path()), "") << "the stale lease's name is gone";
  const Lease fresh = await(cache().resolve(at));
  EXPECT_EQ(gets("music/song.ogg"), 1u);
  EXPECT_EQ(read(fresh->path()), good);
  // The count belongs to the path, so the lease on the discarded file and the lease on its
  // replacement add up to 2.
  EXPECT_EQ(cache().in_use(cache().path_for(at)), 2) << "both leases count until released";
  await(stale->release());
  await(fresh->release());
}

TEST_F(MixerAudioCacheTest, ExtensionsComeFromTheLastPathSegment) {
  // The query is ignored, so "track?sig=a.mp3" has no extension, and a dot in a folder name does
  // not count. A leading dot, as in ".hidden", starts no extension. Letters are lowered, a hyphen
  // disqualifies, and eight characters ("gzipped9") are the longest accepted while nine fall back
  // to ".audio".
  const struct {
    const char* address;
    const char* extension;
  } cases[] = {
      {"https://cdn.test/music/Theme.MP3", ".mp3"},
      {"https://cdn.test/music/track.flac?sig=abc", ".flac"},
      {"https://cdn.test/music/track?sig=a.mp3", ".audio"},
      {"https://cdn.test/music/noextension", ".audio"},
      {"https://cdn.test/music/.hidden", ".audio"},
      {"https://cdn.test/music/file.tar.gzipped99", ".audio"},  // nine characters
      {"https://cdn.test/music/file.tar.gzipped9", ".gzipped9"},
      {"https://cdn.test/music.d/", ".audio"},
      {"https://cdn.test/a/b.o-g", ".audio"},
      {"not a url at all %%", ".audio"},
  };
  for (const auto& c : cases) EXPECT_EQ(IoMixerAudioCache::extension_for(c.address), c.extension) << c.address;
  const std::string name = cache().path_for("https://cdn.test/x.wav").filename().string();
  // 64 lower-case hex digits, then the extension with its dot: ".wav" makes 68 characters.
  EXPECT_EQ(name.size(), 64u + 4u);
  EXPECT_TRUE(
      std::all_of(name.begin(), name.begin() + 64, [](char c) { return std::isxdigit(c) && !std::isupper(c); }));
}

TEST_F(MixerAudioCacheTest, FailedDownloadsLeaveNothingBehindAndGiveTheLeaseBack) {
  // Has to come before the first cache() call, which copies it. 64 * 1024 is the 65536 named in
  // the expected message.
  cap_ = 64 * 1024;
  const std::string at = serve("music/song.wav", std::string(1000, 's'));
  const std::string path = backend().storage().request_path("music/song.wav");
  const struct {
    const char* what;
    Reply reply;
    MixerAudioCacheError::Kind kind;
    const char* message;
  } cases[] = {
      {"not found", Reply::raw("gone", 404, "text/plain"), MixerAudioCacheError::Kind::http,
       "Audio download failed with HTTP 404."},
      {"server error", Reply::raw("", 503, "text/plain"), MixerAudioCacheError::Kind::http,
       "Audio download failed with HTTP 503."},
      {"empty", Reply::raw("", 200, "audio/wav"), MixerAudioCacheError::Kind::format, "Audio download was empty."},
      {"over the cap", Reply::raw(std::string(cap_ + 1, 'x'), 200, "audio/wav"), MixerAudioCacheError::Kind::too_large,
       "Audio download is larger than 65536 bytes."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The queued reply stands in for the stored body. Every case uses the same address, so each
    // also shows that the failure before it was not remembered: the next resolve asks the backend
    // again.
    backend().queue_reply(path, c.reply);
    const MixerAudioCacheError e = failure(cache().resolve(at));
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(std::string(e.what()), c.message);
    if (c.kind == MixerAudioCacheError::Kind::http) {
      EXPECT_EQ(e.address(), at);
    }
    EXPECT_TRUE(files().empty());
    // A failed resolve hands out no lease to release, so the cache itself must take its count
    // back.
    EXPECT_EQ(cache().in_use(cache().path_for(at)), 0);
  }
  // A body exactly at the cap is fine.
  backend().queue_reply(path, Reply::raw(std::string(cap_, 'y'), 200, "audio/wav"));
  // The cap is inclusive: 65536 bytes pass here, while 65537 failed above. This comes last because
  // it leaves a file behind, which would break the checks for an empty folder.
  EXPECT_EQ(await(cache().resolve(at))->length(), cap_);
}

// A server that declares 1000 bytes but sends 5000 in chunks: the HTTP client takes the chunks
// and would hand every byte on, so the cache has to hold the body to what its head declared.
TEST_F(MixerAudioCacheTest, ABodyLongerThanItsContentLengthIsStoppedAndLeavesNothing) {
  QTcpServer server;
  ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
  int answered = 0;
  QObject::connect(&server, &QTcpServer::newConnection, [&] {
    QTcpSocket* socket = server.nextPendingConnection();
    QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, &answered] {
      // Answers once the blank line that ends the request head is in. The property on the socket
      // keeps further bytes from drawing a second reply.
      if (!socket->readAll().contains("\r\n\r\n") || socket->property("answered").toBool()) return;
      socket->setProperty("answered", true);
      ++answered;
      QByteArray reply =
          "HTTP/1.1 200 OK\r\nContent-Type: audio/mpeg\r\nContent-Length: 1000\r\n"
          "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
      // Chunk sizes are written in hex: 3e8 is 1000, so five chunks carry 5000 bytes against the
      // 1000 declared.
      for (int i = 0; i < 5; ++i) reply += "3e8\r\n" + QByteArray(1000, 'z') + "\r\n";
      reply += "0\r\n\r\n";
      socket->write(reply);
      // Closes after the pending bytes are written, so the whole reply still goes out.
      socket->disconnectFromHost();
    });
  });
  const std::string at = "http://127.0.0.1:" + std::to_string(server.serverPort()) + "/music/long.mp3";
  const MixerAudioCacheError e = failure(cache().resolve(at));
  // The overlong body is not asked for a second time.
  EXPECT_EQ(answered, 1);
  EXPECT_EQ(e.kind(), MixerAudioCacheError::Kind::too_large);
  EXPECT_EQ(std::string(e.what()), "Audio download is longer than its Content-Length of 1000 bytes.");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(cache().in_use(cache().path_for(at)), 0);
}

TEST_F(MixerAudioCacheTest, TheHeadAndEveryBodyGapHaveTwentySeconds) {
  const std::string at = serve("music/slow.mp3", std::string(4096, 'q'));
  const std::string path = backend().storage().request_path("music/slow.mp3");
  // Finds downloads in progress by the ".part-" in their names, so the test can see how much of a
  // body has reached the disk.
  const auto staging = [&] {
    std::vector<fs::path> out;
    if (fs::exists(folder_))
      for (const fs::directory_entry& e : fs::directory_iterator(folder_))
        if (e.path().filename().string().find(".part-") != std::string::npos) out.push_back(e.path());
    return out;
  };

  // No head.
  backend().queue_reply(path, Reply::never());
  async::Future<Lease> f = cache().resolve(at);
  // The request must be under way before the clock moves, so that the wait measured is the one for
  // the response head.
  pump_until([&] { return gets("music/slow.mp3") == 1; });
  // Stops 1 ms short, at 19999 ms, where the resolve must still be pending. settle() gives a limit
  // that fires too early the chance to show itself, and the last millisecond then brings the
  // timeout.
  loop().advance(IoMixerAudioCache::kNetworkTimeLimit - std::chrono::milliseconds(1));
  settle();
  EXPECT_FALSE(f.is_ready());
  loop().advance(std::chrono::milliseconds(1));
  MixerAudioCacheError e = failure(f);
  EXPECT_EQ(e.kind(), MixerAudioCacheError::Kind::timeout);
  EXPECT_EQ(std::string(e.what()), "The audio download's response did not arrive within 20 seconds.");
  EXPECT_TRUE(files().empty());

  // A body that stalls after 100 bytes: the staging file holds them, then goes.
  backend().queue_reply(path, Reply::raw(std::string(4096, 'q'), 200, "audio/mpeg").stalled_after(100));
  f = cache().resolve(at);
  pump_until([&] {
    const std::vector<fs::path> s = staging();
    // With an error code, a file that vanishes between the listing and the size check makes the
    // condition false instead of throwing.
    std::error_code ec;
    return s.size() == 1 && fs::file_size(s[0], ec) == 100;
  });
  // All 100 bytes are on disk by now, so the full limit is measured from the last data received.
  loop().advance(IoMixerAudioCache::kNetworkTimeLimit - std::chrono::milliseconds(1));
  settle();
  EXPECT_FALSE(f.is_ready());
  loop().advance(std::chrono::milliseconds(1));
  e = failure(f);
  EXPECT_EQ(e.kind(), MixerAudioCacheError::Kind::timeout);
  EXPECT_EQ(std::string(e.what()), "The audio download received nothing for 20 seconds.");
  EXPECT_TRUE(files().empty());
  EXPECT_EQ(cache().in_use(cache().path_for(at)), 0);
}

TEST_F(MixerAudioCacheTest, StaleStagingFilesGoWhenTheDirectoryFirstOpens) {
  const std::string at = serve("music/a.mp3", std::string(10, 'a'));
  fs::create_directories(folder_);
  // The cache object already exists when this file is written, so its removal shows that the sweep
  // happens at the first resolve and not at construction.
  const fs::path stale = fs::path(cache().path_for(at).string() + ".part-3");
  std::ofstream(stale) << "half a download";
  const fs::path kept = folder_ / "kept.mp3";
  std::ofstream(kept) << "an older cached file";
  await(cache().resolve(at));
  EXPECT_FALSE(fs::exists(stale));
  // The sweep goes by the staging name: an ordinary cached file stays, though nothing here has
  // asked for it.
  EXPECT_TRUE(fs::exists(kept));
  EXPECT_EQ(read(cache().path_for(at)), std::string(10, 'a'));
}

TEST_F(MixerAudioCacheTest, ADirectoryThatCannotBeMadeFailsEveryLaterResolve) {
  const fs::path blocker = fs::path(dir_.path().toStdString()) / "cache";
  std::ofstream(blocker) << "a file where the folder should be";
  const std::string at = serve("music/a.mp3", std::string(10, 'a'));
  EXPECT_EQ(failure(cache().resolve(at)).kind(), MixerAudioCacheError::Kind::file_system);
  fs::remove(blocker);
  // The obstacle is gone and the folder could now be made, yet the same cache object still fails:
  // it remembers the first failure.
  EXPECT_EQ(failure(cache().resolve(at)).kind(), MixerAudioCacheError::Kind::file_system);
  // The folder is needed before any request is sent.
  EXPECT_EQ(gets("music/a.mp3"), 0u);
}

// Sparse files stand for 600 MiB; the two oldest (100 MiB) are leased. Eviction deletes the next
// oldest until the total is at most 512 MiB, which a model of the rule computes.
TEST_F(MixerAudioCacheTest, EvictionTrimsOldestFirstAndNeverDeletesFilesInUse) {
  fs::create_directories(folder_);
  // Far enough back that even hour 50 lies in the past, so a file downloaded during the test is
  // the newest.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(100);
  const auto sparse = [&](const fs::path& p, std::int64_t size, int hour) {
    std::ofstream(p).close();
    // Resizing gives the length without writing data. The time is set afterwards because resizing
    // changes it.
    fs::resize_file(p, static_cast<std::uintmax_t>(size));
    fs::last_write_time(p, base + std::chrono::hours(hour));
  };
  // Two leased files, cached already so that resolving them downloads nothing.
  std::vector<std::string> held_at;
  std::vector<Lease> held;
  for (int i = 0; i < 2; ++i) {
    const std::string object = "held/" + std::to_string(i) + ".ogg";
    // Uses address() and not serve(), since the file planted next is what the resolve should find.
    held_at.push_back(address(object));
    sparse(cache().path_for(held_at.back()), 50 * kMiB, 0);
    held.push_back(await(cache().resolve(held_at.back())));
    fs::last_write_time(held.back()->path(), base + std::chrono::hours(i));  // the oldest again
  }
  // Ten more of 50 MiB, hours 2..11: 600 MiB in all.
  std::vector<fs::path> others;
  for (int i = 0; i < 10; ++i) {
    others.push_back(folder_ / ("other-" + std::to_string(i) + ".mp3"));
    sparse(others.back(), 50 * kMiB, 2 + i);
  }
  // A stale staging file, huge and never counted (it appeared after the directory opened).
  const fs::path staging = folder_ / "whatever.mp3.part-9";
  // If this were counted, the total would be about 1000 MiB and all ten unleased files would have
  // to go. Its time is also among the oldest, so only its name can spare it.
  sparse(staging, 400 * kMiB, 0);

  const std::string fresh = serve("music/new.wav", std::string(1000, 'n'));
  // This download takes the folder over the limit and sets off the eviction.
  const Lease lease = await(cache().resolve(fresh));

  // The model: walk oldest first, skipping leased files, until the total fits.
  std::int64_t total = 12 * 50 * kMiB + 1000;
  std::set<std::string> expected_gone;
  // The files were added in order of age, so this walks oldest first. The total goes from 600 MiB
  // and 1000 bytes to 550 and then 500 MiB, which is under 512, so it stops after two.
  for (const fs::path& p : others) {
    if (total <= IoMixerAudioCache::kSizeLimit) break;
    expected_gone.insert(p.filename().string());
    total -= 50 * kMiB;
  }
  // Checks the model itself, so that a changed size limit cannot make the comparison below pass
  // with nothing deleted.
  ASSERT_EQ(expected_gone.size(), 2u);
  for (const Lease& l : held) EXPECT_TRUE(fs::exists(l->path()));
  EXPECT_TRUE(fs::exists(lease->path()));
  EXPECT_TRUE(fs::exists(staging));
  std::set<std::string> gone;
  std::int64_t left = 0;
  for (const fs::path& p : others) {
    if (!fs::exists(p)) gone.insert(p.filename().string());
  }
  for (const fs::directory_entry& e : fs::directory_iterator(folder_))
    if (e.path() != staging) left += static_cast<std::int64_t>(e.file_size());
  EXPECT_EQ(gone, expected_gone);
  EXPECT_LE(left, IoMixerAudioCache::kSizeLimit);

  // Once released, the oldest go first on the next resolve's eviction.
  sparse(folder_ / "late.mp3", 100 * kMiB, 50);
  for (const Lease& l : held) await(l->release());
  // The file is cached already, so eviction also follows a resolve that downloads nothing.
  // Dropping the two released files gives 500 MiB, and the rest can stay.
  await(cache().resolve(fresh));
  EXPECT_FALSE(fs::exists(held[0]->path()));
  EXPECT_FALSE(fs::exists(held[1]->path()));
  EXPECT_TRUE(fs::exists(others.back()));
}

}  // namespace mixer_audio_cache_test
}  // namespace zorva::audio
