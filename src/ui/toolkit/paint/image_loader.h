// Pictures decoded at the size they are drawn, off the event loop: a worker thread reads each
// file (or packed asset) with QImageReader at the target size and pixel ratio and hands back
// QImages, which the loop keeps in a cache keyed by path and pixel size and bounded in bytes.
// Animated pictures (GIF) are decoded once, every frame with its delay; painters advance them on
// the frame clock. The loader is used from the loop thread only; its worker touches only its own
// queue and the QImageReader it makes.
//
// Invariants:
// (1) At most one decode per key is queued or running; every waiter for that key (preloads and
//     on_ready callbacks) is told once when it ends.
// (2) A picture larger than kMaxSide on either side, or needing more than kAllocationLimitMiB to
//     decode, is refused: logged with its path, never cached, drawn as nothing.
// (3) The pictures no one else holds (no element shows them) weigh at most the budget in bytes,
//     least recently used going first; pictures still shown stay cached besides (a picture
//     larger than the whole budget is handed out once but not kept).
// (4) Destroying the loader stops the worker after its current decode and drops undelivered
//     results; no callback runs after that.
#pragma once

#include <QImage>
#include <QSize>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "core/async_future.h"
#include "core/slot.h"

namespace zorva::ui::paint {

inline constexpr int kMaxSide = 8192;
inline constexpr int kAllocationLimitMiB = 256;

enum class Fit { cover, contain, fill };

// What to decode: an asset path ("assets/images/x.png", read from the packed resources), a
// resource path (":/…") or a file path, decoded to cover, fit inside or fill `pixel_size`
// (device pixels; empty: the picture's own size). Never larger than the picture itself.
struct ImageKey {
  QString path;
  QSize pixel_size;
  Fit fit = Fit::contain;
  // Tells apart contents that replace one another under one path (a downloaded picture stored
  // again under its cache key); not read by the decoder.
  QString revision;
  friend bool operator==(const ImageKey&, const ImageKey&) = default;
};

// A decoded picture: one frame, or the frames of an animation with their delays.
struct Picture {
  std::vector<QImage> frames;
  std::vector<int> delays_ms;  // one per frame; at least 10 ms each
  bool animated() const { return frames.size() > 1; }
  // The sum of the delays (0 for a still picture).
  std::int64_t cycle_ms() const;
  // The frame shown `elapsed_ms` after the animation began, looping.
  std::size_t frame_at(std::int64_t elapsed_ms) const;
  // The first time after `elapsed_ms` (>= 0) at which another frame shows.
  std::int64_t next_change_after(std::int64_t elapsed_ms) const;
  std::size_t bytes() const;
};

// The resource path of an asset path ("assets/x" → ":/assets/x"); others unchanged.
QString resolve_image_path(const QString& path);

// Decodes `key` now, on the calling thread (the worker's job, also usable by tools). Throws
// zorva::Error with the reason when the picture cannot be read, is too large or is empty.
Picture decode_picture(const ImageKey& key);

class ImageLoader {
 public:
  explicit ImageLoader(std::size_t budget_bytes = std::size_t{16} << 20);
  ~ImageLoader();
  ImageLoader(const ImageLoader&) = delete;
  ImageLoader& operator=(const ImageLoader&) = delete;

  // The picture under `key` when it is decoded; otherwise nullptr, and a decode starts (unless
  // one is under way, or the key failed before). `on_ready` (when given) runs once on the loop
  // when that decode ends, successful or not.
  std::shared_ptr<const Picture> get(const ImageKey& key, std::function<void()> on_ready = {});
  // The picture under `key`, decoded now on the calling thread when it is not cached, and cached
  // (a small picture that a first frame must show); nullptr when it cannot be shown.
  std::shared_ptr<const Picture> get_now(const ImageKey& key);
  // Completes once the picture is decoded and cached (true) or has failed (false); at once when
  // it already is.
  async::Future<bool> preload(const ImageKey& key);
  bool failed(const ImageKey& key) const;
  // Forgets the failures and the decoded pictures of `path`, whose file was replaced: the next get
  // or preload decodes it anew. A decode of it under way runs again once it ends, and only the
  // new file's result reaches its waiters.
  void forget(const QString& path);
  // The largest picture of `path` (with `revision`) decoded at any size and still cached, or
  // nullptr; starts nothing. A picture pre-loaded before its box is known stands in with it
  // while the box's own size decodes.
  std::shared_ptr<const Picture> any_size(const QString& path, const QString& revision = {}) const;

  std::size_t bytes() const;
  std::size_t entries() const;
  // Decodes run since the loader began (tests read it).
  std::uint64_t decodes() const;
  // Decodes queued, running or not yet delivered to the loop (tools wait for none).
  std::size_t in_flight() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// The loader the image element uses (a process-wide one unless a test installs its own).
Slot<std::shared_ptr<ImageLoader>>& image_loader_slot();
ImageLoader& image_loader();

// The paths of the packed assets ("assets/…"), sorted, listed once per process.
const std::vector<QString>& asset_manifest();

}  // namespace zorva::ui::paint
