/*
 * Serves pictures from a folder on disk and downloads those it lacks. A load asks the index for
 * its key; a recent entry with the same address and a present file answers it, otherwise the body
 * streams into a partial file, is test-decoded, renamed to the key's file name and recorded. The
 * loop thread runs the downloads and owns the table of running loads, while one worker thread owns
 * the database and does the decoding. The two exchange closures: work is queued to the worker and
 * its result is posted back, to be dropped if the cache has gone by then.
 */
#include "platform/image_cache/image_cache.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QCryptographicHash>
#include <QImageReader>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "core/async_loop.h"
#include "core/error.h"
#include "core/log.h"
#include "net/http_exchange.h"

namespace zorva::platform {

namespace fs = std::filesystem;

namespace {

constexpr const char* kIndexName = "index.sqlite3";

// What a lookup brings back. fetched_at is in milliseconds since the epoch; put() ignores it and
// stamps the row with its own `now`.
struct Entry {
  std::string url;
  std::string file;
  std::int64_t fetched_at = 0;
};

// The key travels with the file name so that the loop thread can spare a file whose key is being
// downloaded again.
struct Evicted {
  std::string key;
  std::string file;
};

// The index database, touched only on the worker thread. Without a database (none was asked for,
// or it could not be made) every lookup misses and nothing is recorded: pictures still load,
// uncached. A database that turns out unreadable is replaced by an empty one, and the picture
// files it named are removed with it.
class Index {
 public:
  explicit Index(std::optional<fs::path> file) : file_(std::move(file)) {
    if (!file_) return;
    // Opening alone proves little, since SQLite reads the file lazily; healthy() makes the first
    // real read.
    if (!open() || !healthy()) recreate();
  }
  ~Index() { sqlite3_close(db_); }
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  std::optional<Entry> find(const std::string& key) {
    std::optional<Entry> found;
    // SQLite's column text lasts only until the next step or finalize, so the row is copied into
    // strings inside the callback.
    run("SELECT url, file, fetched_at FROM entries WHERE key = ?1", {key}, [&](sqlite3_stmt* s) {
      found = Entry{column(s, 0), column(s, 1), sqlite3_column_int64(s, 2)};
    });
    return found;
  }

  void forget(const std::string& key) { run("DELETE FROM entries WHERE key = ?1", {key}); }

  // Only used_at moves. fetched_at stays, so a picture shown daily still expires kMaxAge after its
  // download.
  void touch(const std::string& key, std::int64_t now) {
    run("UPDATE entries SET used_at = ?2 WHERE key = ?1", {key, now});
  }

