#include "ui/toolkit/paint/blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <list>
#include <map>

#include "ui/toolkit/paint/path_builder.h"

namespace zorva::ui::paint {

namespace {

std::uint64_t g_blurs = 0;
std::size_t g_backdrop_bytes = 0;

double clamp_sigma(double sigma) { return std::isfinite(sigma) ? std::clamp(sigma, 0.0, kMaxSigma) : 0.0; }

// One premultiplied pixel as four float lanes (a, r, g, b): one vector register, so a tap is one
// multiply-add for all channels.
typedef float Px __attribute__((vector_size(16)));

// Scratch rows reused between blurs: a few rows of the widest image seen, and the rows the
// vertical pass reaches (2r + 1 of them) for the widest kernel over it. Never whole planes: at
// 16 bytes a pixel, two of them for a window's glass panes weigh 10 MB, kept between blurs.
enum Scratch { kInRow, kOutRow, kZeroRow, kRing, kScratchCount };
std::vector<Px> g_scratch[kScratchCount];
std::vector<Px>& scratch(std::size_t n, Scratch which) {
  auto& b = g_scratch[which];
  if (b.size() < n) b.resize(n);
  return b;
}

// The two passes are built twice, for the baseline and for processors with AVX2 and FMA (picked
// once at load), where they run about twice as fast. Not under ThreadSanitizer: it instruments the
// resolver that picks the build, and the dynamic loader runs that resolver while relocating the
// library, before the sanitizer's runtime is set up, so every program loading it crashed there.
#if defined(__SANITIZE_THREAD__)
#define ZORVA_BLUR_CLONES
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZORVA_BLUR_CLONES
#endif
#endif
#ifndef ZORVA_BLUR_CLONES
#define ZORVA_BLUR_CLONES __attribute__((target_clones("arch=haswell", "default")))
#endif
// Convolves every row of `src` (w × h) along the row into `dst`. The kernel is symmetric: each
// weight takes the pair of pixels at the same distance on both sides.
ZORVA_BLUR_CLONES
void horizontal_pass(const Px* src, Px* dst, int w, int h, const std::vector<float>& kernel, BlurEdge edge) {
  const int r = static_cast<int>(kernel.size() / 2);
  const float* k = kernel.data() + r;  // k[0] is the centre weight
  const Px zero = {0, 0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const Px* row = src + static_cast<std::ptrdiff_t>(y) * w;
    Px* out = dst + static_cast<std::ptrdiff_t>(y) * w;
    auto at = [&](int sx) {
      if (sx >= 0 && sx < w) return row[sx];
      return edge == BlurEdge::transparent ? zero : row[std::clamp(sx, 0, w - 1)];
    };
    auto edge_sum = [&](int x) {
      Px acc = at(x) * k[0];
      for (int i = 1; i <= r; ++i) acc += (at(x - i) + at(x + i)) * k[i];
      return acc;
    };
    int x = 0;
    for (; x < w && x < r; ++x) out[x] = edge_sum(x);
    // The interior, four pixels at a time (four independent sums).
    for (; x + 4 + r <= w; x += 4) {
      const Px* p = row + x;
      Px a0 = p[0] * k[0], a1 = p[1] * k[0], a2 = p[2] * k[0], a3 = p[3] * k[0];
      for (int i = 1; i <= r; ++i) {
        const float ki = k[i];
        a0 += (p[-i] + p[i]) * ki;
        a1 += (p[1 - i] + p[1 + i]) * ki;
        a2 += (p[2 - i] + p[2 + i]) * ki;
        a3 += (p[3 - i] + p[3 + i]) * ki;
      }
      out[x] = a0, out[x + 1] = a1, out[x + 2] = a2, out[x + 3] = a3;
    }
    for (; x < w; ++x) out[x] = edge_sum(x);
  }
}

// Convolves one output row from the 2r + 1 rows around it: `up[i]` and `down[i]` are the rows i
// above and below (`up[0]` the row itself). Every read streams along a row; each output pixel
// stays in a register across the taps.
ZORVA_BLUR_CLONES
void vertical_row(const Px* const* up, const Px* const* down, Px* out, int w, const std::vector<float>& kernel) {
  const int r = static_cast<int>(kernel.size() / 2);
  const float* k = kernel.data() + r;
  const Px* c = up[0];
  int x = 0;
  // Four pixels at a time: four independent sums keep the adder busy.
  for (; x + 4 <= w; x += 4) {
    Px a0 = c[x] * k[0], a1 = c[x + 1] * k[0], a2 = c[x + 2] * k[0], a3 = c[x + 3] * k[0];
    for (int i = 1; i <= r; ++i) {
      const Px* u = up[i] + x;
      const Px* d = down[i] + x;
      const float ki = k[i];
      a0 += (u[0] + d[0]) * ki;
      a1 += (u[1] + d[1]) * ki;
      a2 += (u[2] + d[2]) * ki;
      a3 += (u[3] + d[3]) * ki;
    }
    out[x] = a0, out[x + 1] = a1, out[x + 2] = a2, out[x + 3] = a3;
  }
  for (; x < w; ++x) {
    Px acc = c[x] * k[0];
    for (int i = 1; i <= r; ++i) acc += (up[i][x] + down[i][x]) * k[i];
    out[x] = acc;
  }
}

}  // namespace

const std::vector<float>& gaussian_kernel(double sigma) {
  static std::map<double, std::vector<float>> kernels;
  sigma = clamp_sigma(sigma);
  auto it = kernels.find(sigma);
  if (it != kernels.end()) return it->second;
  const int r = std::max(1, static_cast<int>(std::ceil(3 * sigma)));
  std::vector<float> k(static_cast<std::size_t>(2 * r + 1));
  double sum = 0;
  std::vector<double> w(k.size());
  for (int i = -r; i <= r; ++i) sum += w[static_cast<std::size_t>(i + r)] = std::exp(-(i * i) / (2 * sigma * sigma));
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<float>(w[i] / sum);
  return kernels.emplace(sigma, std::move(k)).first->second;
}

void gaussian_blur(QImage& image, double sigma, BlurEdge edge) {
  sigma = clamp_sigma(sigma);
  if (sigma < kMinSigma || image.isNull()) return;
  if (image.format() != QImage::Format_ARGB32_Premultiplied)
    image = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  ++g_blurs;
  const auto& kernel = gaussian_kernel(sigma);
  const int w = image.width(), h = image.height();
  const int r = static_cast<int>(kernel.size() / 2);
  const std::size_t width = static_cast<std::size_t>(w);
  // Rows come out of the horizontal pass into a ring of the last 2r + 1 (fewer in a short image),
  // just ahead of the vertical pass that reads them. Each output row is written back once the
  // rows it reaches are in the ring, so the image is read in rows below any written.
  const int ring_rows = std::min(h, 2 * r + 1);
  Px* const ring = scratch(width * static_cast<std::size_t>(ring_rows), kRing).data();
  Px* const in = scratch(width, kInRow).data();
  Px* const out = scratch(width, kOutRow).data();
  std::vector<Px>& zero_row = scratch(width, kZeroRow);
  std::fill(zero_row.begin(), zero_row.begin() + static_cast<std::ptrdiff_t>(width), Px{0, 0, 0, 0});
  auto ring_row = [&](int sy) { return ring + static_cast<std::ptrdiff_t>(sy % ring_rows) * w; };
  // A row of zeros stands for what lies beyond a transparent edge.
  auto line = [&](int sy) -> const Px* {
    if (sy >= 0 && sy < h) return ring_row(sy);
    if (edge == BlurEdge::transparent) return zero_row.data();
    return ring_row(std::clamp(sy, 0, h - 1));
  };
  std::vector<const Px*> up(static_cast<std::size_t>(r) + 1), down(static_cast<std::size_t>(r) + 1);
  int filtered = 0;  // rows through the horizontal pass so far
  for (int y = 0; y < h; ++y) {
    for (; filtered < h && filtered <= y + r; ++filtered) {
      const QRgb* line_in = reinterpret_cast<const QRgb*>(image.constScanLine(filtered));
      for (int x = 0; x < w; ++x)
        in[x] = Px{static_cast<float>(qAlpha(line_in[x])), static_cast<float>(qRed(line_in[x])),
                   static_cast<float>(qGreen(line_in[x])), static_cast<float>(qBlue(line_in[x]))};
      horizontal_pass(in, ring_row(filtered), w, 1, kernel, edge);
    }
    for (int i = 0; i <= r; ++i) {
      up[static_cast<std::size_t>(i)] = line(y - i);
      down[static_cast<std::size_t>(i)] = line(y + i);
    }
    vertical_row(up.data(), down.data(), out, w, kernel);
    QRgb* line_out = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // Rounded to the nearest level; premultiplied channels never exceed alpha.
      const Px v = out[x] + Px{0.5f, 0.5f, 0.5f, 0.5f};
      const int al = std::clamp(static_cast<int>(v[0]), 0, 255);
      line_out[x] = qRgba(std::clamp(static_cast<int>(v[1]), 0, al), std::clamp(static_cast<int>(v[2]), 0, al),
                          std::clamp(static_cast<int>(v[3]), 0, al), al);
    }
  }
}

