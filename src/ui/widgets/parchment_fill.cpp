#include "ui/widgets/parchment_fill.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>

#include "ui/toolkit/image_cache.h"
#include "ui/toolkit/paint/paint_style.h"
#include "ui/toolkit/painter_save.h"

namespace zorva::ui::widgets {

namespace {

constexpr std::uint32_t kSeed = 11;
constexpr QRgb kBase = 0xFFD6B06C;
constexpr QRgb kLight = 0xFFF4E0B0;
constexpr QRgb kDark = 0xFF5C3416;
constexpr QRgb kBlotch = 0xFF8A5624;

QColor with_alpha(QRgb rgb, int alpha) { return QColor(qRed(rgb), qGreen(rgb), qBlue(rgb), alpha); }

// A count between bounds, halves rounded away from zero.
int count(double x, double low, double high) { return static_cast<int>(std::round(std::clamp(x, low, high))); }

// The texture's draws. Our own mapping of the engine's 32-bit output, never a standard
// distribution: those differ between standard libraries, and the picture must not.
class Draws {
 public:
  Draws() : engine_(kSeed) {}
  // An integer in [0, n).
  int below(int n) {
    return static_cast<int>((static_cast<std::uint64_t>(engine_()) * static_cast<std::uint64_t>(n)) >> 32);
  }
  // A fraction in [0, 1).
  double fraction() { return engine_() * (1.0 / 4294967296.0); }