  // Records the entry, then drops what is too old or beyond the entry limit (least recently used
  // first) and answers with the dropped entries, whose files the caller removes.
  std::vector<Evicted> put(const std::string& key, const Entry& e, std::int64_t size, std::int64_t now,
                           std::int64_t oldest, std::int64_t max_entries) {
    // ?5 fills both times, so a new picture counts as just used. Replacing a row gives it a new
    // rowid, which breaks ties between equal used_at values below.
    run("INSERT OR REPLACE INTO entries (key, url, file, size, fetched_at, used_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        {key, e.url, e.file, size, now});
    std::vector<Evicted> evicted;
    auto collect = [&](sqlite3_stmt* s) { evicted.push_back(Evicted{column(s, 0), column(s, 1)}); };
    // Expired rows go first, so they do not take up places under the entry limit.
    run("DELETE FROM entries WHERE fetched_at < ?1 RETURNING key, file", {oldest}, collect);
    // LIMIT -1 means no limit, and OFFSET skips the rows to keep. With a limit of 1000 and 1001
    // rows, the 1000 most recently used are skipped and the last one is deleted.
    run("DELETE FROM entries WHERE key IN (SELECT key FROM entries ORDER BY used_at DESC, rowid DESC"
        " LIMIT -1 OFFSET ?1) RETURNING key, file",
        {max_entries}, collect);
    return evicted;
  }

  bool recreated() const { return recreated_; }

 private:
  using Param = std::variant<std::string, std::int64_t>;

  bool open() {
    // NOMUTEX drops SQLite's own locking on the connection, which holds only while a single thread
    // uses it.
    if (sqlite3_open_v2(file_->c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
      // A failed open can still hand back a handle that has to be closed. The null left in db_ is
      // what run() takes as "no database".
      sqlite3_close(db_);
      db_ = nullptr;
      return false;
    }
    return true;
  }

  // quick_check answers with the single row "ok" for a sound file and with descriptions of the
  // damage otherwise. The table is created only after that, so a new empty file passes as well.
  bool healthy() {
    bool ok = false;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, "PRAGMA quick_check", -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW)
      ok = column(s, 0) == "ok";
    sqlite3_finalize(s);
    return ok && sqlite3_exec(db_,
                              "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, url TEXT NOT NULL,"
                              " file TEXT NOT NULL, size INTEGER NOT NULL, fetched_at INTEGER NOT NULL,"
                              " used_at INTEGER NOT NULL)",
                              nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  // Starts over with an empty index: the old database goes, and with it every picture file, since
  // none of them is named by an entry any more.
  void recreate() {
    // The connection is closed before its file is deleted. The sweep takes the regular files
    // directly in the folder, the database among them, and leaves subfolders alone.
    sqlite3_close(db_);
    db_ = nullptr;
    recreated_ = true;
    std::error_code ec;
    for (const fs::directory_entry& f : fs::directory_iterator(file_->parent_path(), ec)) {
      if (f.is_regular_file(ec)) fs::remove(f.path(), ec);
    }
    // One new attempt only. If it fails too, db_ stays null and the index runs on with every
    // lookup missing.
    if (!open() || !healthy()) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }

  static std::string column(sqlite3_stmt* s, int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return text ? std::string(text) : std::string();
  }

  // Runs one statement, binding the parameters in order from ?1 and calling `row` for each result
  // row. Errors are not reported to the caller: a failed lookup looks like a miss.
  void run(const char* sql, std::initializer_list<Param> params, const std::function<void(sqlite3_stmt*)>& row = {}) {
    if (!db_) return;
    sqlite3_stmt* s = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql, -1, &s, nullptr);
    if (rc == SQLITE_OK) {
      int i = 1;
      for (const Param& p : params) {
        if (const auto* text = std::get_if<std::string>(&p)) {
          // SQLITE_TRANSIENT makes SQLite take its own copy of the text.
          sqlite3_bind_text(s, i++, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int64(s, i++, std::get<std::int64_t>(p));
        }
      }
      while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
        if (row) row(s);
      }
    }
    // This has to come before recreate(): sqlite3_close() refuses to close a connection that still
    // has an unfinalized statement.
    sqlite3_finalize(s);
    // Damage found while in use: this answer is lost, the next one comes from a fresh index.
    if (rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB) recreate();
  }

  std::optional<fs::path> file_;
  sqlite3* db_ = nullptr;
  bool recreated_ = false;
};

// Whether the file at `path` is a picture that can be shown: a known format, at most kMaxSide on
// each side, decoding within the allocation limit. The reason when it is not.
std::optional<std::string> picture_fault(const fs::path& path) {
  // The content decides the format, because the partial file's name carries no picture extension.
  QImageReader reader(QString::fromStdString(path.string()));
  reader.setDecideFormatFromContent(true);
  reader.setAllocationLimit(ImageCache::kAllocationLimitMiB);
  if (!reader.canRead()) return "The image could not be decoded.";
  // The size is checked before any pixels are decoded: 8192 on a side passes, 8193 does not. A
  // format that cannot tell its size gives an invalid one, which passes here and is left to the
  // allocation limit. At four bytes a pixel, 8192 by 8192 comes to exactly 256 MiB.
  const QSize size = reader.size();
  if (size.width() > ImageCache::kMaxSide || size.height() > ImageCache::kMaxSide)
    return "The image is larger than " + std::to_string(ImageCache::kMaxSide) + " pixels on a side.";
  if (reader.read().isNull()) return "The image could not be decoded.";
  return std::nullopt;
}

// The one thread that owns the index. Messages run in the order sent; the destructor lets the
// queued ones finish, then joins.
class IndexWorker {
 public:
  explicit IndexWorker(std::optional<fs::path> file) : thread_([this, file = std::move(file)] { run(file); }) {}
  ~IndexWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the mutex, so that the worker cannot miss it between testing its wait condition
      // and going to sleep.
      stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  IndexWorker(const IndexWorker&) = delete;
  IndexWorker& operator=(const IndexWorker&) = delete;

  void send(std::function<void(Index&)> message) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(std::move(message));
    }
    wake_.notify_one();
  }

