// What a node paints with: the window's painter (already moved to the node's origin, in logical
// pixels), the damaged region of this frame and the shared image cache. Loop thread only; lives
// for one paint pass.
#pragma once

#include <QPainter>
#include <QRegion>

namespace zorva::ui {

class ImageCache;

struct PaintContext {
  QPainter& painter;
  QRegion damage;  // window coordinates (logical pixels)
  double pixel_ratio = 1;
  ImageCache& cache;
};

}  // namespace zorva::ui