 private:
  std::mt19937 engine_;
};

std::uint64_t g_paints = 0;

// A soft spot: a circle filled with a radial gradient from `color` to transparent.
void wash(QPainter& p, QPointF centre, QColor color, double radius) {
  if (!(radius > 0)) return;
  QColor clear = color;
  clear.setAlpha(0);
  const QBrush brush = paint::radial_gradient(centre, std::max(radius, 1.0), {{0, color}, {1, clear}});
  if (radius >= 1) {
    // The gradient is transparent from the circle's edge on: filling the square round it draws
    // the same pixels without rasterising the circle's outline.
    p.fillRect(QRectF(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius), brush);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(brush);
    p.drawEllipse(centre, radius, radius);
  }
}

// A small filled circle: a point drawn with a round pen as wide as the circle, which the raster
// engine draws several times faster than an ellipse.
void dot(QPainter& p, QPen& pen, QColor color, QPointF centre, double radius) {
  pen.setColor(color);
  pen.setWidthF(2 * radius);
  p.setPen(pen);
  p.drawPoint(centre);
}

// A few washes in a rotated, squashed frame: an irregular stain.
void blotch(QPainter& p, Draws& d, QPointF centre, double size) {
  PainterSave save(p);
  p.translate(centre);
  p.rotate(d.fraction() * 180.0);
  const double sx = 0.45 + 1.1 * d.fraction();
  const double sy = 0.28 + 0.55 * d.fraction();
  p.scale(sx, sy);
  const int k = 3 + d.below(3);
  for (int i = 0; i < k; ++i) {
    const double dx = (d.fraction() - 0.5) * 0.3 * size;
    const double dy = (d.fraction() - 0.5) * 0.3 * size;
    const double radius = (0.4 + 0.55 * d.fraction()) * size;
    const int alpha = 22 + d.below(36);
    wash(p, QPointF(dx, dy), with_alpha(kBlotch, alpha), radius);
  }
}

// Four passes darkening each edge inwards. Each gradient runs across the whole side, but its
// stop divides the depth by the longest side in every pass; only the band before that stop is
// filled, since beyond it the pass is transparent.
void edge_shade(QPainter& p, double w, double h, double depth, double longest) {
  const double stop = std::min(1.0, depth / std::max(longest, 1.0));
  const std::vector<paint::GradientStop> stops = {{0, with_alpha(kDark, 110)}, {stop, with_alpha(kDark, 0)}};
  const double band_h = h * stop;
  const double band_w = w * stop;
  p.fillRect(QRectF(0, 0, w, band_h), paint::linear_gradient({w / 2, 0}, {w / 2, h}, stops));
  p.fillRect(QRectF(0, h - band_h, w, band_h), paint::linear_gradient({w / 2, h}, {w / 2, 0}, stops));
  p.fillRect(QRectF(0, 0, band_w, h), paint::linear_gradient({0, h / 2}, {w, h / 2}, stops));
  p.fillRect(QRectF(w - band_w, 0, band_w, h), paint::linear_gradient({w, h / 2}, {0, h / 2}, stops));
}

}  // namespace

ParchmentPlan parchment_plan(QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  const double s = std::min(std::abs(w), std::abs(h));
  return {count(s / 90, 3, 8), count(w * h / 28000, 5, 16), count(w * h / 9000, 12, 80), count(w * h / 70, 600, 2800),
          std::max(s * 0.14, 28.0)};
}

void paint_parchment(QPainter& p, QSizeF size) {
  const double w = size.width();
  const double h = size.height();
  if (!(w > 0 && h > 0)) return;
  ++g_paints;
  const double s = std::min(w, h);
  const double longest = std::max(w, h);
  const ParchmentPlan plan = parchment_plan(size);
  PainterSave save(p);
  p.setRenderHint(QPainter::Antialiasing);
  p.fillRect(QRectF(0, 0, w, h), QColor::fromRgba(kBase));

  Draws d;
  for (int i = 0; i < plan.washes; ++i) {
    const double x = w * (0.2 + 0.6 * d.fraction());
    const double y = h * (0.15 + 0.7 * d.fraction());
    const double radius = s * (0.25 + 0.35 * d.fraction());
    const int alpha = 28 + d.below(24);
    wash(p, QPointF(x, y), with_alpha(kLight, alpha), radius);
  }
  for (int i = 0; i < plan.blotches; ++i) {
    const double x = d.fraction() * w;
    const double y = d.fraction() * h;
    const double size_x = 28 + d.fraction() * s * 0.22;
    blotch(p, d, QPointF(x, y), size_x);
  }
  QPen speck_pen(Qt::SolidPattern, 1, Qt::SolidLine, Qt::RoundCap);
  for (int i = 0; i < plan.specks; ++i) {
    const QColor color = with_alpha(kDark, 40 + d.below(70));
    const double x = d.fraction() * w;
    const double y = d.fraction() * h;
    dot(p, speck_pen, color, QPointF(x, y), 0.6 + 1.8 * d.fraction());
  }
  QPen grain_pen(Qt::SolidPattern, 1, Qt::SolidLine, Qt::RoundCap);
  for (int i = 0; i < plan.grains; ++i) {
    const QRgb rgb = d.below(2) == 0 ? kLight : kDark;
    const QColor color = with_alpha(rgb, 10 + d.below(16));
    const double x = d.fraction() * w;
    const double y = d.fraction() * h;
    dot(p, grain_pen, color, QPointF(x, y), 0.4);
  }
  edge_shade(p, w, h, plan.shade_depth, longest);
  for (const QPointF corner : {QPointF(0, 0), QPointF(w, 0), QPointF(0, h), QPointF(w, h)})
    wash(p, corner, with_alpha(kDark, 90), s * 0.42);
}

std::uint64_t parchment_paints() { return g_paints; }

void ParchmentFillPainter::paint(QPainter& painter, QSizeF size) const {
  if (!(size.width() > 0 && size.height() > 0)) return;
  // The texture costs several frames' worth of a busy screen, and the toolkit repaints it with
  // whatever is damaged above it: keep one picture per size and pixel ratio and copy it, where a
  // copy lands on whole device pixels (else paint it afresh, as a copy would be shifted).
  const double dpr = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1;
  const QTransform& t = painter.worldTransform();
  auto whole = [dpr](double x) { return std::abs(x * dpr - std::round(x * dpr)) < 1e-6; };
  if (t.type() > QTransform::TxTranslate || !whole(t.dx()) || !whole(t.dy()) || !whole(size.width()) ||
      !whole(size.height())) {
    paint_parchment(painter, size);
    return;
  }
  static ImageCache cache(32u << 20);
  std::uint64_t key = std::hash<double>()(size.width());
  key = key * 1000003u ^ std::hash<double>()(size.height());
  key = key * 1000003u ^ std::hash<double>()(dpr);
  const QImage& image = cache.get(key, [&] {
    QImage made(static_cast<int>(std::lround(size.width() * dpr)), static_cast<int>(std::lround(size.height() * dpr)),
                QImage::Format_ARGB32_Premultiplied);
    made.setDevicePixelRatio(dpr);
    made.fill(Qt::transparent);
    QPainter p(&made);
    paint_parchment(p, size);
    return made;
  });
  painter.drawImage(QPointF(0, 0), image);
}

Element ParchmentFill::build() const {
  static const std::shared_ptr<const CustomPainter> painter = std::make_shared<ParchmentFillPainter>();
  return custom_paint(painter, {}, QSizeF(0, 0));
}

}  // namespace zorva::ui::widgets