 private:
  void run(const std::optional<fs::path>& file) {
    // A local of the thread function, so the database is opened, used and closed on this one
    // thread.
    Index index(file);
    if (index.recreated()) log::write("[IMAGE] image cache index was unreadable and has been recreated");
    for (;;) {
      std::function<void(Index&)> message;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        // The wait ends with an empty queue only when stopping, so messages already queued run
        // before the thread leaves.
        if (queue_.empty()) return;
        message = std::move(queue_.front());
        queue_.pop_front();
      }
      // Called with the mutex released, so a slow decode or query does not hold up send() on the
      // loop thread.
      message(index);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(Index&)>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the queue exists
};

// Reads the current loop's clock, so it belongs on the loop thread; messages to the worker carry
// the times they need as values.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             async::Loop::current().clock().wall_now().time_since_epoch())
      .count();
}

std::exception_ptr failure(const std::string& message) { return std::make_exception_ptr(Error(message)); }

// Whether a file can be made in `folder` (creating the folder when missing).
bool writable(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (!fs::is_directory(folder, ec)) return false;
  // Making a real file settles the question where permission bits might not, as on a read-only
  // mount. The inner scope closes the probe before it is removed.
  const fs::path probe = folder / ".probe";
  bool ok = false;
  {
    std::ofstream out(probe, std::ios::binary | std::ios::trunc);
    ok = static_cast<bool>(out);
  }
  fs::remove(probe, ec);
  return ok;
}

// Other 3xx statuses, such as 304, are not followed and end as a failed download.
bool is_redirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

}  // namespace

struct ImageCache::State : std::enable_shared_from_this<ImageCache::State> {
  // One running load. The table and the pending callbacks share it, so it can outlive its place in
  // the table until the last callback lets go.
  struct Flight {
    std::string url;      // what the caller asked for (the entry's address)
    std::string current;  // where the latest request of a redirect chain went
    int redirects = 0;
    async::Completer<fs::path> done;
    std::unique_ptr<net::HttpExchange> exchange;
    async::Timer deadline;
    fs::path part;
    std::ofstream out;
    std::int64_t size = 0;
    int status = 0;
    bool oversized = false;
  };

  // Abandons the downloads still running: their transfers stop and their partial files go.
  ~State() {
    // The exchange goes before the stream and the file, since its sink writes through the flight's
    // stream.
    for (const auto& [key, f] : flights) {
      f->deadline.cancel();
      f->exchange.reset();
      f->out.close();
      std::error_code ignored;
      if (!f->part.empty()) fs::remove(f->part, ignored);
    }
  }

  fs::path folder;
  std::int64_t max_entries = 0;
  std::unique_ptr<QTemporaryDir> stand_in;  // the folder, when the one given cannot be written
  // Declared after stand_in and so destroyed before it: the worker has finished reading pictures
  // when the temporary folder is deleted.
  std::unique_ptr<IndexWorker> worker;
  // Taken on the loop thread when the state is built, which therefore needs a current loop.
  // Messages carry a copy, so the worker can post without touching State.
  async::Poster poster = async::Loop::current().poster();
  std::map<std::string, std::shared_ptr<Flight>> flights;

  // Runs `fn` on the worker, then `back` with its result on the loop while the cache lives.
  template <class R>
  void ask(std::function<R(Index&)> fn, std::function<void(State&, R)> back) {
    // `fn` runs on another thread and must work on copies, never on State. The weak pointer is
    // locked only back on the loop, where it keeps State alive for the length of `back`.
    std::weak_ptr<State> weak = weak_from_this();
    worker->send([weak, poster = poster, fn = std::move(fn), back = std::move(back)](Index& index) mutable {
      R result = fn(index);
      poster.post([weak, back = std::move(back), result = std::move(result)]() mutable {
        if (const std::shared_ptr<State> s = weak.lock()) back(*s, std::move(result));
      });
    });
  }

