/*
 * Paints the logo in four colourings and a twelve-frame animation of dots circling it. The still
 * pictures all come from logo, which differs between them only in the LogoColors it is given. Both
 * painters move the origin to the centre of the square, so shapes are placed by their distance
 * from the middle, and the dots lie just outside the petals' tips.
 */
#include "listen_pictures.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <numbers>

namespace zorva::tools {
namespace {

struct LogoColors {
  QColor from, to;           // the petals' and ring's gradient, top left to bottom right
  QColor core_in, core_out;  // the core's radial gradient
};

// A ring of six rounded petals around a bright core.
QImage logo(const LogoColors& c) {
  QImage im(kLogoSide, kLogoSide, QImage::Format_ARGB32_Premultiplied);
  im.fill(Qt::transparent);
  QPainter p(&im);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(kLogoSide / 2.0, kLogoSide / 2.0);
  QLinearGradient accent(-200, -200, 200, 200);
  accent.setColorAt(0, c.from);
  accent.setColorAt(1, c.to);
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  for (int i = 0; i < 6; ++i) {
    p.save();
    // The brush turns with the painter, so each petal is shaded alike in its own axes.
    p.rotate(60.0 * i);
    QPainterPath petal;
    petal.addRoundedRect(QRectF(-44, -236, 88, 150), 44, 44);
    p.drawPath(petal);
    p.restore();
  }
  QPainterPath ring;
  ring.addEllipse(QPointF(), 150, 150);
  // The path's default odd-even fill turns this inner circle into a hole.
  ring.addEllipse(QPointF(), 112, 112);
  p.drawPath(ring);
  QRadialGradient core(QPointF(-20, -20), 90);
  core.setColorAt(0, c.core_in);
  core.setColorAt(1, c.core_out);
  p.setBrush(core);
  p.drawEllipse(QPointF(), 70, 70);
  p.end();
  return im;
}

}  // namespace

QImage logo_mark() {
  return logo({QColor(0x7c, 0x5c, 0xff), QColor(0x22, 0xd3, 0xee), QColor(0xff, 0xff, 0xff), QColor(0xc4, 0xb5, 0xfd)});
}

QImage listen_idle_picture() {
  return logo({QColor(0x4a, 0x52, 0x64), QColor(0x8c, 0x96, 0xaa), QColor(0xe6, 0xe9, 0xef), QColor(0x9a, 0xa3, 0xb5)});
}

QImage listen_error_picture() {
  return logo({QColor(0x7a, 0x1a, 0x12), QColor(0xe0, 0x60, 0x4c), QColor(0xff, 0xe0, 0xdc), QColor(0xac, 0x30, 0x25)});
}

QImage listen_on_bottom_layer() {
  return logo({QColor(0x22, 0xd3, 0xee), QColor(0x7c, 0x5c, 0xff), QColor(0xff, 0xff, 0xff), QColor(0x7d, 0xe8, 0xf7)});
}

std::vector<GifFrame> listen_on_top_layer() {
  constexpr int kDots = 12, kFrameMs = 80;
  constexpr double kRingRadius = 240, kDotRadius = 10;
  std::vector<GifFrame> frames;
  for (int f = 0; f < kDots; ++f) {
    QImage im(kLogoSide, kLogoSide, QImage::Format_ARGB32);
    im.fill(Qt::transparent);
    QPainter p(&im);  // no anti-aliasing: flat colours only, one palette for every frame
    p.translate(kLogoSide / 2.0, kLogoSide / 2.0);
    p.setPen(Qt::NoPen);
    for (int i = 0; i < kDots; ++i) {
      // For f = 3, dot 3 gives 0, dot 2 gives 1 and dot 4 gives 11, so the tail fades behind the
      // head. Adding kDots keeps the remainder from going negative.
      const int behind = (f - i + kDots) % kDots;  // 0: the head
      const double a = 2 * std::numbers::pi * i / kDots - std::numbers::pi / 2;
      // Runs from 255 down to 57, which makes twelve colours; with the transparent index the GIF
      // palette has 13 entries.
      const int level = 255 - behind * 18;
      p.setBrush(QColor(level / 3, level, 255));
      const double r = kDotRadius * (1.0 - 0.05 * behind);
      p.drawEllipse(QPointF(kRingRadius * std::cos(a), kRingRadius * std::sin(a)), r, r);
    }
    p.end();
    frames.push_back({im, kFrameMs});
  }
  return frames;
}

}  // namespace zorva::tools
