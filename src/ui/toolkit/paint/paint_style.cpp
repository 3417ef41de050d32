/*
 * Builds pens, gradient brushes, shadows and saturated images for painting with QPainter. Paths
 * that are not finite are skipped, and gradient stops are put in order before Qt sees them. A box
 * shadow becomes a rounded path that is filled plainly or blurred, depending on its sigma.
 * Saturated copies are kept in a list bounded by bytes; the list and its counters are static and
 * unlocked, so calls have to stay on one thread.
 */
#include "ui/toolkit/paint/paint_style.h"

#include <QLinearGradient>
#include <QRadialGradient>
#include <algorithm>
#include <cmath>
#include <list>

#include "ui/toolkit/paint/blur.h"
#include "ui/toolkit/paint/path_builder.h"

namespace zorva::ui::paint {

QPen Stroke::pen(const QBrush& brush) const {
  QPen p(brush, width, Qt::SolidLine, cap == Cap::round ? Qt::RoundCap : Qt::FlatCap,
         join == Join::round ? Qt::RoundJoin : Qt::MiterJoin);
  return p;
}

void fill_path(QPainter& painter, const QPainterPath& path, const QBrush& brush) {
  if (!is_finite(path)) return;
  painter.fillPath(path, brush);
}

void stroke_path(QPainter& painter, const QPainterPath& path, const QBrush& brush, const Stroke& stroke) {
  // A width of 0 has to be refused here, since Qt would draw it as a one-pixel cosmetic line.
  if (!is_finite(path) || !std::isfinite(stroke.width) || stroke.width <= 0) return;
  painter.strokePath(path, stroke.pen(brush));
}

// Three colours land at 0, 0.5 and 1. A single colour is placed at 0, which avoids dividing by
// zero.
std::vector<GradientStop> even_stops(const std::vector<QColor>& colors) {
  std::vector<GradientStop> stops;
  for (std::size_t i = 0; i < colors.size(); ++i)
    stops.push_back(
        {colors.size() == 1 ? 0.0 : static_cast<double>(i) / static_cast<double>(colors.size() - 1), colors[i]});
  return stops;
}

namespace {

// Qt pads with the colours at 0 and 1; stops that end before 1 (or begin after 0) get explicit
// copies of their end colours there, so the gradient holds them beyond the stops.
void apply_stops(QGradient& g, const std::vector<GradientStop>& stops) {
  QGradientStops out;
  double last = 0;
  for (const auto& s : stops) {
    if (!std::isfinite(s.position)) continue;
    // Positions are clamped to 0..1 and never step back: 0.5, 0.3, 1.2 become 0.5, 0.5, 1.
    last = std::max(last, std::clamp(s.position, 0.0, 1.0));
    out.push_back({last, s.color});
  }
  // With no usable stop the gradient is transparent throughout; the entry also makes front() and
  // back() valid below.
  if (out.empty()) {
    out.push_back({0, Qt::transparent});
  }
  if (out.front().first > 0) out.push_front({0, out.front().second});
  if (out.back().first < 1) out.push_back({1, out.back().second});
  g.setStops(out);
  g.setSpread(QGradient::PadSpread);
}

}  // namespace

QBrush linear_gradient(QPointF from, QPointF to, const std::vector<GradientStop>& stops) {
  QLinearGradient g(from, to);
  apply_stops(g, stops);
  return QBrush(g);
}

QBrush radial_gradient(QPointF center, double radius, const std::vector<GradientStop>& stops) {
  QRadialGradient g(center, std::isfinite(radius) && radius > 0 ? radius : 0);
  apply_stops(g, stops);
  return QBrush(g);
}

void draw_box_shadow(QPainter& painter, QRectF rect, std::array<double, 4> radii, const BoxShadow& shadow) {
  if (!std::isfinite(shadow.spread) || !std::isfinite(shadow.blur) || shadow.blur < 0) return;
  rect = rect.translated(shadow.offset).adjusted(-shadow.spread, -shadow.spread, shadow.spread, shadow.spread);
  if (rect.width() <= 0 || rect.height() <= 0) return;
  // Corners follow the spread: radius 8 with spread 2 gives 10, and radius 4 with spread -6 stops
  // at 0.
  for (double& r : radii) r = std::max(0.0, r + shadow.spread);
  const QPainterPath shape = PathBuilder().rounded_rect(rect, radii).path();
  if (shape.isEmpty()) return;
  // Sigma is half the blur radius. Below the minimum a plain fill replaces the blur.
  if (shadow.blur / 2 < kMinSigma) {
    fill_path(painter, shape, shadow.color);
    return;
  }
  draw_blurred_fill(painter, shape, shadow.color, shadow.blur / 2);
}

// Imitates an outline with four unblurred copies of the text, each shifted diagonally by width.
std::vector<TextShadow> outline_shadows(QColor color, double width) {
  return {{color, {-width, -width}, 0},
          {color, {width, -width}, 0},
          {color, {width, width}, 0},
          {color, {-width, width}, 0}};
}

std::array<std::array<double, 3>, 3> saturation_matrix(double amount) {
  // The three weights add up to 1, so each matrix row does too and greys stay as they are. Amount
  // 1 gives the identity; amount 0 gives three equal rows, hence grey.
  const double lr = 0.2126, lg = 0.7152, lb = 0.0722;
  const double s = amount, i = 1 - amount;
  return {{{lr * i + s, lg * i, lb * i}, {lr * i, lg * i + s, lb * i}, {lr * i, lg * i, lb * i + s}}};
}

namespace {
std::uint64_t g_saturations = 0;
std::size_t g_saturated_bytes = 0;
}  // namespace

QImage saturate(const QImage& image, double amount) {
  // Returned as it came, without being counted as a saturation.
  if (image.isNull() || !std::isfinite(amount)) return image;
  ++g_saturations;
  QImage out = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  const auto m = saturation_matrix(amount);
  for (int y = 0; y < out.height(); ++y) {
    QRgb* line = reinterpret_cast<QRgb*>(out.scanLine(y));
    for (int x = 0; x < out.width(); ++x) {
      const QRgb p = line[x];
      const int a = qAlpha(p);
      const double c[3] = {static_cast<double>(qRed(p)), static_cast<double>(qGreen(p)), static_cast<double>(qBlue(p))};
      // Results are held to 0..a because a premultiplied channel may not exceed its alpha; an
      // amount above 1 can push them past either end.
      int o[3];
      // Premultiplied channels go through the matrix unchanged: it is linear and keeps grey.
      for (int k = 0; k < 3; ++k)
        o[k] = std::clamp(static_cast<int>(std::lround(m[k][0] * c[0] + m[k][1] * c[1] + m[k][2] * c[2])), 0, a);
      line[x] = qRgba(o[0], o[1], o[2], a);
    }
  }
  out.setDevicePixelRatio(image.devicePixelRatio());
  return out;
}

// Looks for a copy made from the same pixels at the same amount before computing one. Qt's
// cacheKey changes when an image is modified, so an edited picture misses.
QImage saturated(const QImage& image, double amount) {
  struct Entry {
    qint64 key;
    QSize size;
    double amount;
    QImage image;
  };
  static std::list<Entry> entries;  // most recent first
  static std::size_t bytes = 0;
  for (auto it = entries.begin(); it != entries.end(); ++it)
    if (it->key == image.cacheKey() && it->size == image.size() && it->amount == amount) {
      // splice relinks the node without copying it, so `it` is still valid for the return.
      entries.splice(entries.begin(), entries, it);
      return it->image;
    }
  QImage out = saturate(image, amount);
  entries.push_front({image.cacheKey(), image.size(), amount, out});
  bytes += static_cast<std::size_t>(out.sizeInBytes());
  // Bounded in bytes, not entries: a few window-sized backdrops weigh more than many tiles. The
  // newest copy stays even when it alone is larger.
  while (bytes > kSaturatedCacheBytes && entries.size() > 1) {
    // Subtracted before the pop, while the entry's size can still be read.
    bytes -= static_cast<std::size_t>(entries.back().image.sizeInBytes());
    entries.pop_back();
  }
  // Publishes the total for saturated_cache_bytes. A hit returns earlier, as it leaves the total
  // unchanged.
  g_saturated_bytes = bytes;
  return out;
}

// Counts conversions that ran, so a hit in the saturated list does not raise it.
std::uint64_t saturate_count() { return g_saturations; }
std::size_t saturated_cache_bytes() { return g_saturated_bytes; }

}  // namespace zorva::ui::paint