  void finish(const std::string& key, const std::shared_ptr<Flight>& f, std::exception_ptr error) {
    // The flight leaves the table before its future completes, so a load made in answer starts
    // afresh instead of joining a finished one. Comparing the pointers keeps a flight from
    // removing another registered under the same key.
    const auto it = flights.find(key);
    if (it != flights.end() && it->second == f) flights.erase(it);
    f->deadline.cancel();
    f->exchange.reset();
    if (f->out.is_open()) f->out.close();
    if (error) {
      std::error_code ignored;
      // `part` is empty when the load never got as far as a download, or once store() has moved
      // the file into place.
      if (!f->part.empty()) fs::remove(f->part, ignored);
      f->done.complete_error(error);
    } else {
      f->done.complete(folder / file_name(key));
    }
  }

  void start(const std::string& key, const std::shared_ptr<Flight>& f) {
    ask<std::optional<Entry>>([key](Index& index) { return index.find(key); },
                              [key, f](State& s, std::optional<Entry> entry) { s.found(key, f, std::move(entry)); });
  }

  void found(const std::string& key, const std::shared_ptr<Flight>& f, std::optional<Entry> entry) {
    std::error_code ec;
    const std::int64_t now = now_ms();
    // kMaxAge is 720 hours, or 2,592,000,000 ms: an entry one millisecond younger is fresh, one of
    // exactly that age is fetched again.
    const bool fresh = entry && now - entry->fetched_at < std::chrono::milliseconds(kMaxAge).count();
    // The file is looked for as well, because it can vanish while its row remains; the load then
    // downloads it and put() replaces the row.
    if (fresh && entry->url == f->url && fs::is_regular_file(folder / entry->file, ec)) {
      worker->send([key, now](Index& index) { index.touch(key, now); });
      finish(key, f, nullptr);
      return;
    }
    begin_download(key, f);
  }

  void begin_download(const std::string& key, const std::shared_ptr<Flight>& f) {
    // Shared by all caches in the process, so no two downloads in it write to the same partial
    // file.
    static std::atomic<std::uint64_t> next_part{0};
    f->part = folder / (file_name(key) + ".part" + std::to_string(++next_part));
    f->current = f->url;
    std::weak_ptr<State> weak = weak_from_this();
    // Started once for the download, not per request, so a whole redirect chain shares the 30
    // seconds.
    f->deadline = async::Timer::once(kDownloadTimeout, [weak, key, f] {
      if (const std::shared_ptr<State> s = weak.lock()) s->finish(key, f, failure("The image download timed out."));
    });
    request(key, f);
  }

  // One request of the download: the first, or the next of a redirect chain.
  void request(const std::string& key, const std::shared_ptr<Flight>& f) {
    // Each request starts with an empty file. Closing a stream that was never opened sets its fail
    // bit, which the successful open clears again.
    f->out.close();
    f->out.open(f->part, std::ios::binary | std::ios::trunc);
    if (!f->out) {
      finish(key, f, failure("The image cache could not write its folder."));
      return;
    }
    f->size = 0;
    f->status = 0;
    net::HttpBodySink sink;
    // The exchange that receives the sink is owned by the flight, so the sink borrows the flight;
    // a shared pointer here would make the two own each other.
    Flight* raw = f.get();
    sink.on_status = [raw](int status) {
      raw->status = status;
      // Only a 200 has a body worth keeping. The recorded status tells answered() whether to
      // follow a redirect or fail.
      return status == 200;
    };
    sink.on_chunk = [raw](std::string_view chunk) {
      // Counted before writing, so the chunk that crosses the limit never reaches the file. The
      // limit is 33,554,432 bytes: a body of exactly that size passes, one byte more does not.
      raw->size += static_cast<std::int64_t>(chunk.size());
      if (static_cast<std::size_t>(raw->size) > kMaxBodyBytes) {
        raw->oversized = true;
        return false;
      }
      raw->out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (!raw->out) throw Error("The image cache could not write the picture.");
      return true;
    };
    net::HttpRequest r;
    r.method = "GET";
    r.url = f->current;
    try {
      f->exchange = net::HttpExchange::start_streamed(std::move(r), std::move(sink));
    } catch (...) {
      // An exception from starting the request becomes the load's failure instead of escaping into
      // the loop callback that led here.
      finish(key, f, std::current_exception());
      return;
    }
    std::weak_ptr<State> weak = weak_from_this();
    f->exchange->response().then(
        [weak, key, f](const net::HttpResponse& response) {
          if (const std::shared_ptr<State> s = weak.lock()) s->answered(key, f, response);
        },
        [weak, key, f](std::exception_ptr e) {
          if (const std::shared_ptr<State> s = weak.lock()) s->finish(key, f, e);
        });
  }

