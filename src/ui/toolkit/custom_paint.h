// Custom painters: plain values that draw into a box and say when a new one draws differently.
// A painter holds only plain values (no node, no clock): whatever changes what it draws arrives
// as a new painter, and should_repaint() decides whether the frame repaints. Loop thread only.
#pragma once

#include <QPainter>
#include <QSizeF>
#include <memory>
#include <optional>

#include "ui/toolkit/element.h"

namespace zorva::ui {

class CustomPainter {
 public:
  virtual ~CustomPainter() = default;
  virtual void paint(QPainter& painter, QSizeF size) const = 0;
  // REQUIRES: `old` is a painter of the same dynamic type (a painter of another type always
  // repaints).
  virtual bool should_repaint(const CustomPainter& old) const = 0;
  // Whether a press at `position` hits what this painter draws. Default: the whole box.
  virtual bool hit_test(QPointF /*position*/, QSizeF /*size*/) const { return true; }
};

// Paints `painter` behind the child (and `foreground` in front of it). Without a child the box
// takes `size` (default: as small as allowed).
Element custom_paint(std::shared_ptr<const CustomPainter> painter, Element child = {},
                     std::optional<QSizeF> size = std::nullopt,
                     std::shared_ptr<const CustomPainter> foreground = nullptr);

// Repaints over the life of the process (tests read the difference).
std::uint64_t custom_paint_count();

}  // namespace zorva::ui
