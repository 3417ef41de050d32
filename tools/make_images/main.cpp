// Draws the application's pictures into a folder, deterministically and without fonts:
//   make_images <out-dir> [option-key...]
//   make_images --backdrops <out-dir> <width> <height> [<name>:<look-key>...]
// The second form writes <out-dir>/<name>.png for each pair, the look of the key as a backdrop.
// writes <out-dir>/AILogoMark.png, the listen control's pictures (AILogoOff_3.png,
// AILogoError.png, AILogoOn_BottomLayer.png and the animated AILogoOn_TopLayer.gif),
// <out-dir>/<option-key>.png for each option key (the pictures of the moods, locations and
// scenes) and <out-dir>/test/two_frames.gif (a two-frame animation the tests read). Exit status 1 when a file cannot be
// written or a key has no look.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "gif_writer.h"
#include "listen_pictures.h"
#include "option_pictures.h"

namespace {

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
  static const char kUsage[] =
      "usage: make_images <out-dir> [option-key...]\n"
      "       make_images --backdrops <out-dir> <width> <height> [<name>:<look-key>...]\n";
  const std::string_view first = argc >= 2 ? argv[1] : "";
  if (first == "--help" || first == "-h") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  namespace tools = zorva::tools;
  if (first == "--backdrops") {
    if (argc < 5) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    const QString dir = QString::fromLocal8Bit(argv[2]);
    const int width = std::atoi(argv[3]), height = std::atoi(argv[4]);
    if (width <= 0 || height <= 0 || width < height) {
      std::fputs(kUsage, stderr);
      return 2;
    }
    bool ok = true;
    for (int i = 5; i < argc; ++i) {
      const QString pair = QString::fromLocal8Bit(argv[i]);
      const qsizetype colon = pair.indexOf(':');
      const std::optional<QImage> picture =
          colon > 0 ? tools::backdrop_picture(pair.mid(colon + 1), width, height) : std::nullopt;
      if (!picture) {
        std::fprintf(stderr, "make_images: no look for the backdrop %s\n", argv[i]);
        ok = false;
        continue;
      }
      ok = write(dir + "/" + pair.left(colon) + ".png", png(*picture)) && ok;
    }
    return ok ? 0 : 1;
  }
  // Any other option is never taken for a folder name.
  if (first.empty() || first.front() == '-') {
    std::fputs(kUsage, stderr);
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  bool ok = write(out + "/AILogoMark.png", png(tools::logo_mark()));
  ok = write(out + "/AILogoOff_3.png", png(tools::listen_idle_picture())) && ok;
  ok = write(out + "/AILogoError.png", png(tools::listen_error_picture())) && ok;
  ok = write(out + "/AILogoOn_BottomLayer.png", png(tools::listen_on_bottom_layer())) && ok;
  ok = write(out + "/AILogoOn_TopLayer.gif", tools::encode_gif(tools::listen_on_top_layer())) && ok;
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