  void answered(const std::string& key, const std::shared_ptr<Flight>& f, const net::HttpResponse& response) {
    if (is_redirect(f->status)) {
      const std::optional<std::string> location = response.header("location");
      if (!location || location->empty()) {
        finish(key, f, failure("The image download was redirected nowhere."));
        return;
      }
      // Counted before the comparison: five redirects are followed, making six requests at most,
      // and the sixth redirect fails.
      if (++f->redirects > kMaxRedirects) {
        finish(key, f, failure("The image download was redirected too many times."));
        return;
      }
      // A relative location is resolved against the address that sent it: from /a/b.png, "c.png"
      // leads to /a/c.png. f->url keeps the address asked for, which is what the index stores and
      // later loads compare.
      const QUrl next = QUrl(QString::fromStdString(f->current)).resolved(QUrl(QString::fromStdString(*location)));
      f->current = next.toString(QUrl::FullyEncoded).toStdString();
      request(key, f);
      return;
    }
    downloaded(key, f);
  }

  void downloaded(const std::string& key, const std::shared_ptr<Flight>& f) {
    // Closing flushes the last buffered bytes; a write error at that point shows in the fail()
    // test below.
    f->out.close();
    // The status is tested before the size, since a response whose body was turned away also has
    // size 0 and would be reported as empty.
    if (f->status != 200) {
      finish(key, f, failure("The image download failed with status " + std::to_string(f->status) + "."));
      return;
    }
    if (f->oversized) {
      finish(key, f, failure("The image is too large."));
      return;
    }
    if (f->size == 0 || f->out.fail()) {
      finish(key, f, failure("The image download was empty or could not be written."));
      return;
    }
    // The time limit covers the transfer, not the wait for the worker or the decoding.
    f->deadline.cancel();
    // Decoding can be slow, so it runs on the worker, with a copy of the path and no use of the
    // index.
    ask<std::optional<std::string>>([part = f->part](Index&) { return picture_fault(part); },
                                    [key, f](State& s, std::optional<std::string> fault) {
                                      if (fault) {
                                        s.finish(key, f, failure(*fault));
                                      } else {
                                        s.store(key, f);
                                      }
                                    });
  }

  void store(const std::string& key, const std::shared_ptr<Flight>& f) {
    std::error_code ec;
    const std::string name = file_name(key);
    // Both names are in one folder, so the rename replaces an earlier picture in one step. The row
    // is written only afterwards: if the run ends in between, the file has no new row and a later
    // load simply fetches again.
    fs::rename(f->part, folder / name, ec);
    if (ec) {
      finish(key, f, failure("The image cache could not store the picture."));
      return;
    }
    f->part.clear();
    const Entry entry{f->url, name, 0};
    const std::int64_t size = f->size;
    const std::int64_t now = now_ms();
    const std::int64_t oldest = now - std::chrono::milliseconds(kMaxAge).count();
    ask<std::vector<Evicted>>([key, entry, size, now, oldest, limit = max_entries](
                                  Index& index) { return index.put(key, entry, size, now, oldest, limit); },
                              [key, f](State& s, std::vector<Evicted> evicted) {
                                s.finish(key, f, nullptr);
                                s.remove(evicted);
                              });
  }

