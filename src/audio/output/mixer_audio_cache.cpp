/*
 * Turns an address into a leased local file: a resolve counts its lease, joins or starts a
 * streamed download unless the file is already there, trims the directory and hands the lease out.
 * A download runs from start through the sink's head and chunk calls to answered, and success,
 * failure and timeout all end in finish. The maps of lease counts and running downloads sit in a
 * shared State; timers, response handlers and leases hold it weakly, so those that fire after the
 * cache is gone leave it alone.
 */
#include "audio/output/mixer_audio_cache.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QStandardPaths>
#include <QString>
#include <QUrl>
#include <algorithm>
#include <cctype>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "core/async_loop.h"
#include "net/http_exchange.h"

namespace zorva::audio {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagingMark = ".part-";

std::exception_ptr cache_error(MixerAudioCacheError::Kind kind, const std::string& message) {
  return std::make_exception_ptr(MixerAudioCacheError(kind, message));
}

// The mark may stand anywhere in the name. A cached name cannot contain it, being hex digits plus
// an extension of letters and digits, with no hyphen.
bool is_staging(const fs::path& p) { return p.filename().string().find(kStagingMark) != std::string::npos; }

// The head's Content-Length when it is a plain decimal number.
std::optional<std::int64_t> content_length(const net::HttpResponse& head) {
  const std::optional<std::string> text = head.header("content-length");
  // Eighteen digits stay below the 64-bit maximum of about 9.2e18, so the loop below cannot
  // overflow. A missing or odd header gives none, and then only the byte cap limits the body.
  if (!text || text->empty() || text->size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

}  // namespace

struct IoMixerAudioCache::State : std::enable_shared_from_this<IoMixerAudioCache::State> {
  struct Download {
    std::string address;
    fs::path cached;
    fs::path staging;
    async::Completer<void> done;
    std::unique_ptr<net::HttpExchange> exchange;
    async::Timer limit;  // the head's limit, then the gap between chunks
    std::ofstream out;
    std::int64_t size = 0;
    std::optional<std::int64_t> declared;  // the head's Content-Length
    int status = 0;
    std::exception_ptr stopped;  // why the sink ended the transfer early
    bool finished = false;
  };

  Options options;
  bool opened = false;  // by the first resolve; a failed opening stays failed
  std::exception_ptr open_error;
  std::uint64_t staging_counter = 0;
  // Lease counts by cached path, including those of resolves still waiting for their download. An
  // entry exists only while its count is above zero.
  std::map<fs::path, int> in_use;
  std::map<fs::path, std::shared_ptr<Download>> in_flight;

  ~State() {
    for (const auto& [path, d] : in_flight) {
      d->limit.cancel();
      // The exchange goes before the file is closed and removed, because its sink writes through
      // raw pointers to this state and the download.
      d->exchange.reset();
      if (d->out.is_open()) d->out.close();
      std::error_code ignored;
      fs::remove(d->staging, ignored);
    }
  }

  // Runs before this cache has written anything, so no staging file found here belongs to one of
  // its own downloads. A leftover that cannot be deleted is ignored; only a failure of the
  // directory itself sets open_error.
  void open_directory() {
    try {
      fs::create_directories(options.directory);
      for (const fs::directory_entry& e : fs::directory_iterator(options.directory)) {
        if (!is_staging(e.path())) continue;
        std::error_code ignored;
        fs::remove(e.path(), ignored);
      }
    } catch (const fs::filesystem_error& e) {
      open_error = cache_error(MixerAudioCacheError::Kind::file_system,
                               std::string("The audio cache directory could not be opened: ") + e.what());
    }
  }

  void acquire(const fs::path& p) { ++in_use[p]; }
  void release(const fs::path& p) {
    const auto it = in_use.find(p);
    if (it == in_use.end()) return;
    // The entry is erased at zero because evict tests only whether the path is present.
    if (--it->second <= 0) in_use.erase(it);
  }

  static void touch(const fs::path& p) {
    std::error_code ignored;
    fs::last_write_time(p, fs::file_time_type::clock::now(), ignored);
  }

  async::Future<void> ensure_downloaded(const std::string& address, const fs::path& cached) {
    // Looked up before the disk, so a second resolve of the same address waits for the running
    // transfer instead of starting another.
    if (const auto it = in_flight.find(cached); it != in_flight.end()) return it->second->done.future();
    std::error_code ec;
    const auto size = fs::file_size(cached, ec);
    // The error must be tested as well: on failure file_size returns the largest unsigned value,
    // which would pass for a non-empty file. An empty file counts as missing and is downloaded
    // again.
    if (!ec && size > 0) {
      touch(cached);
      return async::Future<void>::ready();
    }
    auto d = std::make_shared<Download>();
    d->address = address;
    d->cached = cached;
    // Registered before start, which may fail at once and call finish; finish must find the entry
    // to remove it, or later resolves would join a dead download.
    in_flight.emplace(cached, d);
    start(d);
    return d->done.future();
  }

  void start(const std::shared_ptr<Download>& d) {
    // The counter grows with every start, so a retry never shares a staging name with an earlier
    // attempt of this cache.
    d->staging = fs::path(d->cached.string() + std::string(kStagingMark) + std::to_string(++staging_counter));
    std::weak_ptr<State> weak = weak_from_this();
    arm(d, "The audio download's response did not arrive within 20 seconds.");
    net::HttpBodySink sink;
    // The sink gets raw pointers because it is moved into the exchange that the download owns; an
    // owning pointer here could form a cycle.
    Download* raw = d.get();
    const std::int64_t cap = options.max_body_bytes;
    sink.on_head = [this, raw, cap](const net::HttpResponse& head) {
      raw->status = head.status;
      // Stops without setting stopped; answered builds the HTTP error from the status saved above.
      if (head.status < 200 || head.status > 299) return false;
      // A declared length over the cap fails before a byte is written; a body that runs past the
      // length it declared fails as soon as it does.
      raw->declared = content_length(head);
      // A length equal to the cap passes: with the default cap, 268435456 bytes are accepted and
      // 268435457 refused.
      if (raw->declared && *raw->declared > cap) {
        raw->stopped = cache_error(MixerAudioCacheError::Kind::too_large,
                                   "Audio download is larger than " + std::to_string(cap) + " bytes.");
        return false;
      }
      // Opened only once the head is accepted, so a refused response creates no staging file.
      raw->out.open(raw->staging, std::ios::binary | std::ios::trunc);
      if (!raw->out) {
        raw->stopped =
            cache_error(MixerAudioCacheError::Kind::file_system, "The audio cache could not write its directory.");
        return false;
      }
      gap(raw);
      return true;
    };
    sink.on_chunk = [this, raw, cap](std::string_view chunk) {
      // Counted before the checks, so the chunk that crosses a limit is not written. With 1000
      // bytes declared and 900 received, a chunk of 200 makes 1100 and ends the transfer.
      raw->size += static_cast<std::int64_t>(chunk.size());
      if (raw->declared && raw->size > *raw->declared) {
        raw->stopped =
            cache_error(MixerAudioCacheError::Kind::too_large, "Audio download is longer than its Content-Length of " +
                                                                   std::to_string(*raw->declared) + " bytes.");
        return false;
      }
      // Still needed after the head's check, since the response may declare no length.
      if (raw->size > cap) {
        raw->stopped = cache_error(MixerAudioCacheError::Kind::too_large,
                                   "Audio download is larger than " + std::to_string(cap) + " bytes.");
        return false;
      }
      // Each chunk reaches the file before the next is taken: nothing piles up in memory.
      raw->out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
      // Flushing makes a write failure such as a full disk show in the test below, at this chunk
      // rather than at the final close.
      raw->out.flush();
      if (!raw->out) {
        raw->stopped =
            cache_error(MixerAudioCacheError::Kind::file_system, "The audio cache could not write the file.");
        return false;
      }
      gap(raw);
      return true;
    };
    net::HttpRequest request;
    request.method = "GET";
    request.url = d->address;
    try {
      d->exchange = net::HttpExchange::start_streamed(std::move(request), std::move(sink));
    } catch (...) {
      // A request that cannot start takes the same way out as a broken transfer, so the timer and
      // map entry are cleared and the caller gets a failed future.
      finish(d, std::current_exception());
      return;
    }
    d->exchange->response().then(
        [weak, d](const net::HttpResponse&) {
          if (const std::shared_ptr<State> s = weak.lock()) s->answered(d);
        },
        [weak, d](std::exception_ptr e) {
          if (const std::shared_ptr<State> s = weak.lock()) s->finish(d, e);
        });
  }

  void arm(const std::shared_ptr<Download>& d, const std::string& message) {
    std::weak_ptr<State> weak = weak_from_this();
    std::weak_ptr<Download> weak_d = d;
    // The download owns this timer, so the callback holds it weakly to avoid a cycle.
    d->limit = async::Timer::once(kNetworkTimeLimit, [weak, weak_d, message] {
      const std::shared_ptr<State> s = weak.lock();
      const std::shared_ptr<Download> d = weak_d.lock();
      if (s && d) s->finish(d, cache_error(MixerAudioCacheError::Kind::timeout, message));
    });
  }

  // Restarts the limit on the gap before the next chunk (called from inside the sink).
  void gap(Download* raw) {
    // Finds the owning pointer that arm needs, and makes sure the entry is this very download and
    // not another one for the same path.
    const auto it = in_flight.find(raw->cached);
    if (it == in_flight.end() || it->second.get() != raw) return;
    arm(it->second, "The audio download received nothing for 20 seconds.");
  }

  void answered(const std::shared_ptr<Download>& d) {
    // Checked first: a transfer stopped by the sink may have a 2xx status and some bytes, and
    // would otherwise be stored as a whole file.
    if (d->stopped) return finish(d, d->stopped);
    if (d->status < 200 || d->status > 299) {
      return finish(
          d, std::make_exception_ptr(MixerAudioCacheError(
                 MixerAudioCacheError::Kind::http, "Audio download failed with HTTP " + std::to_string(d->status) + ".",
                 d->status, d->address)));
    }
    // Closed before the rename because closing can still report a failed write, and some platforms
    // refuse to rename an open file.
    d->out.close();
    if (d->out.fail()) {
      return finish(d,
                    cache_error(MixerAudioCacheError::Kind::file_system, "The audio cache could not write the file."));
    }
    if (d->size == 0) return finish(d, cache_error(MixerAudioCacheError::Kind::format, "Audio download was empty."));
    std::error_code ec;
    // The staging file lies beside its target, so this is a rename within one directory and no
    // partly copied file appears under the cached name.
    fs::rename(d->staging, d->cached, ec);
    if (ec) {
      return finish(d, cache_error(MixerAudioCacheError::Kind::file_system,
                                   "The audio cache could not store the file: " + ec.message()));
    }
    touch(d->cached);
    finish(d, nullptr);
  }

  void finish(const std::shared_ptr<Download>& d, std::exception_ptr error) {
    // The time limit and the response can both report an end; the first one decides and later
    // calls do nothing.
    if (d->finished) return;
    d->finished = true;
    // Removed before done completes, so a waiter that resolves again checks the disk or starts
    // anew instead of joining this ended download.
    if (const auto it = in_flight.find(d->cached); it != in_flight.end() && it->second == d) in_flight.erase(it);
    d->limit.cancel();
    d->exchange.reset();
    if (d->out.is_open()) d->out.close();
    if (error) {
      std::error_code ignored;
      fs::remove(d->staging, ignored);
      d->done.complete_error(error);
    } else {
      d->done.complete();
    }
  }

  // Trims the directory to the size limit, oldest first, keeping files in use. Runs to the end in
  // one loop callback, so evictions never overlap.
  void evict() {
    struct File {
      fs::path path;
      std::int64_t size;
      fs::file_time_type modified;
    };
    std::vector<File> files;
    std::int64_t total = 0;
    // An iterator that cannot be opened throws here; resolve catches it, gives the lease back and
    // fails.
    for (const fs::directory_entry& e : fs::directory_iterator(options.directory)) {
      if (is_staging(e.path())) continue;
      std::error_code ec;
      if (!e.is_regular_file(ec) || ec) continue;
      const auto size = e.file_size(ec);
      if (ec) continue;
      const auto modified = e.last_write_time(ec);
      if (ec) continue;
      files.push_back({e.path(), static_cast<std::int64_t>(size), modified});
      total += static_cast<std::int64_t>(size);
    }
    if (total <= options.size_limit) return;
    std::sort(files.begin(), files.end(), [](const File& a, const File& b) {
      // The path breaks ties, which keeps the order fixed when several files carry the same time.
      return a.modified != b.modified ? a.modified < b.modified : a.path.string() < b.path.string();
    });
    // With a limit of 512 MiB and files of 300, 200 and 100 MiB from oldest to newest, the total
    // of 600 drops to 300 after one removal. If the oldest is leased, the 200 goes instead,
    // leaving 400.
    for (const File& f : files) {
      if (total <= options.size_limit) break;
      // Leased files stay in the total, so the directory can remain over the limit until they are
      // released.
      if (in_use.contains(f.path)) continue;
      std::error_code ec;
      fs::remove(f.path, ec);
      // A file that could not be removed still counts, and the loop goes on to the next oldest.
      if (!ec) total -= f.size;
    }
  }

  async::Future<std::shared_ptr<MixerCachedAudio>> resolve(const std::string& address) {
    if (!opened) {
      opened = true;
      open_directory();
    }
    if (open_error) return async::Future<std::shared_ptr<MixerCachedAudio>>::failed(open_error);
    const fs::path cached = options.directory / file_name(address);
    // Taken before the wait even when the file is already on disk, because another resolve may
    // evict in the meantime.
    acquire(cached);
    async::Completer<std::shared_ptr<MixerCachedAudio>> result;
    std::weak_ptr<State> weak = weak_from_this();
    ensure_downloaded(address, cached)
        .then(
            [weak, cached, result]() mutable {
              const std::shared_ptr<State> s = weak.lock();
              if (!s) return;
              try {
                // Throws if the file vanished since the download ended, for example through
                // discard; the catch below handles that.
                const auto length = static_cast<std::int64_t>(fs::file_size(cached));
                s->evict();
                // The count taken at the start passes to the lease, whose release gives it back.
                result.complete(std::make_shared<MixerCachedAudio>(cached, length, [weak, cached] {
                  if (const std::shared_ptr<State> s = weak.lock()) s->release(cached);
                  return async::Future<void>::ready();
                }));
              } catch (const fs::filesystem_error& e) {
                // No lease was handed out, so the count is returned here.
                s->release(cached);
                result.complete_error(cache_error(MixerAudioCacheError::Kind::file_system,
                                                  std::string("The audio cache failed: ") + e.what()));
              }
            },
            [weak, cached, result](std::exception_ptr e) mutable {
              // Every resolve that joined the download took its own count, and each gives back
              // just that one.
              if (const std::shared_ptr<State> s = weak.lock()) s->release(cached);
              result.complete_error(e);
            });
    return result.future();
  }

  static std::string file_name(const std::string& address) {
    // The whole address is hashed, query included, so addresses that differ only there get
    // separate files. The name is 64 hex digits plus at most 9 characters of extension.
    const QByteArray digest = QCryptographicHash::hash(QByteArray::fromStdString(address), QCryptographicHash::Sha256);
    return digest.toHex().toStdString() + extension_for(address);
  }
};

IoMixerAudioCache::IoMixerAudioCache(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

IoMixerAudioCache::~IoMixerAudioCache() = default;

async::Future<std::shared_ptr<MixerCachedAudio>> IoMixerAudioCache::resolve(const std::string& address) {
  return state_->resolve(address);
}

void IoMixerAudioCache::discard(const std::string& address) {
  const fs::path cached = path_for(address);
  if (state_->in_flight.contains(cached)) return;
  std::error_code ignored;
  // The lease counts are left alone, so leases handed out earlier still release by path as usual.
  fs::remove(cached, ignored);
}

fs::path IoMixerAudioCache::default_directory() {
  return fs::path(QStandardPaths::writableLocation(QStandardPaths::CacheLocation).toStdString()) / kFolderName;
}

fs::path IoMixerAudioCache::path_for(const std::string& address) const {
  return state_->options.directory / State::file_name(address);
}

int IoMixerAudioCache::in_use(const fs::path& path) const {
  // Uses find because operator[] would insert a zero entry, and evict would then treat the path as
  // leased.
  const auto it = state_->in_use.find(path);
  return it == state_->in_use.end() ? 0 : it->second;
}

std::string IoMixerAudioCache::extension_for(const std::string& address) {
  const QUrl url(QString::fromStdString(address), QUrl::StrictMode);
  // Taking only the URL's path drops query and fragment: an address ending in /a/Song.MP3?v=2
  // yields ".mp3". An invalid address leaves this empty and ends as ".audio".
  const std::string path = url.isValid() ? url.path().toStdString() : std::string();
  const std::string segment = path.substr(path.find_last_of('/') == std::string::npos ? 0 : path.find_last_of('/') + 1);
  const std::size_t dot = segment.find_last_of('.');
  // A segment such as ".mp3" is a name that starts with a dot, not an extension, and gets the
  // default.
  if (dot == std::string::npos || dot == 0) return ".audio";
  std::string ext = segment.substr(dot);
  std::transform(ext.begin(), ext.end(), ext.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The sizes include the dot, so "track." fails with size 1. Allowing only letters and digits
  // keeps separators and the staging mark out of file names.
  const bool fits = ext.size() >= 2 && ext.size() <= 9 && std::all_of(ext.begin() + 1, ext.end(), [](unsigned char c) {
                      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
                    });
  return fits ? ext : ".audio";
}

}  // namespace zorva::audio
