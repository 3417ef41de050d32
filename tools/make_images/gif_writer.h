// A small GIF89a encoder: Qt reads GIF but cannot write it. Frames of up to 256 distinct colours
// (fully transparent pixels share one index) are written with one global palette, LZW
// compression, per-frame delays and an endless loop. The output depends on the frames alone.
#pragma once

#include <QByteArray>
#include <QImage>
#include <vector>

namespace zorva::tools {

struct GifFrame {
  QImage image;  // every frame the same size
  int delay_ms;  // rounded to hundredths of a second
};

// The GIF file, or an empty array when the frames are empty, differ in size or hold more than
// 256 colours.
QByteArray encode_gif(const std::vector<GifFrame>& frames);

}  // namespace zorva::tools
