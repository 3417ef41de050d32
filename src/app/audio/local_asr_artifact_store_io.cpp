/*
 * Keeps speech models installed on disk. A manifest is fetched over HTTP, the files in a version's
 * `active` folder are checked by size and digest, and the whole set is downloaded again when one
 * does not match. Downloads go into a staging folder beside `active` and take its place by a
 * rename only after they have been verified, so a failed download leaves the installed set alone.
 * Preparations in the process share a set of staging folders in use, which keeps one from cleaning
 * away another's work; it has no lock and relies on the loop thread.
 */
#include "app/audio/local_asr_artifact_store_io.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <QStandardPaths>
#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include "app/api/auth/session.h"
#include "app/api/json.h"
#include "app/api/url_encoding.h"
#include "app/data/config.h"
#include "core/async_loop.h"
#include "core/log.h"
#include "net/http_exchange.h"

namespace zorva::app::audio::local_asr {

namespace fs = std::filesystem;

namespace {

// Cleanup and the in-use test recognize staging folders by this prefix alone. After a change,
// leftovers with the old prefix would no longer be found.
constexpr std::string_view kStagingPrefix = ".download-";

std::string default_support_directory() {
  return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation).toStdString();
}

// Reads errno, so call it directly after the failed system call. The std::system_error type is
// what lets resolve_artifacts_impl() tell a disk problem from a refused download.
[[noreturn]] void throw_errno(const std::string& what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), what + " " + path);
}