namespace {

double device_ratio(const QPainter& painter) {
  const QTransform t = painter.deviceTransform();
  const double s = std::sqrt(std::abs(t.determinant()));
  return s > 0 && std::isfinite(s) ? s : 1.0;
}

}  // namespace

void draw_blurred(QPainter& painter, QRectF bounds, double sigma, const std::function<void(QPainter&)>& draw) {
  sigma = clamp_sigma(sigma);
  const double dpr = device_ratio(painter);
  const double reach = std::ceil(3 * sigma) + 1;
  bounds.adjust(-reach, -reach, reach, reach);
  if (bounds.isEmpty() || !std::isfinite(bounds.width()) || !std::isfinite(bounds.height())) return;
  const QSize px(static_cast<int>(std::ceil(bounds.width() * dpr)), static_cast<int>(std::ceil(bounds.height() * dpr)));
  if (px.width() > 8192 || px.height() > 8192) return;
  QImage layer(px, QImage::Format_ARGB32_Premultiplied);
  if (layer.isNull()) return;
  layer.setDevicePixelRatio(dpr);
  layer.fill(Qt::transparent);
  {
    QPainter p(&layer);
    p.setRenderHint(QPainter::Antialiasing);
    p.translate(-bounds.topLeft());
    draw(p);
  }
  gaussian_blur(layer, sigma * dpr, BlurEdge::transparent);
  painter.drawImage(bounds.topLeft(), layer);
}

