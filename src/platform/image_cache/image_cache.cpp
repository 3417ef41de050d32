#include "platform/image_cache/image_cache.h"

#include <sqlite3.h>

#include <QByteArray>
#include <QCryptographicHash>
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

#include "core/async_loop.h"
#include "core/error.h"
#include "net/http_exchange.h"

namespace zorva::platform {

namespace fs = std::filesystem;

namespace {

struct Entry {
  std::string url;
  std::string file;
};

// The index database, touched only on the worker thread. Without a database (it could not be
// opened) every lookup misses and nothing is recorded: pictures still load, uncached.
class Index {
 public:
  explicit Index(const fs::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK ||
        sqlite3_exec(db_,
                     "CREATE TABLE IF NOT EXISTS entries (key TEXT PRIMARY KEY, url TEXT NOT NULL,"
                     " file TEXT NOT NULL, size INTEGER NOT NULL, fetched_at INTEGER NOT NULL,"
                     " used_at INTEGER NOT NULL)",
                     nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(db_);
      db_ = nullptr;
    }
  }
  ~Index() { sqlite3_close(db_); }
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  std::optional<Entry> find(const std::string& key) {
    std::optional<Entry> found;
    run("SELECT url, file FROM entries WHERE key = ?1", {key}, [&](sqlite3_stmt* s) {
      found = Entry{column(s, 0), column(s, 1)};
    });
    return found;
  }

  void put(const std::string& key, const Entry& e, std::int64_t size, std::int64_t now) {
    run("INSERT OR REPLACE INTO entries (key, url, file, size, fetched_at, used_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?5)",
        {key, e.url, e.file, size, now});
  }

  void touch(const std::string& key, std::int64_t now) {
    run("UPDATE entries SET used_at = ?2 WHERE key = ?1", {key, now});
  }

 private:
  using Param = std::variant<std::string, std::int64_t>;

  static std::string column(sqlite3_stmt* s, int i) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(s, i));
    return text ? std::string(text) : std::string();
  }

  void run(const char* sql, std::initializer_list<Param> params,
           const std::function<void(sqlite3_stmt*)>& row = {}) {
    if (!db_) return;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK) return;
    int i = 1;
    for (const Param& p : params) {
      if (const auto* text = std::get_if<std::string>(&p)) {
        sqlite3_bind_text(s, i++, text->data(), static_cast<int>(text->size()), SQLITE_TRANSIENT);
      } else {
        sqlite3_bind_int64(s, i++, std::get<std::int64_t>(p));
      }
    }
    while (sqlite3_step(s) == SQLITE_ROW) {
      if (row) row(s);
    }
    sqlite3_finalize(s);
  }

  sqlite3* db_ = nullptr;
};

// The one thread that owns the index. Messages run in the order sent; the destructor lets the
// queued ones finish, then joins.
class IndexWorker {
 public:
  explicit IndexWorker(fs::path file)
      : thread_([this, file = std::move(file)] { run(file); }) {}
  ~IndexWorker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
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
  void run(const fs::path& file) {
    Index index(file);
    for (;;) {
      std::function<void(Index&)> message;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) return;
        message = std::move(queue_.front());
        queue_.pop_front();
      }
      message(index);
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void(Index&)>> queue_;
  bool stopping_ = false;
  std::thread thread_;  // last: starts once the queue exists
};

std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             async::Loop::current().clock().wall_now().time_since_epoch())
      .count();
}

std::exception_ptr failure(const std::string& message) { return std::make_exception_ptr(Error(message)); }

}  // namespace

struct ImageCache::State : std::enable_shared_from_this<ImageCache::State> {
  struct Flight {
    std::string url;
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
    for (const auto& [key, f] : flights) {
      f->deadline.cancel();
      f->exchange.reset();
      f->out.close();
      std::error_code ignored;
      if (!f->part.empty()) fs::remove(f->part, ignored);
    }
  }

  fs::path folder;
  std::unique_ptr<IndexWorker> worker;
  async::Poster poster = async::Loop::current().poster();
  std::map<std::string, std::shared_ptr<Flight>> flights;

  // Runs `fn` on the worker, then `back` with its result on the loop while the cache lives.
  template <class R>
  void ask(std::function<R(Index&)> fn, std::function<void(State&, R)> back) {
    std::weak_ptr<State> weak = weak_from_this();
    worker->send([weak, poster = poster, fn = std::move(fn), back = std::move(back)](Index& index) mutable {
      R result = fn(index);
      poster.post([weak, back = std::move(back), result = std::move(result)]() mutable {
        if (const std::shared_ptr<State> s = weak.lock()) back(*s, std::move(result));
      });
    });
  }

