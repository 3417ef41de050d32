// A separable Gaussian blur of our own on premultiplied ARGB images, and the two uses painters
// make of it: blur masks (a stroke or shape drawn soft, like a halo) and backdrop blur (what was
// painted so far under a clipped region, blurred, drawn back inside the clip, as behind glass).
//
// Sigmas are in device pixels for images and logical pixels for painters (scaled by the device's
// pixel ratio), clamped to [0, kMaxSigma]; a sigma under kMinSigma leaves the image as it is.
// The kernel reaches 3 sigma on each side. Kernels are cached by sigma, and a blur's scratch
// holds rows, never a whole image: 2 · 3 sigma + 4 of them. Loop thread only (the caches are
// unguarded).
#pragma once

#include <QBrush>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QRegion>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace zorva::ui::paint {

inline constexpr double kMaxSigma = 64;
inline constexpr double kMinSigma = 0.2;

// How a blur reads beyond the image's edge: as transparent (a mask that fades out at its border)
// or as the nearest edge pixel (a backdrop with no dark rim).
enum class BlurEdge { transparent, clamp };

// The normalised weights of a kernel of `sigma` (clamped), index 0 at -radius.
const std::vector<float>& gaussian_kernel(double sigma);

// Blurs `image` in place (converted to premultiplied ARGB32 first when needed).
void gaussian_blur(QImage& image, double sigma, BlurEdge edge);

// Draws what `draw` paints within `bounds` (logical) through a blur of `sigma`: drawn into a
// transparent layer at the painter's pixel ratio, blurred, and copied back.
void draw_blurred(QPainter& painter, QRectF bounds, double sigma, const std::function<void(QPainter&)>& draw);

// Strokes `path` with `pen` through a blur of `sigma` (a blur mask on the stroke).
void draw_blurred_stroke(QPainter& painter, const QPainterPath& path, const QPen& pen, double sigma);
// Fills `path` with `brush` through a blur of `sigma`.
void draw_blurred_fill(QPainter& painter, const QPainterPath& path, const QBrush& brush, double sigma);

// Blurs what lies under `clip` on the painter's device (a QImage: the backing image painted so
// far) and draws it back inside `clip`. Only pixels under the clip's bounds are read; what lies
// outside them never bleeds in. The result is reused while those pixels, the clip's bounds and
// the sigma are unchanged (one entry for each of the last few regions). Does nothing when the device is not an image.
// On the image of a BackdropFrame under way, only the frame's fresh pixels are read (see there).
void backdrop_blur(QPainter& painter, const QPainterPath& clip, double sigma);

// A paint pass into a backing image that keeps last frame's picture outside the region being
// repainted. Outside `fresh` (logical pixels: what this pass repaints, bottom layer first) the
// image shows last frame's finished picture, glass contents included, which is no backdrop: while
// the pass is under way, backdrop_blur on `target` takes pixels inside `fresh` from the image and
// the others from what it saw there before, so a partial repaint draws what a full one would.
// A change it finds under the glass blurs out beyond `fresh`: that reach is stale() afterwards,
// for the caller to repaint. When the pass ends, what backdrop_blur kept for a region of `target`
// wholly inside `fresh` that the pass did not draw is let go: no pane on screen covers it any more.
// Scoped; one at a time; loop thread only.
class BackdropFrame {
 public:
  BackdropFrame(const QImage& target, const QRegion& fresh);
  ~BackdropFrame();
  BackdropFrame(const BackdropFrame&) = delete;
  BackdropFrame& operator=(const BackdropFrame&) = delete;

  const QImage& target() const { return target_; }
  // Tells this pass apart from every other (numbered from 1).
  std::uint64_t pass() const { return pass_; }
  // In device pixels: those the pass fully repaints.
  const QRegion& fresh_pixels() const { return fresh_; }
  void add_stale(const QRegion& device_pixels) { stale_ += device_pixels; }
  // What glass drawn in this pass shows differently outside `fresh` (logical pixels, rounded out).
  QRegion stale() const;

 private:
  const QImage& target_;
  QRegion fresh_;
  QRegion stale_;
  std::uint64_t pass_;
  BackdropFrame* outer_;
};

// Blurs computed since the process began (tests read differences to see the cache at work).
std::uint64_t blur_count();
// The bytes of scratch rows the blurs keep between them.
std::size_t blur_scratch_bytes();
// What backdrop_blur keeps for the regions it saw: at most kBackdropCacheBytes, besides the
// region drawn last.
inline constexpr std::size_t kBackdropCacheBytes = std::size_t{48} << 20;
std::size_t backdrop_cache_bytes();
// The regions backdrop_blur keeps for glass drawn on `target` in a BackdropFrame.
std::size_t backdrop_entries(const QImage& target);
// Whether glass drawn on `target` read pixels of `device_area` (device pixels of `target`).
bool backdrop_reads(const QImage& target, const QRect& device_area);
// Drops what backdrop_blur keeps for `target` (an image about to go).
void forget_backdrops(const QImage& target);

}  // namespace zorva::ui::paint
