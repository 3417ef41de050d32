/*
 * Hashes files chunk by chunk on a background thread and hands each digest back to the loop. add()
 * stores a completer under a new id and queues a job; run() takes the first job with work, lets
 * step() read one chunk without the lock, then requeues the job or posts its result to
 * LoopSide::finish(). A Follower reaches its job by id through `followed` and raises the length
 * that run() takes as its limit. The mutex guards the queue, that map and the writer's fields.
 */
#include "app/audio/file_hash_worker.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <utility>
#include <vector>

#include "core/async_loop.h"
#include "core/error.h"

namespace zorva::app::audio::local_asr {

namespace {

constexpr std::size_t kHashChunkBytes = std::size_t{1} << 20;
constexpr const char* kHashWorkerStopped = "The file hash worker stopped.";

// A running SHA-256 (the process already carries libcrypto through the HTTP client).
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (!ctx_ || EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr) != 1)
      throw std::runtime_error("SHA-256 is unavailable.");
  }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void add(std::string_view bytes) { EVP_DigestUpdate(ctx_, bytes.data(), bytes.size()); }

  // Finalizes the context, so it can be called once per object and no add() may follow. Each byte
  // gives two digits, high half first: 0xA7 becomes "a7", and the 32-byte digest 64 characters.
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, digest, &n);
    static const char* const kHex = "0123456789abcdef";
    std::string out;
    out.reserve(2 * n);
    for (unsigned int i = 0; i < n; ++i) {
      out.push_back(kHex[digest[i] >> 4]);
      out.push_back(kHex[digest[i] & 0xf]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* ctx_;
};

}  // namespace

// One file to hash. `written` and `ended` are the writer's, under Shared::mutex; the rest is the
// worker thread's alone.
struct FileHashWorker::Job {
  std::uint64_t id = 0;
  std::string path;
  bool following = false;
  std::uint64_t written = 0;
  bool ended = false;

  int fd = -1;
  bool opened = false;
  std::uint64_t hashed = 0;
  Sha256 digest;

  ~Job() {
    if (fd >= 0) ::close(fd);
  }
  // Whether a chunk of work can be done now. REQUIRES: the mutex is held.
  bool ready() const { return !following || ended || hashed < written; }
};

struct FileHashWorker::Shared {
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::shared_ptr<FileHashWorker::Job>> jobs;  // waiting their turn; the one in work is not here
  std::map<std::uint64_t, std::shared_ptr<FileHashWorker::Job>> followed;  // by id, for the writer's updates
  bool stopping = false;
  async::Poster poster;
  std::weak_ptr<LoopSide> loopSide;

  // Worker thread: one job's chunk at a time until stopped.
  void run();
  // One chunk of `job` (reads at most up to `limit`); the digest once it is done.
  static std::optional<Digest> step(FileHashWorker::Job& job, std::uint64_t limit, bool ended);
};

struct FileHashWorker::LoopSide {
  std::map<std::uint64_t, async::Completer<Digest>> pending;
  std::uint64_t nextId = 1;

  // Takes the completer out of the map before completing it, so whatever the completion sets off
  // finds the entry gone. An id no longer pending is ignored.
  void finish(std::uint64_t id, Digest digest) {
    auto it = pending.find(id);
    if (it == pending.end()) return;
    async::Completer<Digest> done = std::move(it->second);
    pending.erase(it);
    done.complete(std::move(digest));
  }
};