void draw_blurred_stroke(QPainter& painter, const QPainterPath& path, const QPen& pen, double sigma) {
  if (!is_finite(path) || path.isEmpty() || !std::isfinite(pen.widthF())) return;
  const double half = pen.widthF() / 2 + 2;
  draw_blurred(painter, path.controlPointRect().adjusted(-half, -half, half, half), sigma, [&](QPainter& p) {
    p.setPen(pen);
    p.setBrush(Qt::NoBrush);
    p.drawPath(path);
  });
}

void draw_blurred_fill(QPainter& painter, const QPainterPath& path, const QBrush& brush, double sigma) {
  if (!is_finite(path) || path.isEmpty()) return;
  draw_blurred(painter, path.controlPointRect(), sigma, [&](QPainter& p) {
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawPath(path);
  });
}

namespace {

BackdropFrame* g_frame = nullptr;
std::uint64_t g_passes = 0;

struct BackdropEntry {
  const QImage* target = nullptr;  // the frame's image the entry follows, else nullptr
  QRect device_rect;
  double sigma = -1;
  QImage source;  // the backdrop last read under device_rect
  // The blurred backdrop inside the clip last drawn, transparent outside it: setting a clip path
  // on every paint costs more than the draw itself.
  QImage cut;
  QPainterPath cut_clip;
  QTransform cut_transform;
  bool cut_smooth = false;  // cut with anti-aliased edges, as a clip path is under that hint
  std::uint64_t pass = 0;   // the last frame pass that drew it (0: none)
};

// One entry per region, most recent first. A few panes may share a frame.
std::list<BackdropEntry> g_backdrops;

void count_backdrop_bytes() {
  std::size_t bytes = 0;
  for (const BackdropEntry& e : g_backdrops)
    bytes += static_cast<std::size_t>(e.source.sizeInBytes() + e.cut.sizeInBytes());
  g_backdrop_bytes = bytes;
}

// `blurred` (device pixels over `area`) where `clip` under `to_device` lets paint through, as a
// clip path set on the device would, and transparent elsewhere. (Drawn at full opacity the
// pixels are the clip path's; under a painter's opacity an edge pixel may round a level apart.)
QImage cut_to_clip(const QImage& blurred, const QPainterPath& clip, const QTransform& to_device, QRect area,
                   bool smooth) {
  QImage cut(blurred.size(), QImage::Format_ARGB32_Premultiplied);
  cut.fill(Qt::transparent);
  QPainter p(&cut);
  p.setRenderHint(QPainter::Antialiasing, smooth);
  p.setWorldTransform(to_device * QTransform::fromTranslate(-area.x(), -area.y()));
  p.setClipPath(clip);
  p.resetTransform();
  p.setCompositionMode(QPainter::CompositionMode_Source);
  QImage pixels = blurred;
  pixels.setDevicePixelRatio(1);
  p.drawImage(QPoint(), pixels);
  return cut;
}

// Copies the pixels of `image` inside `r` (device pixels, within `at`) into `source` (whose
// origin is `at`'s), row by row where they differ. Returns the rows that did, `r` wide.
QRect take_pixels(QImage& source, const QImage& image, QRect r, QPoint at) {
  int first = -1, last = -1;
  const std::size_t bytes = static_cast<std::size_t>(r.width()) * 4;
  for (int y = r.top(); y <= r.bottom(); ++y) {
    const uchar* from = image.constScanLine(y) + static_cast<std::size_t>(r.left()) * 4;
    const uchar* to = source.constScanLine(y - at.y()) + static_cast<std::size_t>(r.left() - at.x()) * 4;
    if (std::memcmp(from, to, bytes) == 0) continue;
    std::memcpy(source.scanLine(y - at.y()) + static_cast<std::size_t>(r.left() - at.x()) * 4, from, bytes);
    if (first < 0) first = y;
    last = y;
  }
  return first < 0 ? QRect() : QRect(r.left(), first, r.width(), last - first + 1);
}

// The device rectangles whose pixels `fresh` (logical) fully covers, at `dpr`: a pixel only partly
// repainted keeps last frame's colour at its edge.
QRegion device_pixels_within(const QRegion& fresh, double dpr) {
  if (dpr == 1) return fresh;
  QRegion out;
  for (const QRect& r : fresh) {
    const int left = static_cast<int>(std::ceil(r.x() * dpr)), top = static_cast<int>(std::ceil(r.y() * dpr));
    const int right = static_cast<int>(std::floor((r.x() + r.width()) * dpr));
    const int bottom = static_cast<int>(std::floor((r.y() + r.height()) * dpr));
    if (right > left && bottom > top) out += QRect(left, top, right - left, bottom - top);
  }
  return out;
}

}  // namespace

