// Draws the application's pictures into a folder, deterministically and without fonts:
//   make_images <out-dir> [option-key...]
// writes <out-dir>/AILogoMark.png, <out-dir>/<option-key>.png for each option key (the pictures
// of the moods, locations and scenes) and <out-dir>/test/two_frames.gif (a two-frame animation
// the tests read). Exit status 1 when a file cannot be written or a key has no look.
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "gif_writer.h"
#include "option_pictures.h"

namespace {

// The logo mark: a ring of six rounded petals around a bright core, in the accent gradient.
QImage logo_mark() {
  constexpr int kSide = 512;
  QImage im(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  im.fill(Qt::transparent);
  QPainter p(&im);
  p.setRenderHint(QPainter::Antialiasing);
  p.translate(kSide / 2.0, kSide / 2.0);
  QLinearGradient accent(-200, -200, 200, 200);
  accent.setColorAt(0, QColor(0x7c, 0x5c, 0xff));
  accent.setColorAt(1, QColor(0x22, 0xd3, 0xee));
  p.setPen(Qt::NoPen);
  p.setBrush(accent);
  for (int i = 0; i < 6; ++i) {
    p.save();
    p.rotate(60.0 * i);
    QPainterPath petal;
    petal.addRoundedRect(QRectF(-44, -236, 88, 150), 44, 44);
    p.drawPath(petal);
    p.restore();
  }
  QPainterPath ring;
  ring.addEllipse(QPointF(), 150, 150);
  ring.addEllipse(QPointF(), 112, 112);
  p.drawPath(ring);
  QRadialGradient core(QPointF(-20, -20), 90);
  core.setColorAt(0, QColor(0xff, 0xff, 0xff));
  core.setColorAt(1, QColor(0xc4, 0xb5, 0xfd));
  p.setBrush(core);
  p.drawEllipse(QPointF(), 70, 70);
  p.end();
  return im;
}

// Two flat frames (red, then blue with a white square), 100 ms and 200 ms.
std::vector<zorva::tools::GifFrame> two_frames() {
  QImage a(16, 16, QImage::Format_ARGB32);
  a.fill(QColor(220, 30, 30));
  QImage b(16, 16, QImage::Format_ARGB32);
  b.fill(QColor(30, 60, 220));
  for (int y = 4; y < 12; ++y)
    for (int x = 4; x < 12; ++x) b.setPixelColor(x, y, Qt::white);
  return {{a, 100}, {b, 200}};
}

bool write(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile f(path);
  if (bytes.isEmpty() || !f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "make_images: cannot write %s\n", qPrintable(path));
    return false;
  }
  return true;
}

QByteArray png(const QImage& im) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  im.save(&buffer, "PNG");
  return bytes;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: make_images <out-dir> [option-key...]\n");
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = write(out + "/AILogoMark.png", png(logo_mark()));
  for (int i = 2; i < argc; ++i) {
    const QString key = QString::fromLocal8Bit(argv[i]);
    const std::optional<QImage> picture = zorva::tools::option_picture(key);
    if (!picture) {
      std::fprintf(stderr, "make_images: no look for the option picture %s\n", argv[i]);
      ok = false;
      continue;
    }
    ok = write(out + "/" + key + ".png", png(*picture)) && ok;
  }
  ok = write(out + "/test/two_frames.gif", zorva::tools::encode_gif(two_frames())) && ok;
  return ok ? 0 : 1;
}