// A file opened for writing, closed when it goes out of scope.
class OutFile {
 public:
  explicit OutFile(const std::string& path) : path_(path) {
    // O_TRUNC discards what an existing file held, and O_CLOEXEC keeps the descriptor from
    // programs started by this process.
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) throw_errno("Cannot create", path);
  }
  ~OutFile() {
    // A close error is dropped here because a destructor must not throw; call close() where the
    // result matters.
    if (fd_ >= 0) ::close(fd_);
  }
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;

  void write(std::string_view bytes) {
    while (!bytes.empty()) {
      // The system may take fewer bytes than offered. If 4096 of 10000 are accepted, the loop goes
      // on with the remaining 5904.
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        // Interrupted by a signal before a byte was written, so the same bytes are offered again.
        if (errno == EINTR) continue;
        throw_errno("Cannot write", path_);
      }
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  void close() {
    // Cleared before closing, so the destructor does not close the descriptor a second time even
    // when this throws. Calling close() twice is harmless for the same reason.
    const int fd = std::exchange(fd_, -1);
    if (fd >= 0 && ::close(fd) != 0) throw_errno("Cannot close", path_);
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Staging folders that preparations of this process are writing into.
std::set<std::string>& staging_in_use() {
  // Holds full path strings: create_staging() adds them and StagingGuard takes them out.
  static std::set<std::string> in_use;
  return in_use;
}

bool is_staging_name(const std::string& name) { return name.rfind(kStagingPrefix, 0) == 0; }

// Removes the version folder's staging folders that no preparation of this process is using:
// what an interrupted process left behind.
void remove_stale_staging(const fs::path& version) {
  // A version folder that does not exist yet sets the error and the loop does not run, which is
  // the normal case for a first install.
  std::error_code ec;
  for (fs::directory_iterator it(version, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    // Comparing strings works because create_staging() also forms its entries as the version path
    // plus the folder name.
    if (!is_staging_name(p.filename().string()) || staging_in_use().count(p.string())) continue;
    // Kept apart from `ec`, which the loop condition tests: a folder that cannot be removed must
    // not end the pass over the others.
    std::error_code rm;
    fs::remove_all(p, rm);
    if (rm) log::line("[LOCAL_ASR] stale staging folder not removed", Value::map({{"error"_kw, rm.message()}}));
  }
}

// Creates a staging folder of its own under `version`: named by the wall clock in microseconds,
// counting up past any name already taken (two preparations in the same microsecond).
fs::path create_staging(const fs::path& version) {
  fs::create_directories(version);
  auto n = std::chrono::duration_cast<std::chrono::microseconds>(
               async::Loop::current().clock().wall_now().time_since_epoch())
               .count();
  for (;; ++n) {
    fs::path p = version / (std::string(kStagingPrefix) + std::to_string(n));
    if (staging_in_use().count(p.string())) continue;
    // Returns false when the name exists already, for example made by another process, and the
    // loop tries the next number: 1700 taken leads to 1701. Other failures throw.
    if (fs::create_directory(p)) {
      // Registered with no await since the folder was made, so no other preparation on the loop
      // can see it unlisted and remove it as stale.
      staging_in_use().insert(p.string());
      return p;
    }
  }
}

// Removes the staging folder (when it still exists) and forgets it, whatever happened.
class StagingGuard {
 public:
  explicit StagingGuard(fs::path p) : path_(std::move(p)) {}
  ~StagingGuard() {
    staging_in_use().erase(path_.string());
    if (!installed_) {
      // The error code form is needed because this runs in a destructor, often while another
      // exception is on its way.
      std::error_code ec;
      fs::remove_all(path_, ec);
    }
  }
  StagingGuard(const StagingGuard&) = delete;
  StagingGuard& operator=(const StagingGuard&) = delete;
  // Call it once the folder has been renamed to `active`; the destructor then only drops the entry
  // from the in-use set.
  void installed() { installed_ = true; }

 private:
  fs::path path_;
  bool installed_ = false;
};

// Whether a version folder holds a staging folder that a preparation of this process uses.
bool is_in_use(const fs::path& version) {
  // The separator and the staging prefix are part of the comparison, so a folder in use under
  // "v10" does not make "v1" count as in use.
  const std::string prefix = (version / std::string(kStagingPrefix)).string();
  for (const std::string& s : staging_in_use())
    if (s.rfind(prefix, 0) == 0) return true;
  return false;
}

// Once `version` is installed: removes the version folders beside it except the one installed
// most recently before it, so that one step back stays possible and disk use stays bounded. Only
// folders holding an `active` folder count as versions; folders in use are left alone.
void remove_old_versions(const fs::path& version) {
  std::error_code ec;
  std::vector<std::pair<fs::file_time_type, fs::path>> others;
  for (fs::directory_iterator it(version.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path p = it->path();
    if (p == version || !fs::is_directory(p / "active") || is_in_use(p)) continue;
    std::error_code t;
    // This is the time install() set on the folder. If it cannot be read, the version is left out
    // of the list and so is not removed.
    const fs::file_time_type installed = fs::last_write_time(p / "active", t);
    if (!t) others.emplace_back(installed, p);
  }
  // Sorts the oldest first, so the last entry is the most recent. With versions installed on days
  // 1, 3 and 5, day 5 is kept and days 1 and 3 are removed.
  std::sort(others.begin(), others.end());
  if (!others.empty()) others.pop_back();  // the one before
  for (const auto& [_, p] : others) {
    std::error_code rm;
    fs::remove_all(p, rm);
    if (rm) log::line("[LOCAL_ASR] old model version not removed", Value::map({{"error"_kw, rm.message()}}));
  }
}

// Replaces `version`/active with the verified staging folder.
void install(const fs::path& staging, const fs::path& version) {
  const fs::path active = version / "active";
  // A rename cannot replace a folder that still has files in it, so the old set has to go first.
  fs::remove_all(active);
  fs::create_directories(version);
  // Both names lie in the same version folder, so the set appears under its final name in one
  // step, without copying. A failure throws, and the caller's StagingGuard removes the staging
  // folder.
  fs::rename(staging, active);
  // Marks when this set was installed: the order in which old versions are removed. The set is
  // in place already, so a failure here fails nothing.
  std::error_code ec;
  fs::last_write_time(active, fs::file_time_type::clock::now(), ec);
}

LocalAsrArtifactException manifest_failed(std::optional<int> status) {
  return LocalAsrArtifactException("Manifest download failed.", "manifest-download-failed", status);
}

LocalAsrArtifactException manifest_invalid(const std::string& why) {
  return LocalAsrArtifactException("Manifest is invalid: " + why, "manifest-invalid");
}

// No status means that the download stalled; a status is the server's refusal.
LocalAsrArtifactException artifact_failed(std::optional<int> status) {
  return LocalAsrArtifactException("Artifact download failed.", "artifact-download-failed", status);
}

LocalAsrArtifactException checksum_mismatch() {
  return LocalAsrArtifactException("Artifact verification failed.", "artifact-checksum-mismatch");
}

net::HttpRequest get_request(std::string url, std::vector<std::pair<std::string, std::string>> headers) {
  net::HttpRequest r;
  r.method = "GET";
  r.url = std::move(url);
  r.headers = std::move(headers);
  return r;
}

// --- the manifest -------------------------------------------------------------------------------

struct ManifestReply {
  int status = 0;
  std::string body;
  // Records why a chunk was turned down. The status is still 200 then, and the shortened body
  // would otherwise be taken for the manifest.
  bool too_long = false;
};

async::Task<LocalAsrManifest> fetch_manifest(std::shared_ptr<IoArtifactStore> self) {
  auto reply = std::make_shared<ManifestReply>();
  net::HttpBodySink sink;
  sink.on_status = [reply](int status) {
    reply->status = status;
    return status == 200;
  };
  sink.on_chunk = [reply](std::string_view chunk) {
    // Tested before appending, so the body never grows past the limit; a manifest of exactly the
    // limit is accepted.
    if (reply->body.size() + chunk.size() > kMaxManifestBytes) {
      reply->too_long = true;
      return false;
    }
    reply->body.append(chunk);
    return true;
  };
  std::unique_ptr<net::HttpExchange> exchange = net::HttpExchange::start_streamed(
      get_request(IoArtifactStore::artifactUrl_(kManifestObjectPath), self->authHeaders_()), std::move(sink));

  // The timer and the response both try to complete this. The is_completed() tests let the first
  // one win and make the later one do nothing.
  async::Completer<bool> done;  // true: the reply is in; false: the limit passed first
  async::Timer limit = async::Timer::once(kManifestTimeout, [done]() mutable {
    if (!done.is_completed()) done.complete(false);
  });
  exchange->response().then(
      [done](const net::HttpResponse&) mutable {
        if (!done.is_completed()) done.complete(true);
      },
      [done](std::exception_ptr e) mutable {
        if (!done.is_completed()) done.complete_error(std::move(e));
      });
  if (!co_await done.future()) throw manifest_failed(std::nullopt);
  exchange.reset();

  if (reply->status != 200) throw manifest_failed(reply->status);
  if (reply->too_long)
    throw manifest_invalid("The manifest is longer than " + std::to_string(kMaxManifestBytes) + " bytes.");
  const Value json = api::json::read(reply->body);
  if (json.is_nil()) throw manifest_invalid("The manifest is not valid JSON.");
  // A well-formed JSON document can still lack what a manifest needs. The format error is given
  // the "manifest-invalid" code, so callers see the same exception type as for unreadable JSON.
  try {
    co_return LocalAsrManifest::fromJson(json);
  } catch (const ManifestFormatError& e) {
    throw manifest_invalid(e.what());
  }
}

// --- one model download -------------------------------------------------------------------------

struct Download {
  std::string path;
  LocalAsrArtifact artifact;
  std::optional<int> refused_status;  // a status other than 200
  std::unique_ptr<OutFile> file;      // opened once the status is 200
  std::unique_ptr<FileHashWorker::Follower> digest;
  // Counts received bytes, including a chunk that was refused for exceeding the declared size.
  std::int64_t count = 0;
  async::TimePoint last_progress;
  async::Timer stall;
  async::Completer<void> done;

  // Fails the download once no byte has arrived for the limit; re-armed lazily, one timer at a
  // time, from the time of the last progress.
  void watch_stall(const std::shared_ptr<Download>& self) {
    // If the limit were 30 seconds and bytes last came at second 10, the timer set at second 0
    // fires at 30, sees only 20 quiet seconds and sets itself for second 40. Chunks thus only
    // store a time and never touch the timer.
    const async::TimePoint due = last_progress + kDownloadStallLimit;
    // The timer is a member of the download, so a strong reference in its closure would keep the
    // object alive through itself.
    std::weak_ptr<Download> weak = self;
    stall = async::Timer::once(due - async::Loop::current().now(), [weak] {
      std::shared_ptr<Download> d = weak.lock();
      if (!d || d->done.is_completed()) return;
      if (async::Loop::current().now() - d->last_progress >= kDownloadStallLimit) {
        d->done.complete_error(std::make_exception_ptr(artifact_failed(std::nullopt)));
      } else {
        d->watch_stall(d);
      }
    });
  }
};

async::Task<void> download(std::shared_ptr<IoArtifactStore> self, std::string url, std::string path,
                           LocalAsrArtifact artifact) {
  auto d = std::make_shared<Download>();
  d->path = path;
  d->artifact = artifact;
  // Set before the request starts, so waiting for the status counts towards the stall limit as
  // well.
  d->last_progress = async::Loop::current().now();

  net::HttpBodySink sink;
  std::weak_ptr<Download> weak = d;
  std::weak_ptr<IoArtifactStore> store = self;
  sink.on_status = [weak, store](int status) {
    std::shared_ptr<Download> dl = weak.lock();
    std::shared_ptr<IoArtifactStore> owner = store.lock();
    if (!dl || !owner) return false;
    dl->last_progress = async::Loop::current().now();
    if (status != 200) {
      dl->refused_status = status;
      return false;
    }
    // Created only after a 200, so a refused request leaves no file behind.
    dl->file = std::make_unique<OutFile>(dl->path);
    dl->digest = owner->hasher().follow(dl->path);
    return true;
  };
  sink.on_chunk = [weak](std::string_view chunk) {
    std::shared_ptr<Download> dl = weak.lock();
    if (!dl) return false;
    dl->last_progress = async::Loop::current().now();
    dl->count += static_cast<std::int64_t>(chunk.size());
    // Never more than the declared size on disk: the count alone says the file is wrong.
    if (dl->count > dl->artifact.sizeBytes) return false;
    dl->file->write(chunk);
    // Has to follow the write: the follower is told the total that is already in the file.
    dl->digest->written(static_cast<std::uint64_t>(dl->count));
    return true;
  };
  std::unique_ptr<net::HttpExchange> exchange =
      net::HttpExchange::start_streamed(get_request(std::move(url), self->authHeaders_()), std::move(sink));
  d->watch_stall(d);
  exchange->response().then(
      [weak](const net::HttpResponse&) {
        if (std::shared_ptr<Download> dl = weak.lock(); dl && !dl->done.is_completed()) dl->done.complete();
      },
      [weak](std::exception_ptr e) {
        if (std::shared_ptr<Download> dl = weak.lock(); dl && !dl->done.is_completed()) dl->done.complete_error(e);
      });

  try {
    co_await d->done.future();
  } catch (...) {
    // The exchange goes before the file that its chunks are written to.
    exchange.reset();
    d->file.reset();  // closed; the staging folder goes with its file
    throw;
  }
  exchange.reset();
  d->stall.cancel();
  if (d->refused_status) throw artifact_failed(d->refused_status);
  // There is no file if the exchange ended without a 200 status, and a short body fails on the
  // count before a digest is asked for.
  bool ok = d->file && d->count == artifact.sizeBytes;
  if (ok) {
    // Closed before the digest is accepted, because some file systems report a failed write only
    // at this point.
    d->file->close();
    const std::optional<std::string> digest = co_await d->digest->digest();
    // A digest that could not be computed is an empty optional, which never equals the expected
    // text, so it counts as a mismatch.
    ok = digest == artifact.sha256;
  }
  if (!ok) {
    d->file.reset();
    // A failed removal is ignored so that the caller gets the checksum error and not a file system
    // one.
    std::error_code ec;
    fs::remove(path, ec);
    throw checksum_mismatch();
  }
}

// --- preparations -------------------------------------------------------------------------------

fs::path support_root() {
  const std::string dir = support_directory_slot().get()();
  if (dir.empty()) throw std::runtime_error("The application support folder is unknown.");
  // Made absolute so that the returned model paths do not depend on the working directory.
  return fs::absolute(fs::path(dir)) / "local_asr";
}

// Reuses the installed files when each is valid, else downloads them all into a staging folder
// and installs it. Completes with the target paths in the order of `artifacts`.
async::Task<std::vector<std::string>> prepare_in(std::shared_ptr<IoArtifactStore> self, fs::path version,
                                                 std::vector<LocalAsrArtifact> artifacts) {
  const fs::path active = version / "active";
  std::vector<std::string> targets;
  // Only the last part of the object path is kept, so the artifacts of one set need different file
  // names; equal ones would share a target.
  for (const LocalAsrArtifact& a : artifacts) targets.push_back((active / basename(a.objectPath)).string());

  remove_stale_staging(version);
  bool all_valid = true;
  // Stops at the first invalid file. One bad file means downloading the whole set, because
  // install() replaces the `active` folder as a whole.
  for (std::size_t i = 0; i < artifacts.size() && all_valid; ++i)
    all_valid = co_await self->validFile_(targets[i], artifacts[i]);
  if (all_valid) co_return targets;

  const fs::path staging = create_staging(version);
  // Declared before the first download, so an exception from a later step removes the staging
  // folder with the files already in it.
  StagingGuard guard(staging);
  for (const LocalAsrArtifact& a : artifacts)
    co_await download(self, IoArtifactStore::artifactUrl_(a.objectPath), (staging / basename(a.objectPath)).string(),
                      a);
  // The order matters: the guard is released only after the rename succeeded, and old versions are
  // removed only once the new one is in place. Reused files return earlier and remove no versions.
  install(staging, version);
  guard.installed();
  remove_old_versions(version);
  co_return targets;
}

async::Task<LocalAsrArtifacts> prepare_pair(std::shared_ptr<IoArtifactStore> self, fs::path version,
                                            LocalAsrManifest m) {
  // Built before the await: a braced list inside a co_await expression trips g++ 12.
  std::vector<LocalAsrArtifact> artifacts;
  // The order fixes the meaning of the result: paths[0] is the whisper model and paths[1] the vad
  // model.
  artifacts.push_back(m.whisper);
  artifacts.push_back(m.vad);
  const std::vector<std::string> paths = co_await prepare_in(self, version, std::move(artifacts));
  co_return LocalAsrArtifacts{paths[0], paths[1]};
}

async::Task<std::string> prepare_one(std::shared_ptr<IoArtifactStore> self, fs::path version, LocalAsrManifest m) {
  std::vector<LocalAsrArtifact> artifacts;
  artifacts.push_back(m.vad);
  const std::vector<std::string> paths = co_await prepare_in(self, version, std::move(artifacts));
  co_return paths[0];
}

std::string manifest_line(const LocalAsrManifest& m) {
  std::string targets;
  for (const std::string& t : m.platformTargets) targets += (targets.empty() ? "" : ", ") + t;
  return "local_asr_manifest {manifest-version: " + m.manifestVersion + ", runtime: " + m.runtime +
         ", runtime-version: " + m.runtimeVersion + ", whisper-model-id: " + m.whisper.modelId +
         ", whisper-artifact: " + m.whisper.objectPath +
         ", whisper-size-bytes: " + std::to_string(m.whisper.sizeBytes) + ", whisper-sha256: " + m.whisper.sha256 +
         ", vad-model-id: " + m.vad.modelId + ", vad-artifact: " + m.vad.objectPath +
         ", vad-size-bytes: " + std::to_string(m.vad.sizeBytes) + ", vad-sha256: " + m.vad.sha256 +
         ", platform-targets: [" + targets + "], minimum-app-version: " + m.minimumAppVersion + "}";
}

async::Task<Value> prepare_all(std::optional<std::string> token) {
  std::shared_ptr<IoArtifactStore> store = createArtifactStore(std::move(token));
  const LocalAsrManifest manifest = co_await store->fetchManifest();
  const LocalAsrArtifacts artifacts = co_await store->prepare(manifest);
  // Logged only when both models are in place, since a failure above leaves the coroutine first.
  log::write(manifest_line(manifest));
  // The keys are text, not keywords; initialize_impl() finds "whisper-path" through the second
  // lookup of native_value().
  co_return Value::map({{"whisper-path", artifacts.whisperPath},
                        {"vad-path", artifacts.vadPath},
                        {"whisper-model-id", manifest.whisper.modelId},
                        {"vad-model-id", manifest.vad.modelId},
                        {"manifest-version", manifest.manifestVersion}});
}

// Neither checks nor downloads the whisper model, though it reads the same manifest.
async::Task<Value> prepare_vad_only(std::optional<std::string> token) {
  std::shared_ptr<IoArtifactStore> store = createArtifactStore(std::move(token));
  const LocalAsrManifest manifest = co_await store->fetchManifest();
  const std::string path = co_await store->prepareVad(manifest);
  co_return Value::map(
      {{"vad-path", path}, {"vad-model-id", manifest.vad.modelId}, {"manifest-version", manifest.manifestVersion}});
}

}  // namespace

Slot<SupportDirectory>& support_directory_slot() {
  static Slot<SupportDirectory> slot(default_support_directory);
  return slot;
}

IoArtifactStore::IoArtifactStore(std::optional<std::string> token) : token_(std::move(token)) {}

std::string IoArtifactStore::artifactUrl_(std::string_view objectPath) {
  const api::config::Config& c = api::config::current();
  // The object path is encoded as one URL component, and alt=media asks the storage service for
  // the object's content instead of its metadata.
  return c.storage_origin + "/v0/b/" + c.storage_bucket + "/o/" + api::url_encoding::encode_uri_component(objectPath) +
         "?alt=media";
}

// A token given at construction wins. Otherwise the session is asked again for each request, so a
// token renewed between two downloads is picked up. With neither, the request goes out without an
// Authorization header.
std::vector<std::pair<std::string, std::string>> IoArtifactStore::authHeaders_() const {
  std::optional<std::string> token = token_;
  if (!token) {
    const Value signed_in = api::auth::session::id_token();
    if (signed_in.is_string()) token = std::string(signed_in.as_string());
  }
  if (!token) return {};
  return {{"Authorization", "Bearer " + *token}};
}

async::Future<LocalAsrManifest> IoArtifactStore::fetchManifest() { return fetch_manifest(shared_from_this()); }

async::Future<LocalAsrArtifacts> IoArtifactStore::prepare(LocalAsrManifest manifest) {
  // Versions of one model are sibling folders, which remove_old_versions() relies on when it scans
  // the parent. An unknown support folder throws from this call itself, not through the returned
  // future.
  const fs::path version = support_root() / manifest.whisper.modelId / manifest.manifestVersion;
  return prepare_pair(shared_from_this(), version, std::move(manifest));
}

async::Future<std::string> IoArtifactStore::prepareVad(LocalAsrManifest manifest) {
  // The extra "vad" level gives this one-file set its own `active` folder, apart from the one that
  // prepare() replaces.
  const fs::path version = support_root() / "vad" / manifest.vad.modelId / manifest.manifestVersion;
  return prepare_one(shared_from_this(), version, std::move(manifest));
}

async::Future<bool> IoArtifactStore::validFile_(std::string path, LocalAsrArtifact artifact) {
  std::error_code ec;
  const bool is_file = fs::is_regular_file(path, ec);
  // The size is compared first because it is cheap; only a file of the right length is read for
  // its digest.
  const std::uintmax_t size = is_file ? fs::file_size(path, ec) : 0;
  if (!is_file || ec || size != static_cast<std::uintmax_t>(artifact.sizeBytes))
    return async::Future<bool>::ready(false);

  async::Completer<bool> done;
  // A missing digest gives false and leads to a new download, while an exception from the worker
  // fails the future and with it the preparation.
  hasher()
      .hash(std::move(path))
      .then([done, expected = std::move(artifact.sha256)](
                const FileHashWorker::Digest& digest) mutable { done.complete(digest && *digest == expected); },
            [done](std::exception_ptr e) mutable { done.complete_error(std::move(e)); });
  return done.future();
}

FileHashWorker& IoArtifactStore::hasher() {
  // Created at first use and then shared by the checks and downloads of this store.
  if (!hasher_) hasher_ = std::make_unique<FileHashWorker>();
  return *hasher_;
}

std::shared_ptr<IoArtifactStore> createArtifactStore(std::optional<std::string> token) {
  // The store has to be owned by a shared_ptr: its methods call shared_from_this() to stay alive
  // while their coroutines run, and that throws for an object held otherwise.
  return std::make_shared<IoArtifactStore>(std::move(token));
}

async::Future<Value> prepareLocalAsrArtifacts(std::optional<std::string> token) {
  return prepare_all(std::move(token));
}

async::Future<Value> prepareLocalAsrVadArtifact(std::optional<std::string> token) {
  return prepare_vad_only(std::move(token));
}

}  // namespace zorva::app::audio::local_asr