// The two levels of optional tell the outcomes apart: nullopt means more to do, a result holding
// an empty Digest means the file was unreadable, and one holding text is the finished hash.
// `limit` and `ended` are copies taken under the lock; reading the job's own fields here would
// race with the writer.
std::optional<FileHashWorker::Digest> FileHashWorker::Shared::step(FileHashWorker::Job& job, std::uint64_t limit,
                                                                   bool ended) {
  if (!job.opened) {
    job.opened = true;
    job.fd = ::open(job.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (job.fd >= 0) ::posix_fadvise(job.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  if (job.fd < 0) return Digest();
  if (job.hashed >= limit) {
    // A followed file that has caught up with its writer is done only once the writer ended.
    if (ended) return Digest(job.digest.hex());
    return std::nullopt;
  }
  // The minimum is taken in 64 bits before narrowing. With 2.5 MiB published and 2 MiB hashed the
  // buffer is 512 KiB; a whole file's limit is the 64-bit maximum, so it gets the full 1 MiB.
  std::vector<char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(limit - job.hashed, kHashChunkBytes)));
  ssize_t n;
  do {
    n = ::pread(job.fd, buffer.data(), buffer.size(), static_cast<off_t>(job.hashed));
  } while (n < 0 && errno == EINTR);
  if (n < 0) return Digest();
  if (n == 0) {
    // The end of a whole file; a followed file shorter than published is unreadable.
    if (!job.following) return Digest(job.digest.hex());
    return Digest();
  }
  job.digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  job.hashed += static_cast<std::uint64_t>(n);
  return std::nullopt;
}

void FileHashWorker::Shared::run() {
  for (;;) {
    std::shared_ptr<FileHashWorker::Job> job;
    std::uint64_t limit = 0;
    bool ended = false;
    {
      std::unique_lock lock(mutex);
      auto ready = jobs.end();
      // The lock is held from the last predicate check to the erase below, so the iterator stays
      // valid. A followed file waiting for its writer is passed over and does not block the jobs
      // behind it.
      wake.wait(lock, [&] {
        ready = std::find_if(jobs.begin(), jobs.end(),
                             [](const std::shared_ptr<FileHashWorker::Job>& j) { return j->ready(); });
        return stopping || ready != jobs.end();
      });
      if (stopping) return;
      job = *ready;
      // Off the queue but still in `followed`, a job in work keeps receiving written() and end();
      // what they change counts from its next turn.
      jobs.erase(ready);
      // A whole file has no limit and counts as ended, so it runs to the end of the file. A
      // followed one with 3 MiB written takes three turns of full reads, then rests until more is
      // published or end() earns it a last turn that yields the digest.
      limit = job->following ? job->written : std::numeric_limits<std::uint64_t>::max();
      ended = !job->following || job->ended;
    }
    std::optional<Digest> result = step(*job, limit, ended);
    std::lock_guard lock(mutex);
    if (!result) {
      // Goes to the back, so two long files alternate chunk by chunk. No notify is needed: this
      // same thread checks the queue again before it sleeps.
      jobs.push_back(std::move(job));
      continue;
    }
    followed.erase(job->id);
    // Only the id, the digest and a weak reference cross: dropped here, they release nothing of
    // the loop's.
    poster.post([weak = loopSide, id = job->id, digest = std::move(*result)]() mutable {
      if (const std::shared_ptr<LoopSide> side = weak.lock()) side->finish(id, std::move(digest));
    });
  }
}

FileHashWorker::FileHashWorker() : shared_(std::make_shared<Shared>()), loopSide_(std::make_shared<LoopSide>()) {
  shared_->poster = async::Loop::current().poster();
  shared_->loopSide = loopSide_;
}

FileHashWorker::~FileHashWorker() {
  {
    std::lock_guard lock(shared_->mutex);
    shared_->stopping = true;
  }
  shared_->wake.notify_all();
  // Joined before the completers fail, so no further post can come. A digest posted earlier but
  // not yet delivered loses to the failure below.
  if (thread_.joinable()) thread_.join();
  std::map<std::uint64_t, async::Completer<Digest>> pending = std::exchange(loopSide_->pending, {});
  for (auto& [id, done] : pending) done.complete_error(std::make_exception_ptr(Error(kHashWorkerStopped)));
}

async::Future<FileHashWorker::Digest> FileHashWorker::add(std::string path, bool following, std::uint64_t& id) {
  id = loopSide_->nextId++;
  async::Completer<Digest> done;
  loopSide_->pending.emplace(id, done);
  auto job = std::make_shared<FileHashWorker::Job>();
  job->id = id;
  job->path = std::move(path);
  job->following = following;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->jobs.push_back(job);
    if (following) shared_->followed.emplace(id, job);
  }
  // Started once the job is queued: a new thread tests the predicate before it sleeps, so the job
  // is found even if the notify reaches nobody.
  if (!thread_.joinable()) thread_ = std::thread([shared = shared_] { shared->run(); });
  shared_->wake.notify_one();
  return done.future();
}

async::Future<FileHashWorker::Digest> FileHashWorker::hash(std::string path) {
  std::uint64_t id = 0;
  return add(std::move(path), false, id);
}

std::unique_ptr<FileHashWorker::Follower> FileHashWorker::follow(std::string path) {
  std::uint64_t id = 0;
  async::Future<Digest> digest = add(std::move(path), true, id);
  return std::make_unique<Follower>(shared_, id, std::move(digest));
}

// Sharing ownership of Shared lets a Follower outlive the worker: its calls still lock a live
// mutex, though no thread reads what they set.
FileHashWorker::Follower::Follower(std::shared_ptr<Shared> shared, std::uint64_t id, async::Future<Digest> digest)
    : shared_(std::move(shared)), id_(id), digest_(std::move(digest)) {}

FileHashWorker::Follower::~Follower() { end(); }

void FileHashWorker::Follower::written(std::uint64_t total) {
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->followed.find(id_);
    if (it == shared_->followed.end()) return;
    it->second->written = total;
  }
  shared_->wake.notify_one();
}

void FileHashWorker::Follower::end() {
  if (ended_) return;
  ended_ = true;
  {
    std::lock_guard lock(shared_->mutex);
    auto it = shared_->followed.find(id_);
    if (it == shared_->followed.end()) return;
    it->second->ended = true;
  }
  shared_->wake.notify_one();
}

async::Future<FileHashWorker::Digest> FileHashWorker::Follower::digest() {
  end();
  return digest_;
}

// Works without the worker or its queue. An empty file gives the hash of no bytes, not nullopt; a
// failed read discards what was hashed so far.
std::optional<std::string> sha256_of_file(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  Sha256 digest;
  std::vector<char> buffer(kHashChunkBytes);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      ::close(fd);
      return std::nullopt;
    }
    digest.add(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
  }
  ::close(fd);
  return digest.hex();
}

}  // namespace zorva::app::audio::local_asr