  void finish(const std::string& key, const std::shared_ptr<Flight>& f, std::exception_ptr error) {
    const auto it = flights.find(key);
    if (it != flights.end() && it->second == f) flights.erase(it);
    f->deadline.cancel();
    f->exchange.reset();
    if (f->out.is_open()) f->out.close();
    if (error) {
      std::error_code ignored;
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
    if (entry && entry->url == f->url && fs::is_regular_file(folder / entry->file, ec)) {
      const std::int64_t now = now_ms();
      worker->send([key, now](Index& index) { index.touch(key, now); });
      finish(key, f, nullptr);
      return;
    }
    download(key, f);
  }

  void download(const std::string& key, const std::shared_ptr<Flight>& f) {
    static std::atomic<std::uint64_t> next_part{0};
    f->part = folder / (file_name(key) + ".part" + std::to_string(++next_part));
    f->out.open(f->part, std::ios::binary | std::ios::trunc);
    if (!f->out) {
      finish(key, f, failure("The image cache could not write its folder."));
      return;
    }
    net::HttpBodySink sink;
    Flight* raw = f.get();
    sink.on_status = [raw](int status) {
      raw->status = status;
      return status == 200;
    };
    sink.on_chunk = [raw](std::string_view chunk) {
      raw->size += static_cast<std::int64_t>(chunk.size());
      if (static_cast<std::size_t>(raw->size) > kMaxBodyBytes) {
        raw->oversized = true;
        return false;
      }
      raw->out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      if (!raw->out) throw Error("The image cache could not write the picture.");
      return true;
    };
    net::HttpRequest request;
    request.method = "GET";
    request.url = f->url;
    try {
      f->exchange = net::HttpExchange::start_streamed(std::move(request), std::move(sink));
    } catch (...) {
      finish(key, f, std::current_exception());
      return;
    }
    std::weak_ptr<State> weak = weak_from_this();
    f->deadline = async::Timer::once(kDownloadTimeout, [weak, key, f] {
      if (const std::shared_ptr<State> s = weak.lock()) s->finish(key, f, failure("The image download timed out."));
    });
    f->exchange->response().then(
        [weak, key, f](const net::HttpResponse&) {
          if (const std::shared_ptr<State> s = weak.lock()) s->downloaded(key, f);
        },
        [weak, key, f](std::exception_ptr e) {
          if (const std::shared_ptr<State> s = weak.lock()) s->finish(key, f, e);
        });
  }

  void downloaded(const std::string& key, const std::shared_ptr<Flight>& f) {
    f->out.close();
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
    std::error_code ec;
    const std::string name = file_name(key);
    fs::rename(f->part, folder / name, ec);
    if (ec) {
      finish(key, f, failure("The image cache could not store the picture."));
      return;
    }
    f->part.clear();
    const Entry entry{f->url, name};
    const std::int64_t size = f->size;
    const std::int64_t now = now_ms();
    ask<bool>(
        [key, entry, size, now](Index& index) {
          index.put(key, entry, size, now);
          return true;
        },
        [key, f](State& s, bool) { s.finish(key, f, nullptr); });
  }
};

ImageCache::ImageCache(fs::path folder) : state_(std::make_shared<State>()) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  state_->folder = folder;
  state_->worker = std::make_unique<IndexWorker>(folder / "index.sqlite3");
}

ImageCache::~ImageCache() = default;

async::Future<fs::path> ImageCache::load(const std::string& key, const std::string& url) {
  State& s = *state_;
  const auto it = s.flights.find(key);
  if (it != s.flights.end()) {
    if (it->second->url == url) return it->second->done.future();
    // Another address under this key is on its way: replace it once that one has settled, so
    // the two never write the key's file at once.
    async::Completer<fs::path> done;
    std::weak_ptr<State> weak = state_;
    auto again = [this, weak, key, url, done]() mutable {
      if (weak.expired()) return;
      load(key, url).then([done](const fs::path& p) mutable { done.complete(p); },
                          [done](std::exception_ptr e) mutable { done.complete_error(e); });
    };
    it->second->done.future().then([again](const fs::path&) mutable { again(); },
                                    [again](std::exception_ptr) mutable { again(); });
    return done.future();
  }
  auto f = std::make_shared<State::Flight>();
  f->url = url;
  s.flights.emplace(key, f);
  s.start(key, f);
  return f->done.future();
}

std::string ImageCache::file_name(const std::string& key) {
  const QByteArray digest =
      QCryptographicHash::hash(QByteArray::fromStdString(key), QCryptographicHash::Sha256).toHex();
  return digest.toStdString();
}

}  // namespace zorva::platform