  // Removes the files of evicted entries, except those a download is about to replace.
  void remove(const std::vector<Evicted>& evicted) {
    for (const Evicted& e : evicted) {
      // A key in flight is skipped because its new picture may already be under that name with its
      // row still queued. A name with a slash could lead out of the folder, so it is left alone.
      if (flights.contains(e.key) || e.file.empty() || e.file.find('/') != std::string::npos) continue;
      std::error_code ignored;
      fs::remove(folder / e.file, ignored);
    }
  }
};

ImageCache::ImageCache(fs::path folder, std::size_t max_entries) : state_(std::make_shared<State>()) {
  state_->max_entries = static_cast<std::int64_t>(max_entries);
  // Stays empty for the temporary folder. The worker is started all the same, since it also does
  // the decoding check.
  std::optional<fs::path> index;
  if (writable(folder)) {
    state_->folder = folder;
    index = folder / kIndexName;
  } else {
    state_->stand_in = std::make_unique<QTemporaryDir>();
    state_->folder = state_->stand_in->path().toStdString();
    log::line("[IMAGE] image cache folder cannot be written; images load without caching",
              Value::map({{"folder"_kw, folder.string()}}));
  }
  state_->worker = std::make_unique<IndexWorker>(std::move(index));
}

// Dropping the last reference to State joins the worker, so this can wait for queued messages to
// finish.
ImageCache::~ImageCache() = default;

fs::path ImageCache::default_folder() {
  return fs::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString()) / "images";
}

fs::path ImageCache::folder() const { return state_->folder; }

// Tells only which folder is in use: it is true for a writable folder even when no database could
// be opened there.
bool ImageCache::persistent() const { return !state_->stand_in; }

async::Future<fs::path> ImageCache::load(const std::string& key, const std::string& url) {
  State& s = *state_;
  const auto it = s.flights.find(key);
  if (it != s.flights.end()) {
    if (it->second->url == url) return it->second->done.future();
    // Another address under this key is on its way: replace it once that one has settled, so
    // the two never write the key's file at once.
    async::Completer<fs::path> done;
    // `again` uses `this`, which is valid only while the state lives, hence the test of the weak
    // pointer first. If the cache is gone, `done` never completes.
    std::weak_ptr<State> weak = state_;
    auto again = [this, weak, key, url, done]() mutable {
      if (weak.expired()) return;
      load(key, url).then([done](const fs::path& p) mutable { done.complete(p); },
                          [done](std::exception_ptr e) mutable { done.complete_error(e); });
    };
    // Success and failure of the earlier load both lead on, since its outcome says nothing about
    // the new address. The repeated load() goes through the table again and may share or wait for
    // a newer flight.
    it->second->done.future().then([again](const fs::path&) mutable { again(); },
                                   [again](std::exception_ptr) mutable { again(); });
    return done.future();
  }
  auto f = std::make_shared<State::Flight>();
  f->url = url;
  // Registered before the lookup is queued, so a second load of the key finds this flight even
  // before the worker has answered.
  s.flights.emplace(key, f);
  s.start(key, f);
  return f->done.future();
}

void ImageCache::discard(const std::string& key) {
  State& s = *state_;
  // A running download will replace the file and the row itself.
  if (s.flights.contains(key)) return;
  std::error_code ignored;
  fs::remove(s.folder / file_name(key), ignored);
  // Queued before any later load's lookup, which therefore finds no entry.
  s.worker->send([key](Index& index) { index.forget(key); });
}

const std::shared_ptr<ImageCache>& ImageCacheService::cache() {
  // Building the cache takes the current loop's poster, so the first call has to come on the loop
  // thread. Later calls return the same cache.
  if (!cache_) cache_ = std::make_shared<ImageCache>(folder_);
  return cache_;
}

// Gives 64 lowercase hex digits for any key, so keys that are long, empty or hold slashes still
// make valid file names.
std::string ImageCache::file_name(const std::string& key) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex();
  return digest.toStdString();
}

}  // namespace zorva::platform
