/*
 * Decodes pictures at the size they are drawn and caches the results for the event loop. A lookup
 * tries the cache, then the remembered failures; a miss either decodes on the calling thread or
 * joins the waiters of a single queued decode. The worker thread decodes without holding the mutex
 * and posts the outcome to the loop, where it is recorded before the waiters are told. The cache,
 * its index and the waiting callbacks belong to the loop thread and take no lock. The animation
 * arithmetic stands apart, working from the frames and their delays.
 */
#include "ui/toolkit/paint/image_loader.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QHash>
#include <QImageReader>
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "core/async_loop.h"
#include "core/error.h"
#include "core/log.h"

namespace zorva::ui::paint {

using namespace literals;

std::int64_t Picture::cycle_ms() const {
  if (!animated()) return 0;
  std::int64_t sum = 0;
  for (int d : delays_ms) sum += d;
  return sum;
}

// Reduces the time to a position within one cycle, then takes off each delay in turn. With delays
// of 100 and 50 ms, 320 ms is 20 ms into the third cycle, so frame 0 shows; 250 ms leaves 100,
// which is no longer below the first delay, so frame 1 shows.
std::size_t Picture::frame_at(std::int64_t elapsed_ms) const {
  const std::int64_t cycle = cycle_ms();
  if (cycle <= 0) return 0;
  std::int64_t t = elapsed_ms % cycle;
  if (t < 0) t += cycle;
  for (std::size_t i = 0; i < delays_ms.size(); ++i) {
    if (t < delays_ms[i]) return i;
    t -= delays_ms[i];
  }
  return delays_ms.size() - 1;
}

// The result is strictly later than the time given, so a clock that waits for it moves on. With
// delays of 100 and 50 ms, 320 ms is 20 into its cycle and gives 320 - 20 + 100 = 400. A still
// picture has no cycle and gives the next millisecond.
std::int64_t Picture::next_change_after(std::int64_t elapsed_ms) const {
  const std::int64_t cycle = cycle_ms();
  if (cycle <= 0) return elapsed_ms + 1;
  const std::int64_t into = elapsed_ms % cycle;
  std::int64_t end = 0;
  for (int d : delays_ms) {
    end += d;
    if (into < end) return elapsed_ms - into + end;
  }
  return elapsed_ms - into + cycle;
}

std::size_t Picture::bytes() const {
  std::size_t n = 0;
  for (const QImage& f : frames) n += static_cast<std::size_t>(f.sizeInBytes());
  return n;
}

QString resolve_image_path(const QString& path) {
  return path.startsWith(QLatin1String("assets/")) ? QStringLiteral(":/") + path : path;
}

namespace {

// The size to decode at: the picture's own size scaled (down only) to cover, fit inside or fill
// the target.
QSize decode_size(QSize natural, QSize target, Fit fit) {
  // Also true when only one side is zero. The divisions below need a non-empty natural size, which
  // decode_picture checks before it calls.
  if (target.isEmpty()) return natural;
  const double sx = static_cast<double>(target.width()) / natural.width();
  const double sy = static_cast<double>(target.height()) / natural.height();
  // For a 4000 x 3000 picture and a 400 x 400 target the ratios are 0.1 and about 0.133: cover
  // takes the larger and gives 533 x 400, contain the smaller and gives 400 x 300.
  double scale_x = fit == Fit::cover ? std::max(sx, sy) : std::min(sx, sy);
  double scale_y = scale_x;
  if (fit == Fit::fill) scale_x = sx, scale_y = sy;
  // Each axis is capped by itself, so fill can shrink one side and leave the other: 4000 x 3000
  // for a target of 8000 x 1500 becomes 4000 x 1500.
  scale_x = std::min(scale_x, 1.0);
  scale_y = std::min(scale_y, 1.0);
  // A thin picture could round to nothing: 1000 x 2 at a scale of 0.1 has a height of 0.2, which
  // is kept at 1.
  return QSize(std::max(1, static_cast<int>(std::lround(natural.width() * scale_x))),
               std::max(1, static_cast<int>(std::lround(natural.height() * scale_y))));
}

[[noreturn]] void refuse(const QString& path, const char* reason) {
  throw Error(reason, Value::map({{"path"_kw, Value(path.toStdString())}}));
}

}  // namespace

Picture decode_picture(const ImageKey& key) {
  const QString path = resolve_image_path(key.path);
  QImageReader reader(path);
  reader.setAllocationLimit(kAllocationLimitMiB);
  // Asked for before any pixels are decoded, so an oversized picture is refused without the cost
  // of reading it.
  const QSize natural = reader.size();
  if (!natural.isValid() || natural.isEmpty()) refuse(key.path, "unreadable picture");
  if (natural.width() > kMaxSide || natural.height() > kMaxSide) refuse(key.path, "picture larger than 8192 x 8192");
  const QSize scaled = decode_size(natural, key.pixel_size, key.fit);
  // Qt's PNG reader scales while it reads more slowly than a full read and one smooth scale
  // afterwards; readers that decode at a smaller size (JPEG) are asked to.
  const bool scale_after = scaled != natural && reader.format() == "png";
  if (scaled != natural && !scale_after) reader.setScaledSize(scaled);
  Picture p;
  while (true) {
    QImage frame;
    // A failed read ends the loop but keeps the frames already read; only a failure on the first
    // frame leaves the list empty and is refused below.
    if (!reader.read(&frame)) break;
    if (scale_after) frame = frame.scaled(scaled, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    if (frame.width() > kMaxSide || frame.height() > kMaxSide) refuse(key.path, "picture larger than 8192 x 8192");
    p.frames.push_back(frame.convertToFormat(QImage::Format_ARGB32_Premultiplied));
    // Browsers treat delays under 10 ms as 100 ms; ours keeps them at least one step apart.
    const int delay = reader.nextImageDelay();
    p.delays_ms.push_back(delay >= 10 ? delay : 100);
    if (!reader.supportsAnimation() || reader.imageCount() <= 1) break;
    if (static_cast<int>(p.frames.size()) >= reader.imageCount()) break;
  }
  if (p.frames.empty()) refuse(key.path, "picture failed to decode");
  return p;
}

// --- the loader ------------------------------------------------------------------------------

namespace {

// Hashes the same fields that the key's equality compares, so equal keys land in the same bucket.
struct KeyHash {
  std::size_t operator()(const ImageKey& k) const {
    return qHashMulti(0, k.path, k.pixel_size.width(), k.pixel_size.height(), static_cast<int>(k.fit), k.revision);
  }
};

// The decoded picture, or nullptr with `error` set.
std::shared_ptr<Picture> try_decode(const ImageKey& key, std::string& error) {
  // Nothing may escape here: on the worker, an exception leaving the thread function would end the
  // process through std::terminate.
  try {
    return std::make_shared<Picture>(decode_picture(key));
  } catch (...) {
    error = log::describe(std::current_exception());
    return nullptr;
  }
}

}  // namespace

struct ImageLoader::State : std::enable_shared_from_this<State> {
  // Loop side.
  std::size_t budget;
  std::size_t bytes = 0;
  std::uint64_t decodes = 0;
  std::list<std::pair<ImageKey, std::shared_ptr<const Picture>>> lru;  // most recent first
  // Points into the list. List iterators survive splicing and the removal of other entries, so
  // only an entry's own removal has to be matched here.
  std::unordered_map<ImageKey, decltype(lru)::iterator, KeyHash> index;
  // A key is present from its first waiter until finish hands over the result, including while a
  // stale decode runs again.
  std::unordered_map<ImageKey, std::vector<std::function<void(bool)>>, KeyHash> pending;
  std::unordered_map<ImageKey, bool, KeyHash> failures;
  // Decodes under way whose file was replaced (forget): their result is of the old file.
  std::unordered_set<ImageKey, KeyHash> stale;
  async::Poster poster;

  // Shared with the worker, under `mutex`.
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<ImageKey> queue;
  bool closing = false;
  std::thread worker;

  void start(const ImageKey& key, std::function<void(bool)> done) {
    // The first waiter queues the decode and later ones only join the list, so three requests for
    // one key cost one decode. Callers have already ruled out a cached picture and an earlier
    // failure.
    auto& waiters = pending[key];
    waiters.push_back(std::move(done));
    if (waiters.size() > 1) return;
    enqueue(key);
  }

  void enqueue(const ImageKey& key) {
    ++decodes;
    {
      std::lock_guard lock(mutex);
      queue.push_back(key);
      // The worker starts with the first queued key, so a loader that queues nothing has no
      // thread. The thread's own reference keeps the state alive while it runs.
      if (!worker.joinable()) worker = std::thread([self = shared_from_this()] { self->run(); });
    }
    wake.notify_one();
  }

  void run() {
    while (true) {
      ImageKey key;
      {
        std::unique_lock lock(mutex);
        // The condition is checked under the mutex before sleeping, so a key queued before the
        // wait began is still seen. Closing is tested first below, which abandons whatever is
        // still queued.
        wake.wait(lock, [&] { return closing || !queue.empty(); });
        if (closing) return;
        key = queue.front();
        queue.pop_front();
      }
      std::string error;
      std::shared_ptr<Picture> picture = try_decode(key, error);
      // A weak reference, so that a result waiting in the loop does not keep the state alive after
      // the loader is gone; it is then dropped on delivery.
      std::weak_ptr<State> weak = weak_from_this();
      poster.post([weak, key, picture, error] {
        if (auto self = weak.lock()) self->finish(key, picture, error);
      });
    }
  }

  void finish(const ImageKey& key, std::shared_ptr<const Picture> picture, const std::string& error) {
    if (closing) return;
    // The file changed while it was read: its waiters are told of the new file's decode instead.
    if (stale.erase(key) != 0) {
      // The pending entry stays in place with its waiters, and the mark is already erased, so the
      // second result is accepted unless forget marks the key again meanwhile.
      enqueue(key);
      return;
    }
    if (!picture)
      fail(key, error);
    else
      put(key, picture);
    // The waiters are taken out and the entry erased before any of them runs. A callback may ask
    // for the same key again, which then finds the recorded outcome or starts a new entry instead
    // of growing the list being walked.
    auto waiters = std::move(pending[key]);
    pending.erase(key);
    for (auto& w : waiters) w(picture != nullptr);
  }

  void fail(const ImageKey& key, const std::string& error) {
    // Remembered until forget clears it, so a broken picture is not decoded and logged again at
    // each paint.
    failures[key] = true;
    log::line("[UI] picture not shown",
              Value::map({{"path"_kw, Value(key.path.toStdString())}, {"error"_kw, Value(error)}}));
  }

  void put(const ImageKey& key, std::shared_ptr<const Picture> picture) {
    const std::size_t size = picture->bytes();
    // A key decoded at once while its queued decode ran is kept once.
    if (size > budget || index.count(key) != 0) return;
    lru.emplace_front(key, std::move(picture));
    index[key] = lru.begin();
    bytes += size;
    trim();
  }

  // A picture an element still holds stays in memory whether kept or not, so only the others
  // count against the budget; the least recently used of them go first. The picture just put
  // (first) counts as one of them, since its decode's reference is about to go, but stays.
  void trim() {
    // With a budget of 16 MB and, newest first, 6, 8 (held elsewhere), 5 and 7 MB, the unshown sum
    // is 18; dropping the last leaves 11 and the walk stops. The total in bytes still counts the
    // held 8.
    std::size_t unshown = 0;
    for (auto it = lru.begin(); it != lru.end(); ++it)
      if (it == lru.begin() || it->second.use_count() == 1) unshown += it->second->bytes();
    // Walks from the oldest entry towards the newest and stops before the first. Erasing returns
    // the position after the removed entry, so the next step back lands on its newer neighbour.
    for (auto it = lru.end(); unshown > budget && it != std::next(lru.begin());) {
      --it;
      if (it->second.use_count() != 1) continue;
      const std::size_t size = it->second->bytes();
      unshown -= size;
      bytes -= size;
      index.erase(it->first);
      it = lru.erase(it);
    }
  }

  std::shared_ptr<const Picture> find(const ImageKey& key) {
    auto it = index.find(key);
    if (it == index.end()) return nullptr;
    // Moves the node itself to the front, so the iterator stored in the index stays valid and
    // needs no update.
    lru.splice(lru.begin(), lru, it->second);
    return it->second->second;
  }
};

ImageLoader::ImageLoader(std::size_t budget_bytes) : state_(std::make_shared<State>()) {
  state_->budget = budget_bytes;
  // Taken on the constructing thread, which must have a current loop; the worker delivers its
  // results through it.
  state_->poster = async::Loop::current().poster();
}

ImageLoader::~ImageLoader() {
  {
    // Set under the mutex so the worker cannot miss it between testing its condition and going to
    // sleep, which would leave the join below waiting forever.
    std::lock_guard lock(state_->mutex);
    state_->closing = true;
  }
  state_->wake.notify_all();
  if (state_->worker.joinable()) state_->worker.join();
}

std::shared_ptr<const Picture> ImageLoader::get(const ImageKey& key, std::function<void()> on_ready) {
  if (auto p = state_->find(key)) return p;
  // For a key that failed before, the callback is discarded without being run.
  if (state_->failures.count(key) == 0)
    state_->start(key, [on_ready = std::move(on_ready)](bool) {
      if (on_ready) on_ready();
    });
  return nullptr;
}

std::shared_ptr<const Picture> ImageLoader::get_now(const ImageKey& key) {
  if (auto p = state_->find(key)) return p;
  if (state_->failures.count(key) != 0) return nullptr;
  ++state_->decodes;
  std::string error;
  std::shared_ptr<const Picture> picture = try_decode(key, error);
  if (!picture)
    state_->fail(key, error);
  else
    state_->put(key, picture);
  // Handed out even when put did not keep it, as with a picture larger than the budget.
  return picture;
}

async::Future<bool> ImageLoader::preload(const ImageKey& key) {
  if (state_->find(key)) return async::Future<bool>::ready(true);
  if (state_->failures.count(key) != 0) return async::Future<bool>::ready(false);
  async::Completer<bool> done;
  state_->start(key, [done](bool ok) mutable { done.complete(ok); });
  return done.future();
}

bool ImageLoader::failed(const ImageKey& key) const { return state_->failures.count(key) != 0; }

// Matches the path as written in the key, at any size, fit or revision; "assets/x" and
// ":/assets/x" count as different paths. Elements that hold a dropped picture keep it alive
// through their own reference.
void ImageLoader::forget(const QString& path) {
  State& s = *state_;
  std::erase_if(s.failures, [&path](const auto& f) { return f.first.path == path; });
  // Decodes still waiting in the queue are marked too, since the loop does not track whether the
  // worker has begun them; such a key is simply decoded twice.
  for (const auto& [key, waiters] : s.pending)
    if (key.path == path) s.stale.insert(key);
  for (auto it = s.lru.begin(); it != s.lru.end();) {
    if (it->first.path != path) {
      ++it;
      continue;
    }
    s.bytes -= it->second->bytes();
    s.index.erase(it->first);
    it = s.lru.erase(it);
  }
}

std::shared_ptr<const Picture> ImageLoader::any_size(const QString& path, const QString& revision) const {
  std::shared_ptr<const Picture> best;
  auto area = [](const Picture& p) {
    return static_cast<qint64>(p.frames.front().width()) * p.frames.front().height();
  };
  for (const auto& [key, picture] : state_->lru)
    if (key.path == path && key.revision == revision && (!best || area(*picture) > area(*best))) best = picture;
  return best;
}
std::size_t ImageLoader::bytes() const { return state_->bytes; }
std::size_t ImageLoader::entries() const { return state_->lru.size(); }
std::uint64_t ImageLoader::decodes() const { return state_->decodes; }
std::size_t ImageLoader::in_flight() const { return state_->pending.size(); }

Slot<std::shared_ptr<ImageLoader>>& image_loader_slot() {
  static Slot<std::shared_ptr<ImageLoader>> slot;
  return slot;
}

namespace {

// Runs while the application object is torn down: the default loader's worker is stopped while
// Qt's image code is still whole, not during static destruction in the middle of a decode.
void drop_default_loader() { image_loader_slot().reset(); }

}  // namespace

ImageLoader& image_loader() {
  auto& slot = image_loader_slot();
  if (!slot.get()) {
    slot.install(std::make_shared<ImageLoader>());
    // Removed before it is added, so the routine is registered once even if the slot was emptied
    // and a default loader is made again.
    qRemovePostRoutine(drop_default_loader);
    qAddPostRoutine(drop_default_loader);
  }
  return *slot.get();
}

const std::vector<QString>& asset_manifest() {
  static const std::vector<QString> paths = [] {
    std::vector<QString> out;
    // Cutting the leading ":/" turns ":/assets/images/x.png" into "assets/images/x.png", the form
    // resolve_image_path accepts. The iterator promises no order, hence the sort.
    QDirIterator it(QStringLiteral(":/assets"), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) out.push_back(it.next().mid(2));
    std::sort(out.begin(), out.end());
    return out;
  }();
  return paths;
}

}  // namespace zorva::ui::paint
