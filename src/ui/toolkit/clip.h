// Clips: the child's painting (and hits) cut to a rectangle, a rounded rectangle, an oval, or a
// path from a clipper function of the box size. Curved clips are anti-aliased: the child is drawn
// into a layer that is masked by the anti-aliased shape. Loop thread only.
#pragma once

#include <QPainterPath>
#include <array>
#include <functional>
#include <memory>

#include "ui/toolkit/element.h"

namespace zorva::ui {

using Clipper = std::function<QPainterPath(QSizeF size)>;

Element clip_rect(Element child);
// Radii as a decoration's: top-left, top-right, bottom-right, bottom-left; 999 makes a pill.
Element clip_rrect(std::array<double, 4> radii, Element child);
inline Element clip_rrect(double radius, Element child) {
  return clip_rrect({radius, radius, radius, radius}, std::move(child));
}
Element clip_oval(Element child);
// `clipper` is a plain function of the size; a new one re-clips on the next frame.
Element clip_path(Clipper clipper, Element child);

// A clipper of plain values that says when a new one clips differently, so that a rebuild with
// an equal clipper keeps the clip and the picture.
class PathClipper {
 public:
  virtual ~PathClipper() = default;
  virtual QPainterPath clip(QSizeF size) const = 0;
  // REQUIRES: `old` is a clipper of the same dynamic type (one of another type always re-clips).
  virtual bool should_reclip(const PathClipper& old) const = 0;
};
Element clip_path(std::shared_ptr<const PathClipper> clipper, Element child);

}  // namespace zorva::ui
