// The logo pictures: the mark shown on the sign-in screens and the four pictures of the listen
// control (idle, error, and the two layers shown while listening, the top one animated). Drawn
// from one petal-and-ring shape in different colours; deterministic.
#pragma once

#include <QImage>
#include <vector>

#include "gif_writer.h"

namespace zorva::tools {

inline constexpr int kLogoSide = 512;

QImage logo_mark();
QImage listen_idle_picture();
QImage listen_error_picture();
QImage listen_on_bottom_layer();
// A ring of dots round the mark with a bright head that runs once round it per cycle; few flat
// colours, so that it fits one GIF palette.
std::vector<GifFrame> listen_on_top_layer();

}  // namespace zorva::tools
