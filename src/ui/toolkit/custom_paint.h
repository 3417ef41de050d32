// Custom painters: plain values that draw into a box and say when a new one draws differently.
// A painter holds only plain values (no node, no clock): whatever changes what it draws arrives
// as a new painter, and should_repaint() decides whether the frame repaints. Loop thread only.
//
// A painter whose picture depends on its values and the size alone (it reads nothing of what lies
// behind it) may offer a picture key: its picture is then drawn into an image placed on whole
// device pixels, with its sub-pixel offset drawn in, and a small repaint copies the damaged part
// instead of drawing it all again. Whole and partial repaints of one state draw from the same
// image, so they agree to the pixel. An image is kept in the window's image cache only once the
// node has painted the same picture twice in a row: a look that changes every frame (a glide, a
// resize) is drawn through a passing image and fills no cache.
#pragma once

#include <QPainter>
#include <QSizeF>
#include <cstdint>
#include <memory>
#include <optional>

#include "ui/toolkit/element.h"

namespace zorva::ui {

// What a cached picture is drawn under.
struct PictureKey {
  // Differs whenever paint() would draw anything else at the same size (see CacheKeyBuilder).
  std::uint64_t key = 0;
  // How far the picture may reach beyond the box on every side, in logical pixels (half a stroke
  // along the box's edge, its miters, its anti-aliasing); what lies further is cut off.
  double reach = 0;
};

class CustomPainter {
 public:
  virtual ~CustomPainter() = default;
  virtual void paint(QPainter& painter, QSizeF size) const = 0;
  // REQUIRES: `old` is a painter of the same dynamic type (a painter of another type always
  // repaints).
  virtual bool should_repaint(const CustomPainter& old) const = 0;
  // Whether a press at `position` hits what this painter draws. Default: the whole box.
  virtual bool hit_test(QPointF /*position*/, QSizeF /*size*/) const { return true; }
  // The key under which this painter's picture may be drawn once and copied; none (the default)
  // draws it directly every time. Only for painters that draw in source-over alone and read
  // nothing of the painter's target.
  virtual std::optional<PictureKey> picture_key() const { return std::nullopt; }
};

// Paints `painter` behind the child (and `foreground` in front of it). Without a child the box
// takes `size` (default: as small as allowed).
Element custom_paint(std::shared_ptr<const CustomPainter> painter, Element child = {},
                     std::optional<QSizeF> size = std::nullopt,
                     std::shared_ptr<const CustomPainter> foreground = nullptr);

// Repaints over the life of the process (tests read the difference).
std::uint64_t custom_paint_count();
// Pictures drawn into an image (kept or passing) over the life of the process.
std::uint64_t custom_picture_count();

}  // namespace zorva::ui