BackdropFrame::BackdropFrame(const QImage& target, const QRegion& fresh)
    : target_(target),
      fresh_(device_pixels_within(fresh, target.devicePixelRatio())),
      pass_(++g_passes),
      outer_(g_frame) {
  g_frame = this;
}

BackdropFrame::~BackdropFrame() {
  g_frame = outer_;
  // A pane on screen whose pixels a pass repaints all of is drawn in it: an entry of this image
  // that the pass left alone there belongs to a pane gone or moved (one a pixel off each frame
  // of a slide), which nothing would look up again.
  const auto before = g_backdrops.size();
  g_backdrops.remove_if([this](const BackdropEntry& e) {
    return e.target == &target_ && e.pass != pass_ && (QRegion(e.device_rect) - fresh_).isEmpty();
  });
  if (g_backdrops.size() != before) count_backdrop_bytes();
}

QRegion BackdropFrame::stale() const {
  const double dpr = target_.devicePixelRatio();
  QRegion out;
  for (const QRect& r : stale_)
    out += QRectF(r.x() / dpr, r.y() / dpr, r.width() / dpr, r.height() / dpr).toAlignedRect();
  return out;
}

void backdrop_blur(QPainter& painter, const QPainterPath& clip, double sigma) {
  auto* device = dynamic_cast<QImage*>(painter.device());
  if (device == nullptr || !is_finite(clip) || clip.isEmpty()) return;
  sigma = clamp_sigma(sigma);
  const QTransform to_device = painter.deviceTransform();
  const QRect area = to_device.mapRect(clip.boundingRect()).toAlignedRect().intersected(device->rect());
  if (area.isEmpty()) return;
  const double dpr = device->devicePixelRatio();
  const double device_sigma = sigma * device_ratio(painter);
  const QImage* target = g_frame != nullptr && &g_frame->target() == device ? device : nullptr;
  std::list<BackdropEntry>& entries = g_backdrops;
  constexpr std::size_t kEntries = 16;
  // Entries left by regions no longer shown (other screens, sizes) are bounded by what they
  // weigh: one window-sized pane at pixel ratio 2 is 16 MB a picture, two to an entry.
  auto trim = [&entries] {
    count_backdrop_bytes();
    while (g_backdrop_bytes > kBackdropCacheBytes && entries.size() > 1) {
      g_backdrop_bytes -=
          static_cast<std::size_t>(entries.back().source.sizeInBytes() + entries.back().cut.sizeInBytes());
      entries.pop_back();
    }
  };
  auto it = std::find_if(entries.begin(), entries.end(), [&](const BackdropEntry& e) {
    return e.target == target && e.device_rect == area && e.sigma == device_sigma;
  });
  if (it == entries.end()) {
    entries.push_front({target, area, device_sigma, QImage(), QImage(), QPainterPath(), QTransform(), false});
    if (entries.size() > kEntries) entries.pop_back();
  } else {
    entries.splice(entries.begin(), entries, it);
  }
  BackdropEntry& last = entries.front();
  if (target != nullptr) last.pass = g_frame->pass();
  QRegion changed;
  if (last.source.isNull() || device->format() != QImage::Format_ARGB32_Premultiplied) {
    // First sight (a new pane is repainted whole), or a device this cache cannot compare row by row.
    last.source = device->copy(area).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    changed = area;
  } else {
    const QRegion fresh = target != nullptr ? g_frame->fresh_pixels() & area : QRegion(area);
    for (const QRect& r : fresh) changed += take_pixels(last.source, *device, r, area.topLeft());
  }
  if (target != nullptr && !changed.isEmpty()) {
    const int reach = static_cast<int>(gaussian_kernel(device_sigma).size() / 2);
    QRegion spread;
    for (const QRect& r : changed) spread += r.adjusted(-reach, -reach, reach, reach);
    g_frame->add_stale((spread & area) - g_frame->fresh_pixels());
  }
  const bool smooth = painter.testRenderHint(QPainter::Antialiasing);
  if (!changed.isEmpty() || last.cut.isNull() || smooth != last.cut_smooth || !same_path(last.cut_clip, clip) ||
      !same_transform(last.cut_transform, to_device)) {
    QImage sample = last.source.copy();
    gaussian_blur(sample, device_sigma, BlurEdge::clamp);
    last.cut = cut_to_clip(sample, clip, to_device, area, smooth);
    last.cut_clip = clip;
    last.cut_transform = to_device;
    last.cut_smooth = smooth;
    trim();
  }
  painter.save();
  // Drawn in device pixels, where the sample was taken: a layer's window and viewport are reset
  // too. Drawn whole, transparent beyond the outline, so the caller composes it source-over.
  painter.resetTransform();
  painter.scale(1 / dpr, 1 / dpr);
  painter.drawImage(area.topLeft(), last.cut);
  painter.restore();
}

std::uint64_t blur_count() { return g_blurs; }
std::size_t blur_scratch_bytes() {
  std::size_t bytes = 0;
  for (const auto& b : g_scratch) bytes += b.capacity() * sizeof(Px);
  return bytes;
}
std::size_t backdrop_cache_bytes() { return g_backdrop_bytes; }
bool backdrop_reads(const QImage& target, const QRect& device_area) {
  return std::any_of(g_backdrops.begin(), g_backdrops.end(), [&](const BackdropEntry& e) {
    return e.target == &target && e.device_rect.intersects(device_area);
  });
}

void forget_backdrops(const QImage& target) {
  const auto before = g_backdrops.size();
  g_backdrops.remove_if([&](const BackdropEntry& e) { return e.target == &target; });
  if (g_backdrops.size() != before) count_backdrop_bytes();
}

std::size_t backdrop_entries(const QImage& target) {
  return static_cast<std::size_t>(std::count_if(g_backdrops.begin(), g_backdrops.end(),
                                                [&](const BackdropEntry& e) { return e.target == &target; }));
}

}  // namespace zorva::ui::paint
